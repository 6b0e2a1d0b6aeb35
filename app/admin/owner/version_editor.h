#pragma once
// The version record (app_config/version_control) every installation follows:
// the editor's starting values, its warnings, the editor dialog and the save.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

#include "core/product_contacts.h"
#include "widgets/app_dialog.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

struct VersionFields {
    QString minVersion = QStringLiteral("2.0.0");
    QString latestVersion = QStringLiteral("2.0.0");
    QString downloadUrl = defaultDownloadAddress();
    QString messageTr = QStringLiteral("Yeni versiyon mevcut! Lütfen uygulamanızı güncelleyin.");
    QString messageEn = QStringLiteral("New version available! Please update your app.");
    bool updateRequired = true;
};

// The stored fields where present with the right type, else the defaults.
VersionFields versionEditorStart(const std::optional<QVariantMap>& record);

// The version arithmetic of the update check, handed down by the shell.
struct VersionRules {
    std::function<bool(const QString& current, const QString& other)> isOlder;
    // Whether a record would force this installation to update.
    std::function<bool(const QVariantMap& record)> forcesThisInstallation;
};

struct VersionWarnings {
    QString minVersion;
    QString latestVersion;
    QString downloadUrl;
    bool any() const { return !minVersion.isEmpty() || !latestVersion.isEmpty() || !downloadUrl.isEmpty(); }
};
// Warnings only: the editor still saves.
VersionWarnings versionWarnings(const VersionFields& fields, const VersionRules& rules);

// The whole document a save writes: trimmed texts and the server's time.
QVariantMap versionRecordDocument(const VersionFields& fields);

class VersionControlEditor : public AppDialog {
    Q_OBJECT
public:
    VersionControlEditor(const VersionFields& start, const QString& installed, VersionRules rules,
                         QWidget* parent = nullptr);
    VersionFields fields() const;
    QLineEdit* minField() const { return min_; }
    QLineEdit* latestField() const { return latest_; }
    QLineEdit* urlField() const { return url_; }
    QPlainTextEdit* messageTrField() const { return messageTr_; }
    QPlainTextEdit* messageEnField() const { return messageEn_; }
    QCheckBox* forcedSwitch() const { return forced_; }
    QLabel* installedBox() const { return installed_; } // null when unknown
    QLabel* minWarning() const { return minWarning_; }
    QLabel* latestWarning() const { return latestWarning_; }
    QLabel* urlWarning() const { return urlWarning_; }
    QPushButton* saveButton() const { return save_; }
    // Shown in place of the form before a record that forces this very
    // installation is saved.
    QWidget* confirmPage() const { return confirm_; }

private:
    void refreshWarnings();
    void askSave();

    VersionRules rules_;
    QLineEdit* min_;
    QLineEdit* latest_;
    QLineEdit* url_;
    QPlainTextEdit* messageTr_;
    QPlainTextEdit* messageEn_;
    QCheckBox* forced_;
    QLabel* installed_ = nullptr;
    QLabel* minWarning_;
    QLabel* latestWarning_;
    QLabel* urlWarning_;
    QPushButton* save_;
    QWidget* form_;
    QWidget* confirm_;
};

// Opens the editor on the record and, when saved, writes it; messages go to
// the page while it is there.
QCoro::Task<void> editVersionControl(QPointer<QWidget> page, std::optional<QVariantMap> record, VersionRules rules);
