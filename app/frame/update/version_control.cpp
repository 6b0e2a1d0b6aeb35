/*
 * Compares the installed version with the version record and turns the result into an UpdateInfo
 * or nothing. checkForUpdate does this once on request, while startVersionWatch keeps a listener
 * open through VersionCheckStream and passes on compulsory updates only. Both go through
 * readRecord to decide and readMessages for the texts, so a wrongly typed field throws in either;
 * the first turns that into no update, the second into an error report. The version stamp and the
 * opening of the download address stand apart from this.
 */
#include "version_control.h"

#include <QPointer>

#include "app_version.h"
#include "core/app_context.h"
#include "core/cloud_auth.h"
#include "core/cloud_errors.h"
#include "core/dev_log.h"
#include "core/resubscribing_listener.h"
#include "core/translations.h"
#include "core/url_opener.h"
#include "session/collections.h"
#include "session/field_reader.h"

namespace {

// The record is read strictly: a field of another type throws.
void throwOnWrongType(const FieldReader& fields)
{
    if (const std::optional<FieldError>& wrong = fields.error())
        throw CloudException(CloudDatabase::pluginName(), error_codes::kInvalidArgument,
                             QStringLiteral("version_control.%1 has an unexpected type").arg(wrong->field));
}

// The three fields that decide whether an update is due; the texts are read separately.
struct Record {
    QString min;
    QString latest;
    bool required = false;
};

// Missing versions become "0.0.0", and no non-empty installed version is older than that, so a
// missing field asks for no update.
Record readRecord(const QVariantMap& data)
{
    FieldReader fields(data, FieldMode::Strict);
    const Record r{fields.text(QStringLiteral("min_version")).value_or(QStringLiteral("0.0.0")),
                   fields.text(QStringLiteral("latest_version")).value_or(QStringLiteral("0.0.0")),
                   fields.flag(QStringLiteral("update_required")).value_or(false)};
    // Comes after the reads, because the reader's error is known only once the fields have been
    // asked for.
    throwOnWrongType(fields);
    return r;
}

// The update's texts and address; absent or null ones take the fallbacks.
void readMessages(const QVariantMap& data, UpdateInfo& info, const QString& messageTr, const QString& messageEn)
{
    FieldReader fields(data, FieldMode::Strict);
    info.messageTr = fields.text(QStringLiteral("update_message_tr")).value_or(messageTr);
    info.messageEn = fields.text(QStringLiteral("update_message_en")).value_or(messageEn);
    info.downloadUrl = fields.text(QStringLiteral("download_url")).value_or(QString());
    throwOnWrongType(fields);
}

DocumentReference versionRecord()
{
    return CloudDatabase::instance().collection(collections::kAppConfig).doc(collections::kVersionControl);
}

} // namespace

QString UpdateInfo::message() const { return trEn(messageTr, messageEn); }

QString installedVersion() { return AppContext::instance().version.productVersion; }

// With 1.9.0 installed, a minimum of 2.0.0 and a latest of 2.1.0 the update is compulsory; with a
// minimum of 1.5.0 it is optional unless update_required is set.
QCoro::Task<std::optional<UpdateInfo>> checkForUpdate()
{
    try {
        const QString installed = installedVersion();
        DocumentSnapshot record;
        bool serverFailed = false;
        try {
            record = co_await versionRecord().get(Source::Server);
        } catch (const CloudException&) {
            // Only noted here, since C++ does not allow co_await inside a catch handler; the cache
            // is read after the block. If that read fails too, the outer handler answers with
            // none.
            serverFailed = true;
        }
        if (serverFailed) record = co_await versionRecord().get(Source::Cache);
        if (!record.exists || record.data.isEmpty()) co_return std::nullopt;
        const Record r = readRecord(record.data);
        const QString current = cleanVersionText(installed);
        const bool olderThanLatest = isVersionOlder(current, r.latest);
        const bool belowMinimum = isVersionOlder(current, r.min);
        // The latest version opens the way: unless it is newer than the installed one, neither the
        // minimum nor the flag has a say.
        if (!olderThanLatest) co_return std::nullopt;
        UpdateInfo info;
        info.updateRequired = belowMinimum || r.required;
        info.currentVersion = current;
        info.latestVersion = r.latest;
        // Read only once an update is due, so a wrongly typed text does not matter before that.
        // Missing texts stay empty here, whereas the live watch fills in short ones.
        readMessages(record.data, info, QString(), QString());
        co_return info;
    } catch (const std::exception&) {
        // Callers get none for any failure, so a start without a connection or with an unreadable
        // record goes on as if no update existed.
        co_return std::nullopt;
    }
}

