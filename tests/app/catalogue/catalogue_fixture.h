/*
 * Prepares a signed-in company for each test and gives direct access to what the server holds.
 * SetUp clears state that outlives a single test, starts the default app, then signs up the
 * administrator whose record fills the session. The seeding and reading helpers work on the
 * harness's server documents, while signInAs goes through the client's own sign-in. A derived
 * fixture has to run this SetUp before it uses admin or session.
 */
#pragma once
// A company on a fresh local cloud with an administrator signed in and the
// session model set; file dialogs answered by a chooser that hands paths.

#include <QListView>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/core/cloud_auth.h"
#include "app/core/query_cache.h"
#include "app/core/translations.h"
#include "app/session/session_model.h"
#include "app/widgets/message_bar.h"
#include "cloud/document_store.h"
#include "fixture_files.h"
#include "support/captured_log.h"
#include "support/company_fixture.h"
#include "support/path_chooser.h"

namespace catalogue_testing {

using namespace testing_support;

using testing_support::PathChooser;

class CatalogueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("KORVANE_DEVICE_DIR", harness.deviceFolder().toUtf8());
        TranslationTable::instance().clear(); // texts compare with translate()
        clearQueryCache();
        // A fatal failure here ends SetUp, and gtest then skips the test body, so no test runs
        // without an administrator.
        ASSERT_TRUE(harness.initializeDefaultApp().ok);
        admin = signUpMember(harness, "Yonetici@Firma.test", "admin");
        session.setProfile(admin);
        session.setCompanyName("Acme Gıda");
        appLog =
            std::make_unique<testing_support::CapturedLog>("korvane.app", [this](const QString& line) { log << line; });
    }
    void TearDown() override
    {
        // The capture callback appends to log, which is declared after appLog and so is destroyed
        // before it. Ending the capture here keeps a late line from reaching a dead list.
        appLog.reset();
        CloudAuth::instance().forget();
        qunsetenv("KORVANE_DEVICE_DIR");
    }

    cloud::DocumentStore& store() { return serverStore(harness); }
    QList<cloud::Document> all(const QString& collection) { return serverDocuments(harness, collection); }
    QList<QVariantMap> products()
    {
        QList<QVariantMap> out;
        for (const cloud::Document& d : all("urunler")) out << d.data;
        return out;
    }
    std::optional<QVariantMap> productByCode(const QString& code)
    {
        for (const QVariantMap& p : products())
            if (p.value("kod").toString() == code) return p;
        return std::nullopt;
    }
    QList<QVariantMap> logs()
    {
        QList<QVariantMap> out;
        for (const cloud::Document& d : all("logs")) out << d.data;
        return out;
    }
    // An empty uid means the administrator's. The insert replaces any uid already in fields, so
    // another owner has to be passed as the argument.
    void seedProduct(const QString& id, const QVariantMap& fields, const QString& uid = QString())
    {
        QVariantMap data = fields;
        data.insert("uid", uid.isEmpty() ? admin.uid : uid);
        serverSet(harness, "urunler/" + id, data);
    }
    UserRecord member(const QString& email, const QString& role)
    {
        return signUpMember(harness, email, role, admin.uid);
    }
    // Changes the cloud sign-in and the session together, since tests read both. The fixed
    // password means that it works only for accounts created with that same one.
    void signInAs(const UserRecord& user)
    {
        ASSERT_TRUE(run(CloudAuth::instance().signInWithEmailAndPassword(user.email, "secret123")).ok());
        session.setProfile(user);
    }
    // The message bar shown now over a window: text and colour.
    static std::optional<std::pair<QString, QColor>> messageOver(QWidget* window)
    {
        // No host over the window and a host with nothing showing both give nullopt.
        MessageBarHost* host = MessageBarHost::of(window);
        if (!host || !host->current()) return std::nullopt;
        return std::make_pair(host->current()->text(), host->current()->background());
    }

    CloudHarness harness;
    UserRecord admin;
    SessionModel session;
    std::unique_ptr<testing_support::CapturedLog> appLog;
    QStringList log; // the developer log's lines
    QTemporaryDir files;
};

} // namespace catalogue_testing
