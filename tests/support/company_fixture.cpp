/*
 * Gives tests server-side access to the cloud under test and creates signed-in members on top of
 * it. Every read or write first asks the harness for a service client and goes through it when
 * there is one; otherwise it runs on the default app's local store as the server actor.
 * signUpMember first creates the account through CloudAuth, because the uid that comes back names
 * the document it then writes with serverSet.
 */
#include "support/company_fixture.h"

#include <gtest/gtest.h>

#include "app/core/cloud_app.h"
#include "app/core/cloud_auth.h"
#include "cloud/document_store.h"
#include "hosted/firestore_client.h"

namespace testing_support {

cloud::DocumentStore& serverStore(CloudHarness& harness)
{
    auto cloud = harness.state()->cloudFor(CloudApp::kDefaultApp);
    if (!cloud) throw std::runtime_error("the default app is not initialised");
    return cloud->store();
}

// On the hosted service the same reads and writes go through a client that
// acts as the service itself.
void serverSet(CloudHarness& harness, const QString& path, const QVariantMap& data, bool merge)
{
    if (auto* service = harness.serviceClient())
        service->commit(QList<cloud::Write>{cloud::Write{cloud::WriteKind::Set, path, data, merge}});
    else
        serverStore(harness).set(path, data, cloud::Actor::server(), merge);
}

void serverRemove(CloudHarness& harness, const QString& path)
{
    if (auto* service = harness.serviceClient())
        service->commit(QList<cloud::Write>{cloud::Write{cloud::WriteKind::Delete, path, {}, false}});
    else
        serverStore(harness).remove(path, cloud::Actor::server());
}

cloud::Document serverGet(CloudHarness& harness, const QString& path)
{
    if (auto* service = harness.serviceClient()) return service->get(path);
    return serverStore(harness).get(path, cloud::Actor::server());
}

// The query names only the collection and sets no filter, order or limit of its own, and the same
// query object serves both kinds of cloud.
QList<cloud::Document> serverDocuments(CloudHarness& harness, const QString& collection)
{
    cloud::Query q;
    q.collection = collection;
    if (auto* service = harness.serviceClient()) return service->query(q);
    return serverStore(harness).query(q, cloud::Actor::server());
}

UserRecord signUpMember(CloudHarness& harness, const QString& email, const QString& role, const QString& companyId,
                        bool isActive)
{
    const auto created = run(CloudAuth::instance().createUserWithEmailAndPassword(email, QStringLiteral("secret123")));
    EXPECT_TRUE(created.ok()) << created.code().toStdString();
    UserRecord profile;
    // The EXPECT above records a failed sign-up without leaving the function, so the value may be
    // missing here and must be tested before its uid is read.
    profile.uid = created.value ? created.value->uid : QString();
    profile.email = email;
    profile.role = role;
    // An owner's company carries the owner's own uid: with uid "u1" an empty companyId becomes
    // "u1", while a given "c9" is kept.
    profile.companyId = companyId.isEmpty() ? profile.uid : companyId;
    profile.isActive = isActive;
    serverSet(harness, QStringLiteral("users/") + profile.uid,
              {{QStringLiteral("email"), email},
               {QStringLiteral("role"), role},
               {QStringLiteral("companyId"), profile.companyId},
               {QStringLiteral("isActive"), isActive}});
    return profile;
}

} // namespace testing_support
