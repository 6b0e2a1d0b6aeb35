#include "access_rules.h"

#include <QSet>
#include <QStringList>
#include <algorithm>

#include "document_value.h"

// Who may do what, collection by collection. Each rule is the narrowest one
// that lets the system's own flows work; anything not allowed here is refused
// and the store answers "permission-denied".
//
// Terms used below:
//   company        the caller's `companyId` (its own uid when absent)
//   member         role admin/staff/personel (lower-cased, "_" and "-"
//                  removed), `isActive` not false, with a company
//   administrator  a member whose role is admin
//   staff          a member who is not an administrator
//   platform owner role superadmin/super (same normalisation), `isActive`
//                  not false
//
// A query (List) is judged by its filters alone: it is allowed only when an
// equality or "in" filter proves that every document it could return is one
// the caller may read; whether anything matches never matters.

namespace cloud {

namespace {

enum class Op { Read, Create, Update, Delete };

const QString kAdmin = QStringLiteral("admin");
const QString kStaff = QStringLiteral("staff");
const QString kPersonel = QStringLiteral("personel");
const QString kPending = QStringLiteral("pending");
const QString kRejected = QStringLiteral("rejected");
const QString kUndefinedCategory = QStringLiteral("Tanımsız");

// Lower-case, then drop every "_" and "-". An absent role counts as
// "pending"; a role that is not text matches nothing.
QString normalisedRole(const QVariant& role)
{
    if (!role.isValid() || role.isNull()) return kPending;
    if (role.metaType().id() != QMetaType::QString) return QString();
    QString r = role.toString().toLower();
    r.remove(QLatin1Char('_'));
    r.remove(QLatin1Char('-'));
    return r;
}

QString normalisedRole(const QVariantMap& doc) { return normalisedRole(doc.value(QStringLiteral("role"))); }

bool isOwnerRole(const QString& normalised)
{
    return normalised == QLatin1String("superadmin") || normalised == QLatin1String("super");
}

bool isMemberRole(const QString& normalised)
{
    return normalised == kAdmin || normalised == kStaff || normalised == kPersonel;
}

// The value when it is text, else a null string.
QString textField(const QVariantMap& doc, const QString& key)
{
    const QVariant v = doc.value(key);
    return v.metaType().id() == QMetaType::QString ? v.toString() : QString();
}

bool isBool(const QVariantMap& doc, const QString& key, bool expected)
{
    const QVariant v = doc.value(key);
    return v.metaType().id() == QMetaType::Bool && v.toBool() == expected;
}

// Absent or null counts as active; anything but a boolean is not.
bool isActiveField(const QVariantMap& doc)
{
    const QVariant v = doc.value(QStringLiteral("isActive"));
    if (!v.isValid() || v.isNull()) return true;
    return v.metaType().id() == QMetaType::Bool && v.toBool();
}

// The company a users document belongs to: its `companyId`, or its own id
// when absent. Empty when the field holds something unusable.
QString companyOfUser(const QVariantMap& doc, const QString& id)
{
    const QVariant v = doc.value(QStringLiteral("companyId"));
    if (!v.isValid() || v.isNull()) return id;
    return v.metaType().id() == QMetaType::QString ? v.toString() : QString();
}

// True when every field outside `mayChange` is the same before and after.
bool onlyChanged(const QVariantMap& before, const QVariantMap& after, const QSet<QString>& mayChange)
{
    QSet<QString> keys(before.keyBegin(), before.keyEnd());
    for (auto it = after.keyBegin(); it != after.keyEnd(); ++it) keys.insert(*it);
    for (const QString& key : keys) {
        if (mayChange.contains(key)) continue;
        if (before.contains(key) != after.contains(key)) return false;
        if (before.value(key) != after.value(key)) return false;
    }
    return true;
}

bool sameEmail(const QString& a, const QString& b) { return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0; }

bool isText(const QVariant& v, const QString& text) { return v.metaType().id() == QMetaType::QString && v == text; }

struct Account {
    bool exists = false;
    QString uid;
    QString role; // normalised
    QString company;
    bool active = false;
    bool newRegistration = false;

