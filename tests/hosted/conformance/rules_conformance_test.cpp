// One table of requests against the embedded cloud's access rules and
// against the emulator running deploy/firestore.rules with accounts
// emulator tokens: every row gets the same answer from both, the one the
// table states.
#include <QFile>
#include <map>

#include "backend_fixture.h"
#include "hosted/accounts_client.h"

using namespace conformance;
using cloud::Write;
using cloud::WriteKind;

namespace {

// Query: the collection of `path` where each field of `data` equals its value.
enum class Op { Get, Set, Merge, Update, Create, Delete, Query };

// Rows are templates: run() passes path and data through fill() before use, so "users/{owner}"
// becomes "users/uid-owner" on the local side and carries the emulator's uid on the hosted one.
// What data stands for depends on op: fields to write for Set, Merge, Update and Create, equality
// filters for Query, and nothing for Get and Delete, which do not read it.
struct Row {
    const char* who; // an account of kAccounts, or "anon"
    Op op;
    QString path;     // "{name}" stands for that account's uid
    QVariantMap data; // text values "{name}" likewise
    bool allowed;
};

// The accounts of the table, with the users document each has (none for
// "fresh"), "reg" holds an unfinished registration (never confirmed, not
// active) and "gone" had one that was deleted.
const QStringList kAccounts{"owner", "admin", "staff", "inactive", "pending", "other", "fresh", "reg", "gone"};

// GoogleTest builds a new fixture object for each instance of the test, so the accounts and
// clients sit in static maps, while the store of the current row sits in members. SetUp fills the
// maps for the back end under test; for each row, run() then has start() build a fresh store, acts
// as the row's account and turns the outcome into text.
class RulesTable : public ::testing::TestWithParam<Backend> {
protected:
    // Account name to uid, shared by the local and the hosted instance. The values differ between
    // the two, so SetUp must replace them when the back end changes; fill() and the Caller in
    // run() read them.
    static std::map<QString, QString>& uids()
    {
        static std::map<QString, QString> u;
        return u;
    }
    // SetUp fills this on the hosted side alone, so an empty map also tells it that uids() holds
    // local names or nothing yet.
    static std::map<QString, QString>& tokens()
    {
        static std::map<QString, QString> t;
        return t;
    }
    // One client per account (and the owner's for the seed), kept across rows.
    static std::map<QString, std::shared_ptr<hosted::FirestoreClient>>& clients()
    {
        static std::map<QString, std::shared_ptr<hosted::FirestoreClient>> c;
        return c;
    }
    // Both instances belong to one suite, so this runs once, after the last of them. The map lets
    // go of its clients here and not during static destruction at exit.
    static void TearDownTestSuite() { clients().clear(); }
    // Makes the client on first use and hands out the same one afterwards. The token is copied
    // into the TokenSource at that moment, so a later change to tokens() does not reach a client
    // already made; its entry in clients() has to go first.
    std::shared_ptr<hosted::FirestoreClient> client(const QString& who)
    {
        // operator[] adds an empty pointer for a new name, and the reference lets the assignment
        // below fill that entry in place.
        auto& c = clients()[who];
        if (!c) {
            // "anon" gets an empty token. For "seed" this value goes unused, as ownerToken() is
            // chosen below.
            const QString token = who == "anon" ? QString() : tokens()[who];
            c = std::make_shared<hosted::FirestoreClient>(
                testing_support::HostedPeers::instance().options(false),
                who == "seed" ? hosted::FirestoreClient::ownerToken()
                              : hosted::FirestoreClient::TokenSource([token] { return token; }));
        }
        return c;
    }