std::optional<UpdateInfo> requiredUpdateFrom(const DocumentSnapshot& record, const QString& current)
{
    if (!record.exists || record.data.isEmpty()) return std::nullopt;
    const Record r = readRecord(record.data);
    // Being below the minimum is enough by itself; the flag counts only while a newer latest
    // version exists. With 2.0.0 installed and a latest of 2.0.0, the flag alone gives nothing.
    if (!(isVersionOlder(current, r.min) || (r.required && isVersionOlder(current, r.latest)))) return std::nullopt;
    UpdateInfo info;
    info.updateRequired = true;
    info.currentVersion = current;
    info.latestVersion = r.latest;
    readMessages(record.data, info, QStringLiteral("Güncelleme gerekli."), QStringLiteral("Update required."));
    return info;
}

ListenerRegistration VersionCheckStream(std::function<void(const std::optional<UpdateInfo>&)> onItem,
                                        std::function<void(const QString& error)> onError,
                                        std::function<void()> onEnded)
{
    // Cleaned once when the stream opens and copied into the callback, which can run long after
    // this function has returned.
    const QString current = cleanVersionText(installedVersion());
    return versionRecord().snapshots(
        [current, onItem, onError](const DocumentSnapshot& snapshot) {
            std::optional<UpdateInfo> item;
            try {
                item = requiredUpdateFrom(snapshot, current);
            } catch (const CloudException& e) {
                if (onError) onError(e.text());
                // The exception ends here and does not reach the listener, so one unreadable
                // snapshot does not stop the stream and onEnded is not called.
                return;
            }
            // Also called with an empty item, which tells the receiver that the record was read
            // and asks for nothing.
            if (onItem) onItem(item);
        },
        [onError, onEnded](const CloudException& e) {
            if (onError) onError(e.text());
            if (onEnded) onEnded();
        });
}

void startVersionWatch(ResubscribingListener& watch, std::function<void(const UpdateInfo&)> onUpdateRequired)
{
    // The callbacks can outlive the listener object, so each of them tests this weak pointer
    // first.
    QPointer<ResubscribingListener> guard(&watch);
    watch.start([guard, onUpdateRequired]() -> ListenerRegistration {
        if (!guard) return {};
        return VersionCheckStream(
            [guard, onUpdateRequired](const std::optional<UpdateInfo>& item) {
                if (!guard) return;
                // Reported for each readable snapshot, with or without an update, and before
                // onUpdateRequired, whose work may replace pages.
                guard->succeeded();
                if (item && onUpdateRequired) onUpdateRequired(*item);
            },
            [](const QString& error) { devLog(QStringLiteral("Versiyon kontrol hatası: ") + error); },
            [guard] {
                // Only the end of the listener counts as a failure and leads to reopening; an
                // unreadable snapshot is just logged.
                if (guard) guard->failed();
            });
    });
}

namespace {

// Holds the version as text and as a number that sorts: "2.0.0" is stored with 20000. The time is
// set by the server, so a wrong local clock does not matter.
QVariantMap stampFields(const QString& clean)
{
    return QVariantMap{{QStringLiteral("lastAppVersion"), clean},
                       {QStringLiteral("lastAppVersionInt"), versionNumber(clean)},
                       {QStringLiteral("lastActive"), FieldValue::serverTimestamp()}};
}

} // namespace

QCoro::Task<void> versionStamp()
{
    const auto user = CloudAuth::instance().currentUser();
    if (!user) {
        devLog(QStringLiteral("Version stamp skipped: No user logged in."));
        co_return;
    }
    const QString clean = cleanVersionText(installedVersion());
    if (clean.isEmpty()) {
        devLog(QStringLiteral("Version stamp error: Clean version string is empty."));
        co_return;
    }
    try {
        // Changes these fields of an existing document; a missing one ends in the handler below,
        // which logs that case separately.
        co_await CloudDatabase::instance().collection(collections::kUsers).doc(user->uid).update(stampFields(clean));
        devLog(QStringLiteral("✅ App version stamped successfully: ") + clean);
    } catch (const std::exception& e) {
        const QString text = errorText(e);
        devLog(QStringLiteral("❌ Version stamp error: ") + text);
        if (text.contains(error_codes::kNotFound))
            devLog(QStringLiteral("User document does not exist yet. Stamp will be retried later."));
    }
}

// Takes the address by value, because the coroutine can outlive the widget that passed it.
QCoro::Task<void> openDownloadAddress(QString address)
{
    // Only web addresses: the record is written by people, and an address
    // of another kind (a file, a program) must not be started from here.
    if (!url_opener::isWebAddress(address)) co_return;
    co_await url_opener::open(address.trimmed());
}