    bool isOwner() const { return exists && active && isOwnerRole(role); }
    bool isMember() const { return exists && active && isMemberRole(role) && !company.isEmpty(); }
    bool isAdmin() const { return isMember() && role == kAdmin; }
    bool isMemberOf(const QString& c) const { return isMember() && c == company; }
    bool isAdminOf(const QString& c) const { return isAdmin() && c == company; }
};

Account accountFrom(const QString& uid, const std::optional<QVariantMap>& doc)
{
    Account a;
    a.uid = uid;
    if (!doc) return a;
    a.exists = true;
    a.role = normalisedRole(*doc);
    a.company = companyOfUser(*doc, uid);
    a.active = isActiveField(*doc);
    a.newRegistration = isBool(*doc, QStringLiteral("isNewRegistration"), true);
    return a;
}

class Rules {
public:
    Rules(const RuleRequest& request, const DocumentLookup& lookup) : r_(request), lookup_(lookup)
    {
        switch (r_.access) {
        case Access::Get:
        case Access::List:
            op_ = Op::Read;
            break;
        case Access::Create:
        case Access::Update:
            op_ = r_.before ? Op::Update : Op::Create;
            break;
        case Access::Delete:
            op_ = Op::Delete;
            break;
        }
    }

    bool decide()
    {
        if (r_.collection.isEmpty()) return false;
        if (r_.access == Access::List) return list();
        if (r_.id.isEmpty()) return false;
        if ((op_ == Op::Create || op_ == Op::Update) && !r_.after) return false;

        const QString& c = r_.collection;
        if (c == QLatin1String("app_config")) return appConfig();
        if (!signedIn()) return false;
        if (c == QLatin1String("users")) return users();
        if (c == QLatin1String("urunler") || c == QLatin1String("islemler")) return companyData();
        if (c == QLatin1String("evraklar")) return summaries();
        if (c == QLatin1String("logs")) return logs();
        if (c == QLatin1String("notifications")) return notifications();
        if (c == QLatin1String("verification_codes")) return verificationCodes();
        if (c == QLatin1String("migration_requests")) return migrationRequests();
        if (c == kUserTombstones) return false;
        return ownerReads();
    }

private:
    bool signedIn() const { return r_.caller.signedIn(); }
    const QString& uid() const { return r_.caller.uid; }
    const QVariantMap& before() const { return *r_.before; }
    const QVariantMap& after() const { return *r_.after; }

    // The caller's own users document, read at most once per request.
    const Account& me()
    {
        if (!me_) me_ = accountFrom(uid(), lookup_(QStringLiteral("users/") + uid()));
        return *me_;
    }

    // The platform owner's dashboards, panel and log browser read every
    // collection without a company filter.
    bool ownerReads() { return op_ == Op::Read && signedIn() && me().isOwner(); }

    // Reading or deleting a document that does not exist shows and changes
    // nothing; the profile load, the notification recipient check and the
    // line removal rely on learning that a document is missing.
    bool missingDocument() const { return (op_ == Op::Read || op_ == Op::Delete) && !r_.before; }

    // ---- queries -----------------------------------------------------------

    // True when an equality or "in" filter on `field` limits every result to
    // values that `ok` accepts.
    bool pinned(const QString& field, const std::function<bool(const QVariant&)>& ok) const
    {
        if (!r_.filters) return false;
        for (const Filter& f : *r_.filters) {
            if (f.field != field) continue;
            if (f.op == FilterOp::Equal && ok(f.value)) return true;
            if (f.op == FilterOp::In) {
                const QVariantList values = f.value.toList();
                if (!values.isEmpty() && std::all_of(values.cbegin(), values.cend(), ok)) return true;
            }
        }
        return false;
    }

    bool pinnedTo(const QString& field, const QString& text) const
    {
        return !text.isEmpty() && pinned(field, [&](const QVariant& v) { return isText(v, text); });
    }