    void SetUp() override
    {
        if (GetParam() == Backend::Local) {
            // Names from an earlier local run are kept. A filled tokens() means that uids() came
            // from the emulator, so both are dropped and rebuilt, and "staff" is "uid-staff"
            // again.
            if (uids().empty() || !tokens().empty()) {
                uids().clear();
                tokens().clear();
                for (const QString& a : kAccounts) uids()[a] = QStringLiteral("uid-") + a;
            }
            // Leaves before the peer checks, so the local instance does not ask for the emulators.
            return;
        }
        KORVANE_NEED_DOCUMENTS_PEER();
        KORVANE_NEED_ACCOUNTS_PEER();
        auto& peers = testing_support::HostedPeers::instance();
        // Sign-up happens once: a later hosted set-up finds tokens() filled and keeps the
        // accounts. The reset has to come before it, since signing up an address that is already
        // registered fails.
        if (tokens().empty()) {
            // Accounts in the accounts emulator; their ID tokens carry the uids
            // the rules see.
            peers.resetAccounts();
            uids().clear();
            hosted::AccountsClient accounts(peers.options());
            for (const QString& a : kAccounts) {
                // The address is the account name plus "@example.com". Rows spell it out in
                // kaydeden, fromEmail and requestedBy, and run() builds it again for the local
                // Caller, so all of these have to change together.
                const hosted::AccountResult r = accounts.signUp(a + "@example.com", "secret1");
                // A failed ASSERT returns from SetUp, and GoogleTest then leaves out the test
                // body, so no row is judged with an account missing.
                ASSERT_TRUE(r.ok()) << r.code.toStdString();
                uids()[a] = r.tokens.uid;
                tokens()[a] = r.tokens.idToken;
            }
        }
    }

    // Replaces each "{name}" found in uids(), so "verification_codes/{staff}" becomes
    // "verification_codes/uid-staff" locally. The braces are part of the match: the role "admin"
    // stays as it is while "{admin}" turns into a uid. A name that is not in the map is left as
    // written.
    QString fill(QString text) const
    {
        for (const auto& [name, uid] : uids()) text.replace("{" + name + "}", uid);
        return text;
    }
    // Expands the values of the top level only; keys, and anything inside a nested list or map,
    // pass through unchanged.
    QVariantMap fill(const QVariantMap& data) const
    {
        QVariantMap out;
        // Only text goes through fill(). Sending the other values through toString() as well would
        // turn stok 0 into "0" and isActive false into "false", and the documents would no longer
        // hold numbers and booleans.
        for (auto it = data.cbegin(); it != data.cend(); ++it)
            out.insert(it.key(),
                       it.value().typeId() == QMetaType::QString ? QVariant(fill(it.value().toString())) : it.value());
        return out;
    }

    // The documents every row starts from.
    QList<Write> seed() const
    {
        // The last member is the merge flag; false makes each seed write a whole document.
        auto set = [&](const QString& path, const QVariantMap& d) {
            return Write{WriteKind::Set, fill(path), fill(d), false};
        };
        // Rows lean on small differences in here. {admin} is the company of admin, staff and
        // inactive, while other has its own. i1 and i2 differ in kaydeden, which decides whether
        // staff may change them, and p5 has the kat value that p1 lacks. Documents that rows
        // create, such as urunler/p3, islemler/i3, logs/l2 and notifications/n2, must stay out,
        // and so must any document for fresh.
        return {
            set("users/{owner}", {{"role", "superadmin"}, {"email", "owner@example.com"}}),
            set("users/{admin}", {{"role", "admin"}, {"companyId", "{admin}"}, {"isActive", true}}),
            set("users/{staff}", {{"role", "Staff"}, {"companyId", "{admin}"}, {"isActive", true}}),
            set("users/{inactive}", {{"role", "staff"}, {"companyId", "{admin}"}, {"isActive", false}}),
            set("users/{pending}", {{"role", "pending"}, {"isActive", false}}),
            set("users/{other}", {{"role", "admin"}, {"companyId", "{other}"}, {"isActive", true}}),
            set("urunler/p1", {{"uid", "{admin}"}, {"kod", "1"}, {"stok", 0}}),
            set("users/{reg}", {{"role", "admin"},
                                {"companyId", "{reg}"},
                                {"isActive", false},
                                {"isNewRegistration", true},
                                {"emailVerified", false}}),
            set("user_tombstones/{gone}", {{"deletedAt", "2026-01-01T10:00:00"}}),
            set("urunler/p2", {{"uid", "{other}"}, {"kod", "2"}}),
            set("urunler/p5", {{"uid", "{admin}"}, {"kod", "5"}, {"kat", "Tanımsız"}, {"stok", 0}}),
            set("islemler/i1", {{"uid", "{admin}"}, {"kaydeden", "staff@example.com"}, {"miktar", 1}}),
            set("islemler/i2", {{"uid", "{admin}"}, {"kaydeden", "admin@example.com"}, {"miktar", 1}}),
            set("logs/l1", {{"uid", "{admin}"}, {"islem", "Scan"}}),
            set("notifications/n1", {{"toUid", "{staff}"}, {"isRead", false}, {"title", "t"}}),
            set("app_config/version_control", {{"min_version", "1.0.0"}}),
            set("evraklar/e1", {{"uid", "{admin}"}}),
            set("migration_requests/m1", {{"companyId", "{admin}"}, {"status", "pending"}}),
            set("verification_codes/{staff}", {{"code", "123456"}}),
        };
    }

