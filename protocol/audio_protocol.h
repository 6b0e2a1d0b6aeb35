#pragma once
// The audio channel, shared by the plug-in and the app's client.
//
// Method channel plugin_channels::kAudioPlayer, arguments {"asset": name}
// where name is a sound of the asset folder as the app names it
// ("sounds/sound_1.mp3", looked up under "assets/"):
//   "preload" -> loads the sound so that a later "play" starts at once
//   "play"    -> plays the sound from its start, without waiting for its end
// Both answer true when the sound can be heard and false when the device
// has no sound output (the call still succeeds: a missing speaker is not an
// error of the caller). Errors: "invalid-argument" (no asset name),
// "not-found" (no such sound among the assets).

#include <QString>

#include "error_codes.h"
#include "plugin_channels.h"

namespace audio_protocol {

inline const QString kPlugin = QStringLiteral("audio_player");
inline const QString kPreload = QStringLiteral("preload");
inline const QString kPlay = QStringLiteral("play");
inline const QString kAsset = QStringLiteral("asset");

// Where the player looks an asset name up, inside the asset bundle.
inline QString assetPath(const QString& name) { return QStringLiteral("assets/") + name; }

using error_codes::kInvalidArgument;
using error_codes::kNotFound;

} // namespace audio_protocol
