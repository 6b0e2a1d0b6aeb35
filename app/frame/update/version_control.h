#pragma once
// The installed version against the platform owner's `app_config` /
// `version_control` record: the start-up check, the live watch of the main
// shell, the update prompts, and the version stamp on the user's document.

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QString>
#include <QVariantMap>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/cloud_database.h"
#include "widgets/app_dialog.h"

class ResubscribingListener;
class QLabel;
class QPushButton;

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

// Keeps what stands before the first "+", then before the first "-", then
// only digits and points: "2.0.0+9" gives "2.0.0".
QString cleanVersionText(const QString& text);
// Whether current is older than other, by the first three parts.
bool isVersionOlder(const QString& current, const QString& other);
// major * 10000 + minor * 100 + patch of the cleaned text; 0 when unreadable.
qint64 versionNumber(const QString& text);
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

// The shell's handler for a compulsory update: the mandatory-update page
// replaces every page.
void openNewVersionPage(QWidget* shell, const UpdateInfo& info);
// Checks again and, when still compulsory and the screen is present, shows
// the mandatory-update page in place of every page.
QCoro::Task<void> showMandatoryUpdate(QWidget* screen);
// Makes handlePermissionError ask the version check on a refusal.
void installMandatoryUpdateCheck();

// Records the installed version on the signed-in account's users document.
// Never throws; logs its outcome.
QCoro::Task<void> versionStamp();

// Opens the download address when it is an absolute http or https address;
// anything else does nothing.
QCoro::Task<void> openDownloadAddress(QString address);

class UpdateAvailableDialog : public AppDialog {
    Q_OBJECT
public:
    UpdateAvailableDialog(const QString& message, const QString& downloadUrl, bool updateRequired,
                          std::optional<QString> currentVersion, std::optional<QString> latestVersion,
                          QWidget* parent = nullptr);

    bool updateRequired() const { return required_; }
    QPushButton* downloadButton() const { return download_; }
    QPushButton* laterButton() const { return later_; } // null when required

    void reject() override; // refused while required

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QString url_;
    bool required_;
    QPushButton* download_ = nullptr;
    QPushButton* later_ = nullptr;
};

// The page that replaces everything when an update is compulsory. It is
// never left.
class NewVersionScreen : public QWidget {
    Q_OBJECT
public:
    NewVersionScreen(QString currentVersion, QString latestVersion, QString message, QString downloadUrl,
                     QWidget* parent = nullptr);

    QPushButton* downloadButton() const { return download_; }
    const QString& downloadUrl() const { return url_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyScale();

    QString url_;
    QWidget* card_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* webHint_ = nullptr;
    QPushButton* download_ = nullptr;
    QList<QLabel*> scaledLabels_;
    QList<int> baseSizes_;
    double lastTextScale_ = 0;
    double lastGapScale_ = 0;
};
