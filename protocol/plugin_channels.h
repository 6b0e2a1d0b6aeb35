/*
 * Holds the names as compile-time char arrays rather than the QString constants of the protocol
 * headers, so it needs no Qt include; all share the prefix "korvane/" and no two are equal.
 */
#pragma once
// Channel names of the plug-ins other than the cloud's.

namespace plugin_channels {

inline constexpr char kAudioPlayer[] = "korvane/audio_player";
inline constexpr char kAudioPlayerEvents[] = "korvane/audio_player/events";
inline constexpr char kConnectivity[] = "korvane/connectivity";
inline constexpr char kConnectivityStatus[] = "korvane/connectivity_status";
inline constexpr char kEncryptedStorage[] = "korvane/encrypted_storage";
inline constexpr char kPermissions[] = "korvane/permissions";
inline constexpr char kPrinting[] = "korvane/printing";
inline constexpr char kSharing[] = "korvane/sharing";
inline constexpr char kUrlLauncher[] = "korvane/url_launcher";

} // namespace plugin_channels