    bool list()
    {
        const QString& c = r_.collection;
        if (!signedIn()) return false;
        if (c == kUserTombstones) return false;
        // The owner's dashboards, panel and log browser; its registration
        // listener.
        if (me().isOwner()) return true;
        const Account& caller = me();
        if (c == QLatin1String("urunler") || c == QLatin1String("islemler") || c == QLatin1String("evraklar"))
            return caller.isMember() && pinnedTo(QStringLiteral("uid"), caller.company);
        if (c == QLatin1String("logs")) return caller.isAdmin() && pinnedTo(QStringLiteral("uid"), caller.company);
        if (c == QLatin1String("notifications")) return pinnedTo(QStringLiteral("toUid"), uid());
        if (c == QLatin1String("migration_requests"))
            return caller.isMember() && pinnedTo(QStringLiteral("companyId"), caller.company);
        if (c == QLatin1String("users")) return listUsers();
        return false;
    }

    bool listUsers()
    {
        const Account& caller = me();
        const QString role = QStringLiteral("role");
        // A registration looks the platform owner up to notify it.
        if (pinned(role, [](const QVariant& v) { return isOwnerRole(normalisedRole(v)); })) return true;
        if (!caller.exists || caller.company.isEmpty() || !pinnedTo(QStringLiteral("companyId"), caller.company))
            return false;
        // The staff tab and account deletion list the company.
        if (caller.isAdmin()) return true;
        // Staff take the company name from its administrator, at the splash
        // and at sign-in even while still inactive.
        return pinned(role, [](const QVariant& v) { return normalisedRole(v) == kAdmin; });
    }

    // ---- app_config ------------------------------------------------------

    bool appConfig()
    {
        const bool versionDoc = r_.id == QLatin1String("version_control");
        // The version check runs before and after sign-in.
        if (op_ == Op::Read && versionDoc) return true;
        // The owner's version editor rewrites the record whole.
        if ((op_ == Op::Create || op_ == Op::Update) && versionDoc) return signedIn() && me().isOwner();
        return ownerReads();
    }

    // ---- users -----------------------------------------------------------

    bool users()
    {
        switch (op_) {
        case Op::Read:
            return readUser();
        case Op::Create:
            return createUser();
        case Op::Update:
            return updateUser();
        case Op::Delete:
            return deleteUser();
        }
        return false;
    }

    bool readUser()
    {
        if (!r_.before) return true; // see missingDocument()
        // Own profile: splash, profile load and sync, session watchdog,
        // pending-approval screen.
        if (r_.id == uid()) return true;
        // A new registration looks the platform owner up to notify it.
        if (isOwnerRole(normalisedRole(before()))) return true;
        if (me().isOwner()) return true;
        const Account& caller = me();
        if (!caller.exists || caller.company.isEmpty()) return false;
        const QString targetCompany = companyOfUser(before(), r_.id);
        if (targetCompany != caller.company) return false;
        // The administrator's staff tab and account deletion list the company.
        if (caller.isAdmin()) return true;
        // Staff take the company name from the administrator's document, at
        // the splash and at sign-in even while still inactive.
        return normalisedRole(before()) == kAdmin || r_.id == caller.company;
    }

    // The document registration writes: an active administrator of its own
    // new company, whose e-mail is still to be confirmed.
    bool isRegistrationDoc(const QVariantMap& doc) const
    {
        return normalisedRole(doc) == kAdmin && companyOfUser(doc, uid()) == uid()
               && isBool(doc, QStringLiteral("isActive"), true)
               && isBool(doc, QStringLiteral("isNewRegistration"), true)
               && isBool(doc, QStringLiteral("emailVerified"), false);
    }

    // The document the splash and the sign-in write for an account without
    // one: pending and inactive, its own company.
    bool isPendingDoc(const QVariantMap& doc) const
    {
        return normalisedRole(doc) == kPending && companyOfUser(doc, uid()) == uid()
               && isBool(doc, QStringLiteral("isActive"), false);
    }