    // A fresh store or emulator database holding the seed, and the back end
    // acting as `who`.
    std::unique_ptr<DocumentBackend> start(const QString& who)
    {
        // Called once per row, so no row sees what an earlier one wrote. That is why the table can
        // delete urunler/p1 in one row and use it again in another.
        if (GetParam() == Backend::Local) {
            local_.reset(); // before its folder goes
            // The assignment destroys the previous QTemporaryDir, which removes its folder, and
            // the store then opens in an empty one.
            dir_ = std::make_unique<QTemporaryDir>();
            local_ = cloud::LocalCloud::open(dir_->path());
            auto local = makeLocalDocumentBackend(local_);
            // The seed is written as the server and not as the row's account, whose rights are
            // what the row is about to test.
            local->commit(seed(), cloud::Actor::server());
            return local;
        }
        auto& peers = testing_support::HostedPeers::instance();
        peers.resetDocuments();
        // "seed" is not the table's "owner": client() gives it ownerToken(), while "owner" is a
        // signed-up account that sends its own ID token. The reset has to come before this commit,
        // or it would wipe the seed.
        client("seed")->commit(seed());
        return makeHostedDocumentBackend(client(who));
    }

    // "allowed", "refused", or another error's code.
    QString run(const Row& row)
    {
        // Stays outside the try below, so an error while seeding fails the test as an exception
        // and is not taken for the row's answer.
        auto backend = start(row.who);
        // The embedded store checks the caller of each call; the hosted
        // client sends the account's token.
        // The e-mail is the one the account's token carries on the hosted side.
        const QString who = QString::fromLatin1(row.who);
        // "anon" is sorted out before the lookup, as uids()["anon"] would add an empty entry to
        // the shared map.
        const cloud::Caller caller =
            who == "anon" ? cloud::Caller{} : cloud::Caller{uids()[row.who], who + QStringLiteral("@example.com")};
        // Declared after backend, so it is destroyed first and the back end it wraps outlives it.
        ActingAs actingAs{*backend, cloud::Actor::client(caller)};
        ActingAs* db = &actingAs;
        const QString path = fill(row.path);
        const QVariantMap data = fill(row.data);
        try {
            switch (row.op) {
            case Op::Get:
                db->get(path);
                break;
            case Op::Set:
                db->commit({Write{WriteKind::Set, path, data, false}});
                break;
            case Op::Merge:
                // With merge on, fields that the row does not name stay. Staff sending {"stok": 1}
                // to urunler/p1 leaves its uid and kod in place, whereas Set would replace the
                // document with stok alone.
                db->commit({Write{WriteKind::Set, path, data, true}});
                break;
            case Op::Update:
                // Update rows name seeded documents, so their answer is about access and not about
                // a document that is not there.
                db->commit({Write{WriteKind::Update, path, data, false}});
                break;
            case Op::Create:
                // Create rows name documents that the seed does not hold, for the same reason: an
                // existing one could fail with a code other than a refusal.
                db->commit({Write{WriteKind::Create, path, data, false}});
                break;
            case Op::Delete:
                db->commit({Write{WriteKind::Delete, path, {}, false}});
                break;
            case Op::Query: {
                cloud::Query q = store_testing::collection(path);
                // Each entry adds one equality filter, so {"uid": ..., "kod": "2"} asks for both,
                // with kod first because QVariantMap iterates in key order. An empty map leaves
                // the whole collection, as in the owner's query of urunler.
                for (auto it = data.cbegin(); it != data.cend(); ++it)
                    q = store_testing::where(q, it.key(), cloud::FilterOp::Equal, it.value());
                db->query(q);
                break;
            }
            }
        } catch (const cloud::StoreError& e) {
            // Other codes are passed on as they are. A row expecting "refused" therefore fails if
            // the call broke for another reason, such as a lost connection, and the failure
            // message shows that code.
            return e.code() == cloud::errc::PermissionDenied ? QStringLiteral("refused") : e.code();
        }
        // Reached whenever nothing was thrown, whatever the call returned: reading urunler/missing
        // counts as allowed for staff although there is no such document.
        return QStringLiteral("allowed");
    }

