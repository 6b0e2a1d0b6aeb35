#pragma once
// The settings tab of company members: scan preferences, language, theme,
// company name, the scans that failed offline, help and about; for
// administrators the password change and the data-management section.
//
// The screen keeps no settings of its own: its inputs are read again from
// the controller and the session on every change of either, and its rows
// are updated in place (a row under a drag or a dialog is never made
// again). Rows whose action belongs to a later part of the application
// are built only when that action is given.

#include <QMap>
#include <QPointer>
#include <QString>
#include <QTime>
#include <QWidget>
#include <functional>

#include "widgets/app_dialog.h"

class InventoryController;
class OfflineTransactionQueue;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSlider;
class QTimeEdit;
class SessionModel;
class SwitchButton;
class ThemeModeChooser;

// The values and callbacks the screen shows and calls, in this order.
struct SettingsInputs {
    bool soundOn = true;
    bool blockDuplicates = true;
    bool qrSupport = false;
    std::function<void(bool)> onSoundChanged;
    std::function<void(bool)> onDuplicateBlockChanged;
    std::function<void(bool)> onQrSupportChanged;
    int scanDebounceMs = 800;
    std::function<void(int)> onScanDebounceChanged;
    bool dailyReportOn = false;
    std::function<void(bool)> onDailyReportChanged;
    QString dailyReportTime = QStringLiteral("19:00");
    std::function<void(const QString&)> onDailyReportTimeChanged;
    std::function<void()> onLogout; // none: no logout row
    std::function<void(const QString&)> onLanguageChanged;
    std::function<void(const QString&)> onCompanyNameChanged;
    QPointer<OfflineTransactionQueue> offlineQueue;
};

// The pages and jobs the screen opens; each empty one leaves its row out.
struct SettingsLinks {
    std::function<void()> logout;
    std::function<void(const QString& code)> changeLanguage;
    std::function<void(bool on)> applyQrSupport;
    std::function<void()> playSuccessSample;               // the success sound, once
    std::function<QWidget*()> failedTransactionsPage;      // pushed, for the queue
    std::function<QWidget*(bool isAdmin)> helpPage;        // pushed
    std::function<void(QWidget* page)> openChangePassword; // a dialog over the page
    // The daily report's store and timer.
    std::function<void()> saveDailyReportSettings;
    std::function<void(QWidget* context)> restartDailyReportForUser;
    // Data management.
    std::function<void(QWidget* page)> openBackup;
    std::function<void(QWidget* page)> runStockSync;
    std::function<void(QWidget* page)> confirmRebuildSummaries;
    std::function<void(QWidget* page, const QString& collection, const QString& label)> openBulkDelete;
    std::function<void(QWidget* page)> openAccountDeletion;
};

class SettingsScreen : public QWidget {
    Q_OBJECT
public:
    using InputSource = std::function<SettingsInputs()>;

    SettingsScreen(InputSource inputs, SessionModel* session, SettingsLinks links, QWidget* parent = nullptr);

    // Reads the inputs and the session again and updates the rows.
    void refresh();
    bool isAdministrator() const;

    // Rows by name ("company", "sound", "dup", "qr", "speed", "language",
    // "theme", "failed", "password", "data", "report", "report_time",
    // "backup", "sync", "rebuild", "delete_definitions",
    // "delete_transactions", "account_delete", "help", "about", "logout");
    // null when not built.
    QWidget* row(const QString& name) const;
    bool rowShown(const QString& name) const;
    SwitchButton* soundSwitch() const { return sound_; }
    SwitchButton* duplicateSwitch() const { return dup_; }
    SwitchButton* qrSwitch() const { return qr_; }
    SwitchButton* dailyReportSwitch() const { return report_; }
    QSlider* speedSlider() const { return slider_; }
    QLabel* speedValueLabel() const { return sliderValue_; }
    QLabel* failedBadge() const { return failedBadge_; }
    ThemeModeChooser* themeChooser() const { return theme_; }
    QLabel* companySubtitle() const { return companySubtitle_; }
    QLabel* languageSubtitle() const { return languageSubtitle_; }
    QLabel* reportTimeSubtitle() const { return reportTimeSubtitle_; }

    void openCompanyNameDialog();
    void pickDailyReportTime();
    void openFailedTransactions();
    void openHelp();

signals:
    void rowsRefreshed();

private:
    void buildRows();
    void setScanDebounce(int step);
    QWidget* addRow(const QString& name, QWidget* row);

    InputSource source_;
    SettingsInputs inputs_;
    QPointer<SessionModel> session_;
    SettingsLinks links_;
    QScrollArea* scroll_ = nullptr;
    QWidget* list_ = nullptr;
    QString builtLanguage_;
    QMap<QString, QWidget*> rows_;
    QLabel* companySubtitle_ = nullptr;
    SwitchButton* sound_ = nullptr;
    SwitchButton* dup_ = nullptr;
    SwitchButton* qr_ = nullptr;
    SwitchButton* report_ = nullptr;
    QSlider* slider_ = nullptr;
    QLabel* sliderValue_ = nullptr;
    QLabel* languageSubtitle_ = nullptr;
    ThemeModeChooser* theme_ = nullptr;
    QLabel* failedBadge_ = nullptr;
    QLabel* reportTimeSubtitle_ = nullptr;
};

// The company name's dialog: at most 15 characters; save refuses an empty
// name (orange) and closes without a store for the unchanged one.
class CompanyNameDialog : public AppDialog {
    Q_OBJECT
public:
    CompanyNameDialog(const QString& startName, std::function<void(const QString&)> onChanged,
                      QWidget* parent = nullptr);
    QLineEdit* field() const { return field_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }
    const QString& startName() const { return start_; }

    // Checks the text and closes the dialog as the rules say.
    void submitCompanyName();

private:
    QString start_;
    std::function<void(const QString&)> onChanged_;
    QLineEdit* field_;
    QPushButton* save_;
    QPushButton* cancel_;
};

// The daily report's time in 24-hour form.
class ReportTimeDialog : public AppDialog {
    Q_OBJECT
public:
    explicit ReportTimeDialog(const QTime& start, QWidget* parent = nullptr);
    QTimeEdit* timeEdit() const { return edit_; }
    QPushButton* saveButton() const { return save_; }

private:
    QTimeEdit* edit_;
    QPushButton* save_;
};

// The settings page of the shell, filled from the controller and the session.
SettingsScreen* createSettingsScreen(InventoryController* controller, SessionModel* session, SettingsLinks links);