    // A users document of this account existed once and was deleted.
    bool hadDocument() const { return lookup_(kUserTombstones + QLatin1Char('/') + uid()).has_value(); }

    bool createUser()
    {
        if (r_.id == uid()) {
            // Anyone may wait for approval; registering makes a company
            // only for an account that never had a document, so a rejected or
            // removed account cannot come back active by deleting and
            // creating.
            if (isPendingDoc(after())) return true;
            return isRegistrationDoc(after()) && !hadDocument();
        }
        const Account& caller = me();
        // Company creation by the platform owner; it never makes owners.
        if (caller.isOwner()) return !isOwnerRole(normalisedRole(after()));
        // Staff creation: the administrator writes the new account's document.
        if (caller.isAdmin()) {
            const QString role = normalisedRole(after());
            return textField(after(), QStringLiteral("companyId")) == caller.company
                   && (role == kStaff || role == kPersonel);
        }
        return false;
    }

    bool updateUser()
    {
        if (r_.id == uid()) {
            if (updateOwnUser()) return true;
        }
        const Account& caller = me();
        const QString beforeRole = normalisedRole(before());
        if (caller.isOwner()) {
            // Approval, promotion, company on/off; other owners are not touched
            // and nobody is made an owner.
            if (r_.id != uid() && isOwnerRole(beforeRole)) return false;
            const QString afterRole = normalisedRole(after());
            // An approved registration administers its own company: a
            // registrant's claim on another company's id never passes.
            const bool registration =
                beforeRole == kPending || isBool(before(), QStringLiteral("isNewRegistration"), true);
            if (registration && afterRole == kAdmin) {
                const QString key = QStringLiteral("companyId");
                if (after().contains(key) && !isText(after().value(key), r_.id)) return false;
            }
            return !isOwnerRole(afterRole) || afterRole == beforeRole;
        }
        // The staff tab switches other members of the company on and off.
        if (r_.id != uid() && caller.isAdmin() && companyOfUser(before(), r_.id) == caller.company
            && !isOwnerRole(beforeRole)) {
            return onlyChanged(before(), after(), {QStringLiteral("isActive")})
                   && after().value(QStringLiteral("isActive")).metaType().id() == QMetaType::Bool;
        }
        return false;
    }

    bool updateOwnUser()
    {
        // Session id and login time, version stamp, confirmed e-mail, daily
        // report copies, company name. Role, company and activation stay.
        static const QSet<QString> ownFields = {
            QStringLiteral("activeSession"),      QStringLiteral("lastLoginTime"),   QStringLiteral("lastAppVersion"),
            QStringLiteral("lastAppVersionInt"),  QStringLiteral("lastActive"),      QStringLiteral("emailVerified"),
            QStringLiteral("dailyReportEnabled"), QStringLiteral("dailyReportTime"), QStringLiteral("companyName"),
        };
        if (onlyChanged(before(), after(), ownFields)) {
            // Only the code check sets it, and only to true: turning it back
            // would reopen the registration take-over below.
            const QString key = QStringLiteral("emailVerified");
            return before().value(key) == after().value(key) || isBool(after(), key, true);
        }
        // Registering again takes over an unfinished registration: an e-mail
        // never confirmed (exactly false, as registration writes it), never
        // active, not refused. A pending account has no such field and stays
        // pending.
        const QString beforeRole = normalisedRole(before());
        return isBool(before(), QStringLiteral("emailVerified"), false)
               && isBool(before(), QStringLiteral("isNewRegistration"), true)
               && !isBool(before(), QStringLiteral("isActive"), true) && beforeRole != kRejected
               && !isOwnerRole(beforeRole) && isRegistrationDoc(after());
    }

