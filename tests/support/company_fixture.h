#pragma once
// A signed-in member of a company on a test cloud: the account is created
// (and so signed in) on the default app, and its `users` document is written
// by the server, as the sign-up and the owner's approval would leave it.
// Seed data is written by the server too (rules off).

#include <QList>
#include <QString>
#include <QVariantMap>

#include "app/session/user_record.h"
#include "support/cloud_harness.h"

namespace cloud {
class DocumentStore;
struct Document;
} // namespace cloud

namespace testing_support {

// The store behind the harness's default app (initialise the app first);
// the local cloud only.
cloud::DocumentStore& serverStore(CloudHarness& harness);
// Reads and writes as the service itself (rules off), on whichever cloud the
// default app uses.
void serverSet(CloudHarness& harness, const QString& path, const QVariantMap& data, bool merge = false);
void serverRemove(CloudHarness& harness, const QString& path);
cloud::Document serverGet(CloudHarness& harness, const QString& path);
// Every document of the collection, read by the server.
QList<cloud::Document> serverDocuments(CloudHarness& harness, const QString& collection);

// Creates the account, signs it in and writes users/{uid}: email, role,
// companyId (the own uid when empty), isActive. Gives the profile.
UserRecord signUpMember(CloudHarness& harness, const QString& email, const QString& role,
                        const QString& companyId = QString(), bool isActive = true);

} // namespace testing_support
