#pragma once
// The company's backup page: when the last backup was written on this
// computer, and the two actions (back up now, restore from a file); while
// one runs, its progress in place of the actions.

#include <QDateTime>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "backup_service.h"
#include "widgets/app_dialog.h"

class FileChooser;
class ListCard;
class QLabel;
class QPushButton;
class QStackedLayout;
class QToolButton;

class RestoreConfirmDialog : public AppDialog {
    Q_OBJECT
public:
    explicit RestoreConfirmDialog(QWidget* parent = nullptr);
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* restoreButton() const { return restore_; }

private:
    QPushButton* cancel_;
    QPushButton* restore_;
};

class BackupScreen : public QWidget {
    Q_OBJECT
public:
    explicit BackupScreen(std::shared_ptr<FileChooser> chooser, QWidget* parent = nullptr);

    bool busy() const { return busy_; }
    const QString& progress() const { return progress_; }
    const std::optional<QDateTime>& lastBackupDate() const { return lastBackupDate_; }
    ListCard* backupCard() const { return backupCard_; }
    ListCard* restoreCard() const { return restoreCard_; }
    QLabel* lastDateLabel() const { return lastDate_; }
    QToolButton* backButton() const { return back_; }

    void refreshLastBackupDate();
    void runBackup();
    void runRestore();
    // The profile's company id; none (and a red message) without one.
    std::optional<QString> requireCompanyId();
    void showBackupMessage(const QString& text, const QColor& color);

    // Used by the running actions.
    void setBusy(bool busy);
    void setProgress(const QString& text);
    BackupService& service() { return service_; }

private:
    void build();

    BackupService service_;
    std::optional<QDateTime> lastBackupDate_;
    bool busy_ = false;
    QString progress_;
    QToolButton* back_;
    QStackedLayout* stack_;
    QWidget* idle_;
    QWidget* working_;
    QLabel* lastDate_;
    QLabel* progressLabel_;
    ListCard* backupCard_;
    ListCard* restoreCard_;
};
