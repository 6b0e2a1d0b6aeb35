/*
 * Loads an account's profile and then its company name, with a ProfileLoad value choosing the
 * variant at each step. loadProfile() reads the document through readProfile(), creates a pending
 * profile if the server has none, parses the data strictly and passes the record to
 * companyNameFor(). An unfinished profile can end the load early with an outcome instead of a
 * record. Other failures leave as exceptions, mostly CloudException, so a caller gets either a
 * complete result or a throw.
 */
#include "profile_loader.h"

#include "collections.h"
#include "core/cloud_database.h"
#include "core/timeout.h"
#include "field_reader.h"

namespace {

CloudException invalidProfile(const QString& why)
{
    return CloudException(CloudDatabase::pluginName(), error_codes::kInvalidArgument, why);
}

template <typename T> QCoro::Task<T> within(QCoro::Task<T> read, const ProfileLoad& how)
{
    // Without a limit the read is awaited directly, and it ends only when the cloud call itself
    // does.
    if (!how.timeoutMs) co_return co_await std::move(read);
    co_return co_await withTimeout(std::move(read), *how.timeoutMs, CloudDatabase::pluginName());
}

// The document, and whether the server gave it.
struct Read {
    DocumentSnapshot doc;
    bool fromServer = true;
};

QCoro::Task<Read> readProfile(DocumentReference ref, ProfileLoad how)
{
    Read read;
    // Without the fallback a failed server read goes straight to the caller, and fromServer keeps
    // its default of true.
    if (!how.cacheFallback) {
        // Awaited in a statement of its own: an await inside braces trips the compiler.
        read.doc = co_await within(ref.get(Source::Server), how);
        co_return read;
    }
    bool serverFailed = false;
    try {
        read.doc = co_await within(ref.get(Source::Server), how);
    } catch (const CloudException&) {
        // co_await is not allowed inside a catch handler, so the failure is only noted here and
        // the cache is read after the block.
        serverFailed = true;
    }
    if (serverFailed) read.doc = co_await ref.get(Source::Cache);
    // A read that did not fail may still carry cached data, so the snapshot's own mark counts as
    // well. Only a true value here lets loadProfile() create a missing profile.
    read.fromServer = !serverFailed && !read.doc.metadata.fromCache;
    co_return read;
}

UserRecord parsed(const QVariantMap& data, const QString& uid)
{
    QString why;
    std::optional<UserRecord> record = userRecordFromDocument(data, uid, &why);
    if (!record) throw invalidProfile(why);
    return *record;
}

// The stored company name (any value in its text form); none when absent or null.
std::optional<QString> storedCompanyName(const QVariantMap& data)
{
    // Lenient, unlike the profile itself: an odd company name should not make the whole load fail.
    return FieldReader(data, FieldMode::Lenient).text(QStringLiteral("companyName"));
}

// The arguments are taken by value because the coroutine still uses them after it has been
// suspended.
QCoro::Task<QString> companyNameFor(UserRecord profile, ProfileLoad how)
{
    const CollectionReference users = CloudDatabase::instance().collection(collections::kUsers);
    const QString own = profile.companyName.value_or(how.defaultCompanyName);
    if (how.companyName == ProfileLoad::CompanyName::CompanyDocument) {
        const DocumentSnapshot company = co_await within(users.doc(profile.companyId).get(Source::Server), how);
        // A missing company document and one without a name both fall back to the profile's own
        // name, and that to the default.
        co_return company.exists ? storedCompanyName(company.data).value_or(own) : own;
    }
    if (!roles::isCompanyStaff(profile.role)) co_return own;
    const Query admin = users.where(QStringLiteral("companyId"), QStringLiteral("=="), profile.companyId)
                            .where(QStringLiteral("role"), QStringLiteral("=="), QStringLiteral("admin"))
                            .limit(1);
    const QuerySnapshot admins = co_await within(admin.get(), how);
    // Staff do not fall back to their own stored name: without an administrator, or with one who
    // has no company name, they get the default.
    if (admins.empty()) co_return how.defaultCompanyName;
    co_return storedCompanyName(admins.docs.first().data).value_or(how.defaultCompanyName);
}

} // namespace

ProfileLoad signInProfileLoad()
{
    return ProfileLoad{.cacheFallback = false,
                       .timeoutMs = ProfileLoad::kSignInTimeoutMs,
                       .stopAtUnfinished = false,
                       .companyName = ProfileLoad::CompanyName::CompanyDocument,
                       .defaultCompanyName = QStringLiteral("Yeni Şirket")};
}

ProfileLoad startUpProfileLoad()
{
    // With no time limit, the cache is tried only once the server read has failed by itself.
    return ProfileLoad{.cacheFallback = true,
                       .timeoutMs = std::nullopt,
                       .stopAtUnfinished = true,
                       .companyName = ProfileLoad::CompanyName::CompanyAdministrator,
                       .defaultCompanyName = QStringLiteral("KORVANE")};
}

QCoro::Task<LoadedProfile> loadProfile(AuthUser account, ProfileLoad how)
{
    // The account's uid is the document's key, so reading, creating and reading again all use this
    // one reference.
    const DocumentReference ref = CloudDatabase::instance().collection(collections::kUsers).doc(account.uid);
    Read read = co_await readProfile(ref, how);

    LoadedProfile loaded;
    if (!read.doc.exists) {
        // A cache that does not know the document says nothing about the account.
        if (!read.fromServer)
            throw CloudException(CloudDatabase::pluginName(), error_codes::kUnavailable,
                                 QStringLiteral("the profile is not available offline"));
        // The server said it is missing: write it, and only if still missing.
        const QVariantMap pending = pendingUserDocument(account.uid, account.email);
        bool created = false;
        try {
            // create() fails when the document already exists, so a profile written since the read
            // is not overwritten.
            co_await ref.create(pending);
            created = true;
        } catch (const CloudException& e) {
            // Only "already exists" is expected here; any other failure, such as a refused write,
            // ends the load.
            if (e.code() != error_codes::kAlreadyExists) throw;
        }
        if (created) {
            // The record comes from the map just written, which saves a second read.
            loaded.profile = parsed(pending, account.uid);
        } else {
            // Written meanwhile: use it as it is.
            const DocumentSnapshot again = co_await within(ref.get(Source::Server), how);
            if (!again.exists) throw invalidProfile(QStringLiteral("the profile vanished"));
            loaded.profile = parsed(again.data, account.uid);
        }
    } else {
        if (how.stopAtUnfinished) {
            // Both early ends return before parsing, so profile and companyName keep their
            // defaults and the caller must look at outcome first.
            if (read.doc.data.isEmpty()) {
                loaded.outcome = LoadedProfile::Outcome::Empty;
                co_return loaded;
            }
            // An unconfirmed address goes back through the sign-in and its code.
            if (FieldReader(read.doc.data, FieldMode::Lenient).flag(QStringLiteral("emailVerified")) == false) {
                loaded.outcome = LoadedProfile::Outcome::Unconfirmed;
                co_return loaded;
            }
        }
        loaded.profile = parsed(read.doc.data, account.uid);
    }
    // This needs the role and company id of the parsed profile, so it comes last. A failed read
    // here fails the whole load, although the profile was readable.
    loaded.companyName = co_await companyNameFor(loaded.profile, how);
    co_return loaded;
}