    bool deleteUser()
    {
        if (!r_.before) return true; // see missingDocument()
        const QString beforeRole = normalisedRole(before());
        if (r_.id == uid()) {
            // A cancelled registration and account deletion remove the
            // administrator's own document; a deactivated account may not
            // remove itself.
            return beforeRole == kAdmin && isActiveField(before());
        }
        const Account& caller = me();
        // Rejection and company deletion; other owners are not touched.
        if (caller.isOwner()) return !isOwnerRole(beforeRole);
        // Staff removal and account deletion.
        return caller.isAdmin() && companyOfUser(before(), r_.id) == caller.company && !isOwnerRole(beforeRole);
    }

    // ---- urunler, islemler -------------------------------------------------

    // Members read their company's documents, and a document never leaves its
    // company. Administrators write them freely (definitions, imports,
    // document deletion, stock resynchronisation, backup and restore); staff
    // only as scanning needs (staffMay).
    bool companyData()
    {
        if (missingDocument()) return true;
        if (ownerReads()) return true;
        const QString uidKey = QStringLiteral("uid");
        const Account& caller = me();
        switch (op_) {
        case Op::Read:
            return caller.isMemberOf(textField(before(), uidKey));
        case Op::Create:
            return caller.isMemberOf(textField(after(), uidKey)) && (caller.isAdmin() || staffMay());
        case Op::Update:
            return caller.isMemberOf(textField(before(), uidKey))
                   && textField(after(), uidKey) == textField(before(), uidKey) && (caller.isAdmin() || staffMay());
        case Op::Delete:
            return caller.isMemberOf(textField(before(), uidKey)) && (caller.isAdmin() || staffMay());
        }
        return false;
    }

    // Staff add products, move their stock (scans, line removal, the
    // low-stock stamp) and remove the placeholders scans made; they write
    // only the lines they recorded, before and after, so that no member
    // replays another's scans under its own account.
    bool staffMay()
    {
        if (r_.collection == QLatin1String("urunler")) {
            switch (op_) {
            case Op::Create:
                return true;
            case Op::Update:
                return onlyChanged(before(), after(), {QStringLiteral("stok"), QStringLiteral("lastLowStockAlertAt")});
            case Op::Delete:
                return textField(before(), QStringLiteral("kat")) == kUndefinedCategory;
            case Op::Read:
                break;
            }
            return false;
        }
        const QString recorder = r_.caller.email.toLower();
        if (recorder.isEmpty()) return false;
        const QString key = QStringLiteral("kaydeden");
        const bool ownBefore = !r_.before || textField(before(), key) == recorder;
        const bool ownAfter = !r_.after || textField(after(), key) == recorder;
        return ownBefore && ownAfter;
    }

    // ---- evraklar ----------------------------------------------------------

    // Document summaries: written only by the server-side job.
    bool summaries()
    {
        if (op_ != Op::Read) return false;
        if (!r_.before || ownerReads()) return true;
        return me().isMemberOf(textField(before(), QStringLiteral("uid")));
    }

    // ---- logs --------------------------------------------------------------

    bool logs()
    {
        if (missingDocument()) return true;
        if (ownerReads()) return true;
        const QString uidKey = QStringLiteral("uid");
        switch (op_) {
        case Op::Create: {
            const QString company = textField(after(), uidKey);
            // A session reset is logged under the account's own id, before
            // its profile is known.
            if (company == uid() && textField(after(), QStringLiteral("islem")) == QLatin1String("Session Reset"))
                return true;
            // Scans, logout, backups, staff changes; the owner's panel logs
            // under the owner's own company id.
            const Account& caller = me();
            return (caller.isMember() || caller.isOwner()) && !company.isEmpty() && company == caller.company;
        }
        case Op::Update:
            return false; // the log is append-only
        case Op::Read:
        case Op::Delete: {
            // Account deletion clears the company's log; the owner's log
            // cleanup may delete any entry.
            const Account& caller = me();
            if (op_ == Op::Delete && caller.isOwner()) return true;
            return caller.isAdminOf(textField(before(), uidKey));
        }
        }
        return false;
    }

    // ---- notifications -----------------------------------------------------