    // The store goes before dir_, whose folder is removed when the fixture is destroyed.
    void TearDown() override { local_.reset(); }

    // Holds the local store's files for the current row. It is declared before local_, so it is
    // also destroyed after it.
    std::unique_ptr<QTemporaryDir> dir_;
    // Also handed to the back end that start() returns. That back end lives only inside run(), so
    // it is gone by the time start() or TearDown resets this pointer.
    std::shared_ptr<cloud::LocalCloud> local_;
};

// One test walks the whole table, once per back end. A new rule needs a row here and the same
// answer from both sides; a row that holds on one side only shows that the two have drifted apart.
TEST_P(RulesTable, EveryRowGetsTheAnswerTheRulesGive)
{
    // Written for "fresh", whose own uid serves as the company id. registrationOf() below makes
    // the same document for other accounts.
    const QVariantMap registration{{"role", "admin"},
                                   {"companyId", "{fresh}"},
                                   {"isActive", true},
                                   {"isNewRegistration", true},
                                   {"emailVerified", false}};
    // Takes a placeholder such as "{gone}" and not a real uid; run() expands it with the rest of
    // the row.
    const auto registrationOf = [&](const QString& uid) {
        QVariantMap doc = registration;
        doc.insert("companyId", uid);
        return doc;
    };
    // Builds a notification from which rows then vary one thing at a time: recipient, type, sender
    // or a single field. The createdAt value is the server timestamp marker, and the row that puts
    // the text "2026" in its place expects a refusal.
    const auto notice = [](const QString& to, const QString& type, const QString& from = QString()) {
        QVariantMap n{{"toUid", to},
                      {"type", type},
                      {"title", "t"},
                      {"isRead", false},
                      {"createdAt", cloud::value::serverTimestamp()}};
        // Without a sender the key is left out altogether, which is not the same document as one
        // with an empty fromEmail.
        if (!from.isEmpty()) n.insert("fromEmail", from);
        return n;
    };
    // Works on its own copy, so the caller's map stays as it was. An existing key is overwritten,
    // as when isRead goes from false to true; a new one, such as fromUid, is added.
    const auto withField = [](QVariantMap data, const QString& key, const QVariant& value) {
        data.insert(key, value);
        return data;
    };
    // Many rows come in pairs that differ in one thing, so that the pair shows what decides the
    // answer: staff may create an islemler line with its own address in kaydeden, but not with the
    // administrator's. When adding an allowed row, look for the nearest refused one and state it
    // too. The order of the rows carries no meaning, since run() seeds afresh for each.
    const std::vector<Row> rows{
        // app_config: the version record is public; the owner edits it.
        {"anon", Op::Get, "app_config/version_control", {}, true},
        {"anon", Op::Get, "app_config/other", {}, false},
        {"owner", Op::Set, "app_config/version_control", {{"min_version", "2.0.0"}}, true},
        {"admin", Op::Set, "app_config/version_control", {{"min_version", "2.0.0"}}, false},
        // Company data: members of the company, and nothing leaves it.
        {"anon", Op::Get, "urunler/p1", {}, false},
        {"staff", Op::Get, "urunler/p1", {}, true},
        {"staff", Op::Get, "urunler/missing", {}, true},
        {"other", Op::Get, "urunler/p1", {}, false},
        {"inactive", Op::Get, "urunler/p1", {}, false},
        {"pending", Op::Get, "urunler/p1", {}, false},
        {"owner", Op::Get, "urunler/p2", {}, true},
        {"staff", Op::Create, "urunler/p3", {{"uid", "{admin}"}, {"kod", "3"}}, true},
        {"staff", Op::Create, "urunler/p4", {{"uid", "{other}"}, {"kod", "4"}}, false},
        {"staff", Op::Merge, "urunler/p1", {{"stok", 1}}, true},
        {"staff", Op::Merge, "urunler/p1", {{"uid", "{other}"}}, false},
        {"staff", Op::Delete, "urunler/p2", {}, false},
        {"admin", Op::Delete, "islemler/missing", {}, true},
        {"owner", Op::Set, "urunler/p2", {{"uid", "{other}"}}, false},
        // Staff do staff things only: stock moves, placeholders, their own lines.
        {"staff", Op::Merge, "urunler/p1", {{"ad", "renamed"}}, false},
        {"admin", Op::Merge, "urunler/p1", {{"ad", "renamed"}}, true},
        {"staff", Op::Merge, "urunler/p1", {{"lastLowStockAlertAt", "2026-01-01T10:00:00"}}, true},
        {"staff", Op::Delete, "urunler/p1", {}, false},
        {"staff", Op::Delete, "urunler/p5", {}, true},
        {"admin", Op::Delete, "urunler/p1", {}, true},
        {"staff", Op::Merge, "islemler/i1", {{"miktar", 2}}, true},
        {"staff", Op::Merge, "islemler/i2", {{"miktar", 2}}, false},
        {"staff", Op::Merge, "islemler/i1", {{"kaydeden", "admin@example.com"}}, false},
        {"admin", Op::Merge, "islemler/i1", {{"miktar", 2}}, true},
        {"staff", Op::Create, "islemler/i3", {{"uid", "{admin}"}, {"kaydeden", "staff@example.com"}}, true},
        {"staff", Op::Create, "islemler/i3", {{"uid", "{admin}"}, {"kaydeden", "admin@example.com"}}, false},
        {"staff", Op::Delete, "islemler/i1", {}, true},
        {"staff", Op::Delete, "islemler/i2", {}, false},
        // users: own profile, company reads, staff switches, registrations.
        {"anon", Op::Get, "users/{owner}", {}, false},
        {"pending", Op::Get, "users/{owner}", {}, true},
        {"staff", Op::Get, "users/{admin}", {}, true},
        {"inactive", Op::Get, "users/{admin}", {}, true},
        {"staff", Op::Get, "users/{inactive}", {}, false},
        {"admin", Op::Get, "users/{inactive}", {}, true},
        {"other", Op::Get, "users/{admin}", {}, false},
        {"staff",
         Op::Merge,
         "users/{staff}",
         {{"lastLoginTime", "2026-01-01T10:00:00"}, {"activeSession", "s1"}},
         true},
        {"staff", Op::Merge, "users/{staff}", {{"emailVerified", true}}, true},
        {"staff", Op::Merge, "users/{staff}", {{"emailVerified", false}}, false},
        {"staff", Op::Merge, "users/{staff}", {{"role", "admin"}}, false},
        {"admin", Op::Update, "users/{staff}", {{"isActive", false}}, true},
        {"admin", Op::Update, "users/{staff}", {{"isActive", "no"}}, false},
        {"admin", Op::Update, "users/{staff}", {{"role", "admin"}}, false},
        {"other", Op::Update, "users/{staff}", {{"isActive", false}}, false},
        {"owner", Op::Update, "users/{pending}", {{"role", "admin"}, {"isActive", true}}, true},
        {"owner", Op::Update, "users/{admin}", {{"role", "superadmin"}}, false},
        {"fresh", Op::Set, "users/{fresh}", registration, true},
        {"fresh", Op::Set, "users/{fresh}", {{"role", "pending"}, {"isActive", false}}, true},
        {"fresh", Op::Set, "users/{fresh}", {{"role", "superadmin"}}, false},
        // No self-approval: a removed account only waits again; a pending
        // one registers nowhere; an unconfirmed registration is taken over.
        {"gone", Op::Set, "users/{gone}", registrationOf("{gone}"), false},
        {"gone", Op::Set, "users/{gone}", {{"role", "pending"}, {"isActive", false}}, true},
        {"pending", Op::Set, "users/{pending}", registrationOf("{pending}"), false},
        {"pending", Op::Merge, "users/{pending}", {{"role", "admin"}, {"isActive", true}}, false},
        {"pending", Op::Delete, "users/{pending}", {}, false},
        {"reg", Op::Set, "users/{reg}", registrationOf("{reg}"), true},
        {"owner", Op::Get, "user_tombstones/{gone}", {}, false},
        {"gone", Op::Get, "user_tombstones/{gone}", {}, false},
        {"admin", Op::Set, "users/new1", {{"role", "staff"}, {"companyId", "{admin}"}}, true},
        {"admin", Op::Set, "users/new1", {{"role", "admin"}, {"companyId", "{admin}"}}, false},
        {"owner", Op::Set, "users/new1", {{"role", "admin"}, {"companyId", "new1"}}, true},
        {"admin", Op::Delete, "users/{admin}", {}, true},
        {"inactive", Op::Delete, "users/{inactive}", {}, false},
        {"admin", Op::Delete, "users/{staff}", {}, true},
        {"other", Op::Delete, "users/{staff}", {}, false},
        {"admin", Op::Delete, "users/{owner}", {}, false},
        // logs: append-only; the administrator reads the company's.
        {"staff", Op::Create, "logs/l2", {{"uid", "{admin}"}, {"islem", "Scan"}}, true},
        {"staff", Op::Create, "logs/l2", {{"uid", "{other}"}, {"islem", "Scan"}}, false},
        {"fresh", Op::Create, "logs/l2", {{"uid", "{fresh}"}, {"islem", "Session Reset"}}, true},
        {"fresh", Op::Create, "logs/l2", {{"uid", "{fresh}"}, {"islem", "Scan"}}, false},
        {"staff", Op::Get, "logs/l1", {}, false},
        {"admin", Op::Get, "logs/l1", {}, true},
        {"admin", Op::Merge, "logs/l1", {{"islem", "x"}}, false},
        {"owner", Op::Delete, "logs/l1", {}, true},
        // notifications: the recipient's.
        {"staff", Op::Get, "notifications/n1", {}, true},
        {"admin", Op::Get, "notifications/n1", {}, false},
        {"staff", Op::Update, "notifications/n1", {{"isRead", true}}, true},
        {"staff", Op::Update, "notifications/n1", {{"title", "changed"}}, false},
        {"staff",
         Op::Create,
         "notifications/n2",
         {{"toUid", "{admin}"},
          {"type", "low_stock"},
          {"isRead", false},
          {"createdAt", cloud::value::serverTimestamp()}},
         true},
        {"staff", Op::Create, "notifications/n2", notice("{other}", "low_stock"), false},
        {"staff", Op::Create, "notifications/n2", notice("{pending}", "account_approved"), false},
        {"admin", Op::Create, "notifications/n2", notice("{admin}", "daily_report"), true},
        {"admin", Op::Create, "notifications/n2", notice("{staff}", "daily_report"), false},
        {"owner", Op::Create, "notifications/n2", notice("{pending}", "account_approved"), true},
        {"owner", Op::Create, "notifications/n2", withField(notice("{pending}", "x"), "isRead", true), false},
        {"owner", Op::Create, "notifications/n2", withField(notice("{pending}", "x"), "createdAt", "2026"), false},
        {"reg", Op::Create, "notifications/n2", notice("{owner}", "new_registration", "reg@example.com"), true},
        {"reg", Op::Create, "notifications/n2", notice("{owner}", "new_registration", "x@example.com"), false},
        {"reg", Op::Create, "notifications/n2", notice("{admin}", "new_registration", "reg@example.com"), false},
        {"reg", Op::Create, "notifications/n2",
         withField(notice("{owner}", "new_registration", "reg@example.com"), "fromUid", "{staff}"), false},
        {"fresh", Op::Create, "notifications/n2", notice("{owner}", "new_registration", "fresh@example.com"), false},
        {"pending", Op::Create, "notifications/n2", {{"toUid", ""}}, false},
        {"admin", Op::Delete, "notifications/n1", {}, false},
        // verification codes: the account's own.
        {"staff", Op::Get, "verification_codes/{staff}", {}, true},
        {"admin", Op::Get, "verification_codes/{staff}", {}, false},
        {"owner", Op::Get, "verification_codes/{staff}", {}, true},
        {"fresh", Op::Set, "verification_codes/{fresh}", {{"code", "1"}}, true},
        // summaries and data jobs.
        {"staff", Op::Get, "evraklar/e1", {}, true},
        {"admin", Op::Merge, "evraklar/e1", {{"x", 1}}, false},
        {"admin",
         Op::Create,
         "migration_requests/m2",
         {{"companyId", "{admin}"}, {"status", "pending"}, {"requestedBy", "admin@example.com"}},
         true},
        {"staff", Op::Create, "migration_requests/m2", {{"companyId", "{admin}"}, {"status", "pending"}}, false},
        {"admin",
         Op::Create,
         "migration_requests/m2",
         {{"companyId", "{admin}"}, {"status", "running"}, {"requestedBy", "admin@example.com"}},
         false},
        {"admin",
         Op::Create,
         "migration_requests/m2",
         {{"companyId", "{admin}"}, {"status", "pending"}, {"requestedBy", "staff@example.com"}},
         false},
        {"admin", Op::Create, "migration_requests/m2", {{"companyId", "{admin}"}, {"status", "pending"}}, false},
        {"staff", Op::Get, "migration_requests/m1", {}, true},
        {"admin", Op::Update, "migration_requests/m1", {{"status", "done"}}, false},
        // Queries as the app makes them.
        {"staff", Op::Query, "urunler", {{"uid", "{admin}"}}, true},
        {"other", Op::Query, "urunler", {{"uid", "{admin}"}}, false},
        {"admin", Op::Query, "users", {{"companyId", "{admin}"}}, true},
        {"staff", Op::Query, "notifications", {{"toUid", "{staff}"}}, true},
        {"admin", Op::Query, "notifications", {{"toUid", "{staff}"}}, false},
        {"admin", Op::Query, "logs", {{"uid", "{admin}"}}, true},
        {"owner", Op::Query, "urunler", {}, true},
        {"staff", Op::Query, "users", {{"companyId", "{admin}"}, {"role", "admin"}}, true},
        {"fresh", Op::Query, "users", {{"role", "superadmin"}}, true},
        {"staff", Op::Query, "evraklar", {{"uid", "{admin}"}}, true},
        {"admin", Op::Query, "migration_requests", {{"companyId", "{admin}"}}, true},
        // Judged by the filters, whether or not anything matches.
        {"staff", Op::Query, "urunler", {{"uid", "{other}"}, {"kod", "2"}}, false},
        {"staff", Op::Query, "urunler", {{"uid", "{other}"}, {"kod", "none"}}, false},
        {"staff", Op::Query, "urunler", {{"kod", "1"}}, false},
        {"admin", Op::Query, "islemler", {}, false},
        {"staff", Op::Query, "users", {{"email", "admin@example.com"}}, false},
        {"staff", Op::Query, "users", {{"email", "nobody@example.com"}}, false},
        {"staff", Op::Query, "users", {{"companyId", "{admin}"}}, false},
        {"admin", Op::Query, "users", {{"role", "admin"}}, false},
        {"staff", Op::Query, "logs", {{"uid", "{admin}"}}, false},
        {"staff", Op::Query, "evraklar", {{"kaydeden", "staff@example.com"}}, false},
        {"admin", Op::Query, "migration_requests", {{"status", "pending"}}, false},
        {"pending", Op::Query, "urunler", {{"uid", "{pending}"}}, false},
        {"anon", Op::Query, "app_config", {}, false},
        {"owner", Op::Query, "user_tombstones", {}, false},
        // Any other collection: the owner reads it.
        {"owner", Op::Get, "elsewhere/x", {}, true},
        {"admin", Op::Get, "elsewhere/x", {}, false},
    };
    for (const Row& row : rows) {
        // EXPECT and not ASSERT, so one wrong row does not hide those after it. The message gives
        // op as its position in the enum, so "staff 2 urunler/p1" is a Merge, and the path with
        // its placeholders, which reads the same for both back ends.
        EXPECT_EQ(run(row), row.allowed ? "allowed" : "refused")
            << row.who << " " << int(row.op) << " " << row.path.toStdString();
    }
}

// Both values run in one process and share the static maps, which is why SetUp checks what the
// other instance left behind.
INSTANTIATE_TEST_SUITE_P(Backends, RulesTable, ::testing::Values(Backend::Local, Backend::Hosted), backendName);

} // namespace
