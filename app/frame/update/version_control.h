#pragma once
// The installed version against the platform owner's `app_config` /
// `version_control` record: the start-up check, the live watch of the main
// shell, and the version stamp on the user's document. No widgets: the
// prompts are update_available_dialog and new_version_screen.

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

#include "core/cloud_database.h"

class ResubscribingListener;

struct UpdateInfo {
    bool updateRequired = false;
    QString currentVersion; // cleaned
    QString latestVersion;  // as stored
    QString messageTr;
    QString messageEn;
    QString downloadUrl;

    // The message of the current language.
    QString message() const;
};

// The installed program's version, from the host's version block.
QString installedVersion();

// Reads the record once (server, the cache as fallback). None when no update
// is offered or anything failed.
QCoro::Task<std::optional<UpdateInfo>> checkForUpdate();

// What one snapshot of the record says for the live watch: an item only when
// the update is compulsory. Throws CloudException on a field of the wrong type.
std::optional<UpdateInfo> requiredUpdateFrom(const DocumentSnapshot& record, const QString& current);

// The live stream of the record: one item (or none) per change. A snapshot
// that cannot be read reaches onError; later ones are still handled. When
// the listener itself fails it ends: onError, then onEnded.
[[nodiscard]] ListenerRegistration VersionCheckStream(std::function<void(const std::optional<UpdateInfo>&)> onItem,
                                                      std::function<void(const QString& error)> onError,
                                                      std::function<void()> onEnded = {});

// Follows the record for the shell in watch (opened again after a listener
// error): every compulsory update goes to onUpdateRequired.
void startVersionWatch(ResubscribingListener& watch, std::function<void(const UpdateInfo&)> onUpdateRequired);

// Records the installed version on the signed-in account's users document.
// Never throws; logs its outcome.
QCoro::Task<void> versionStamp();

// Opens the download address when it is an absolute http or https address;
// anything else does nothing.
QCoro::Task<void> openDownloadAddress(QString address);
