// The access rules as an app meets them: each request goes through the
// database client, the channel and the plug-in, signed in as one account.
#include <functional>
#include <gtest/gtest.h>

#include "app/core/cloud_auth.h"
#include "app/core/cloud_database.h"
#include "cloud/document_store.h"
#include "support/cloud_harness.h"
#include "support/company_fixture.h"

using namespace testing_support;

namespace {

class RulesThroughChannels : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(cloud.initializeDefaultApp().ok);
        admin = signUpMember(cloud, "admin@a.co", "admin");
        staff = signUpMember(cloud, "staff@a.co", "staff", admin.uid);
        inactive = signUpMember(cloud, "off@a.co", "personel", admin.uid, false);
        pending = signUpMember(cloud, "new@c.co", "pending");
        otherAdmin = signUpMember(cloud, "admin@b.co", "admin");
        owner = signUpMember(cloud, "owner@k.co", "superadmin");
        serverSet(cloud, "urunler/pA", {{"uid", admin.uid}, {"kod", "869"}, {"stok", 5}});
        serverSet(cloud, "urunler/pB", {{"uid", otherAdmin.uid}, {"kod", "869"}, {"stok", 7}});
        serverSet(cloud, "notifications/nStaff", {{"toUid", staff.uid}, {"isRead", false}, {"title", "x"}});
        serverSet(cloud, "app_config/version_control", {{"min_version", "1.0.0"}});
    }

    // Signs in as the account (or out, for an empty e-mail) and runs the request.
    QString outcome(const QString& email, const std::function<QCoro::Task<void>()>& request)
    {
        if (email.isEmpty()) {
            EXPECT_TRUE(run(CloudAuth::instance().signOut()).ok());
        } else {
            const auto in = run(CloudAuth::instance().signInWithEmailAndPassword(email, "secret123"));
            EXPECT_TRUE(in.ok()) << in.code().toStdString();
        }
        const auto out = run(request());
        return out.ok() ? QStringLiteral("ok") : out.code();
    }

    static QCoro::Task<void> read(QString path)
    {
        const QStringList parts = path.split('/');
        co_await CloudDatabase::instance().collection(parts[0]).doc(parts[1]).get();
    }
    static QCoro::Task<void> listProducts(QString companyId)
    {
        co_await CloudDatabase::instance().collection("urunler").where("uid", "==", companyId).get();
    }
    static QCoro::Task<void> scanStock(QString productId)
    {
        WriteBatch batch = CloudDatabase::instance().batch();
        batch.update(CloudDatabase::instance().collection("urunler").doc(productId), stockChange());
        co_await batch.commit();
    }
    static QVariantMap stockChange() { return {{"stok", FieldValue::increment(1)}}; }
    static QVariantMap raiseRole() { return {{"role", "admin"}}; }
    static QVariantMap readFlag() { return {{"isRead", true}}; }
    static QCoro::Task<void> update(QString path, QVariantMap data)
    {
        const QStringList parts = path.split('/');
        co_await CloudDatabase::instance().collection(parts[0]).doc(parts[1]).update(data);
    }

    CloudHarness cloud;
    UserRecord admin, staff, inactive, pending, otherAdmin, owner;
};

TEST_F(RulesThroughChannels, EachRoleMeetsItsRules)
{
    struct Case {
        const char* who;
        QString actor;
        std::function<QCoro::Task<void>()> request;
        const char* expected;
    };
    const QString a = admin.uid, b = otherAdmin.uid;
    const Case cases[] = {
        {"admin lists own products", "admin@a.co", [a] { return listProducts(a); }, "ok"},
        {"admin lists another company's products", "admin@a.co", [b] { return listProducts(b); }, "permission-denied"},
        {"staff scans own company's product", "staff@a.co", [] { return scanStock("pA"); }, "ok"},
        {"staff scans another company's product", "staff@a.co", [] { return scanStock("pB"); }, "permission-denied"},
        {"inactive member reads products", "off@a.co", [a] { return listProducts(a); }, "permission-denied"},
        {"pending account reads products", "new@c.co", [a] { return listProducts(a); }, "permission-denied"},
        {"staff raises own role", "staff@a.co", [this] { return update("users/" + staff.uid, raiseRole()); },
         "permission-denied"},
        {"admin reads a member of the company", "admin@a.co", [this] { return read("users/" + staff.uid); }, "ok"},
        {"other admin reads a foreign member", "admin@b.co", [this] { return read("users/" + staff.uid); },
         "permission-denied"},
        {"recipient marks a notification read", "staff@a.co", [] { return update("notifications/nStaff", readFlag()); },
         "ok"},
        {"someone else marks it read", "admin@a.co", [] { return update("notifications/nStaff", readFlag()); },
         "permission-denied"},
        {"signed out reads the version record", "", [] { return read("app_config/version_control"); }, "ok"},
        {"signed out reads products", "", [a] { return listProducts(a); }, "permission-denied"},
        {"owner reads any company's products", "owner@k.co", [b] { return listProducts(b); }, "ok"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome(c.actor, c.request), c.expected) << c.who;

    // Nothing refused above changed anything.
    EXPECT_EQ(serverStore(cloud).get("urunler/pB", cloud::Actor::server()).data.value("stok").toLongLong(), 7);
    EXPECT_EQ(serverStore(cloud).get("users/" + staff.uid, cloud::Actor::server()).data.value("role"), "staff");
}

} // namespace
