#pragma once
// The company's products and lines to a JSON file and back. The backup
// streams the documents page by page into a private temporary body, then
// writes the header and the body to the chosen file in one replacing save.
// The restore reads the chosen file twice over: once to check all of it
// (into a private copy), and once, from the copy, to write the documents the
// store no longer holds, under their old ids. Nothing that exists is
// changed.

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>

#include "core/cloud_database.h"

class FileChooser;

using BackupProgress = std::function<void(const QString& text)>;

struct RestoreResult {
    qint64 products = 0;     // product documents written
    qint64 transactions = 0; // line documents written
    qint64 skipped = 0;      // entries of another company, left out
};

// A failed restore; the text is what the user sees.
class RestoreError : public std::runtime_error {
public:
    explicit RestoreError(const QString& text) : std::runtime_error(text.toStdString()), text_(text) {}
    const QString& text() const { return text_; }

private:
    QString text_;
};

class BackupService {
public:
    static inline const QString kCancelled = QStringLiteral("cancelled");
    static constexpr int kPage = 1000;
    static constexpr int kWriteSlice = 400;

    explicit BackupService(std::shared_ptr<FileChooser> chooser);

    // None on success; kCancelled when the save dialog was closed; else the
    // translated backup_error, ": " and the failure.
    QCoro::Task<std::optional<QString>> yedegeAl(QString companyId, BackupProgress progress,
                                                 std::optional<QString> email);
    // Throws RestoreError.
    QCoro::Task<RestoreResult> restoreBackup(QString companyId, BackupProgress progress);

    // "korvane_yedek_20250305_140709.json"
    static QString backupFileName(const QDateTime& moment);
    static void storeLastBackupDate();
    static std::optional<QDateTime> loadLastBackupDate();
    // "5.03.2025  14:07", or the translated backup_never.
    static QString formatBackupDate(const std::optional<QDateTime>& date);

private:
    CloudDatabase db_;
    std::shared_ptr<FileChooser> chooser_;
};