    bool notifications()
    {
        if (missingDocument()) return true;
        const QString toUid = QStringLiteral("toUid");
        switch (op_) {
        case Op::Read:
            if (textField(before(), toUid) == uid()) return true;
            return ownerReads();
        case Op::Create:
            return createNotification();
        case Op::Update:
            // Marking read is the only change a recipient makes.
            return textField(before(), toUid) == uid() && onlyChanged(before(), after(), {QStringLiteral("isRead")});
        case Op::Delete:
            return textField(before(), toUid) == uid();
        }
        return false;
    }

    // Notifications travel only the system's own roads, created unread at
    // the server's time: a member's low-stock alert to its company's
    // administrator, an administrator's daily report to itself, a new
    // registration's notice to the platform owner, and anything the platform
    // owner sends (approvals).
    bool createNotification()
    {
        const QVariantMap& n = after();
        if (!isBool(n, QStringLiteral("isRead"), false)) return false;
        if (!r_.now.isValid() || !value::isTimestamp(n.value(QStringLiteral("createdAt")))
            || !value::equal(n.value(QStringLiteral("createdAt")), r_.now))
            return false;
        const QString to = textField(n, QStringLiteral("toUid"));
        if (to.isEmpty()) return false;
        const Account& caller = me();
        if (caller.isOwner()) return true;
        const QString type = textField(n, QStringLiteral("type"));
        if (type == QLatin1String("low_stock")) return caller.isMember() && to == caller.company;
        if (type == QLatin1String("daily_report")) return caller.isAdmin() && to == uid();
        if (type == QLatin1String("new_registration")) {
            if (!caller.exists || !caller.newRegistration) return false;
            if (!sameEmail(textField(n, QStringLiteral("fromEmail")), r_.caller.email)) return false;
            if (n.contains(QStringLiteral("fromUid")) && textField(n, QStringLiteral("fromUid")) != uid()) return false;
            const auto recipient = lookup_(QStringLiteral("users/") + to);
            return recipient && isOwnerRole(normalisedRole(*recipient)) && isActiveField(*recipient);
        }
        return false;
    }

    // ---- verification_codes ------------------------------------------------

    // The e-mail code of an account is its own business.
    bool verificationCodes()
    {
        if (r_.id == uid()) return true;
        return ownerReads();
    }

    // ---- migration_requests ------------------------------------------------

    bool migrationRequests()
    {
        const QString companyKey = QStringLiteral("companyId");
        switch (op_) {
        case Op::Read:
            // The requester follows its request until the job answers.
            if (!r_.before || ownerReads()) return true;
            return me().isMemberOf(textField(before(), companyKey));
        case Op::Create:
            // The summary rebuild is an administrator's data job, asked for
            // once, as pending, in the administrator's own name.
            return me().isAdminOf(textField(after(), companyKey))
                   && isText(after().value(QStringLiteral("status")), QStringLiteral("pending"))
                   && sameEmail(textField(after(), QStringLiteral("requestedBy")), r_.caller.email);
        case Op::Update:
        case Op::Delete:
            return false; // the server-side job owns the request
        }
        return false;
    }

    const RuleRequest& r_;
    const DocumentLookup& lookup_;
    Op op_ = Op::Read;
    std::optional<Account> me_;
};

} // namespace

bool isAllowed(const RuleRequest& request, const DocumentLookup& lookup) { return Rules(request, lookup).decide(); }

// Return photos: written under "iade_fotolari/<company>/" by the company's
// active members, each once (a stored photo is never replaced); read within
// the company, and everywhere by the platform owner.
bool isStorageAllowed(const StorageRequest& request, const DocumentLookup& lookup)
{
    if (!request.caller.signedIn()) return false;
    const Account me = accountFrom(request.caller.uid, lookup(QStringLiteral("users/") + request.caller.uid));
    if (!request.write && me.isOwner()) return true;
    const QStringList segments = request.path.split(QLatin1Char('/'));
    if (segments.size() < 3 || segments.first() != QLatin1String("iade_fotolari")) return false;
    if (request.write && request.exists) return false;
    return me.isMemberOf(segments.at(1));
}

} // namespace cloud
