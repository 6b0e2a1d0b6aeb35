#pragma once
// A company on a fresh cloud (the local one, or the hosted service's
// emulators where the program chose them) with an administrator signed in,
// its session model above a screen, a started controller with its product
// index, and the audio plug-in on a recording output (no sound device
// here). Seeds go straight into the store with the rules off.

#include <QRegularExpression>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

#include "app/core/cloud_auth.h"
#include "app/core/cloud_database.h"
#include "app/core/query_cache.h"
#include "app/core/translations.h"
#include "app/session/session_model.h"
#include "app/widgets/app_theme.h"
#include "captured_log.h"
#include "cloud/document_store.h"
#include "company_fixture.h"
#include "hosted_peers.h"
#include "recording_sound_output.h"
#include "session/inventory_controller.h"
#include "session/provided_models.h"

namespace scan_testing {

using namespace testing_support;

struct Message {
    QString text;
    std::optional<QColor> color;
    int durationMs = 0;
};

inline QVariantMap productDoc(const QString& uid, const QString& kod, qint64 stok = 10)
{
    return {{"kod", kod}, {"ad", "Ürün " + kod}, {"kat", "Genel"}, {"uid", uid}, {"stok", stok}};
}

class ScanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (hostedCloudChosen()) {
            KORVANE_NEED_DOCUMENTS_PEER();
            KORVANE_NEED_ACCOUNTS_PEER();
            HostedPeers::instance().resetDocuments();
            HostedPeers::instance().resetAccounts();
        }
        qputenv("KORVANE_DEVICE_DIR", harness.deviceFolder().toUtf8());
        TranslationTable::instance().clear(); // texts compare with translate()
        clearQueryCache();
        ASSERT_TRUE(harness.initializeDefaultApp().ok);
        audio = registerRecordingAudio(harness.messengers().hostEnd());
        admin = signUpMember(harness, "Yonetici@Firma.test", "admin");
        session.setProfile(admin);
        provideSessionModel(&screen, &session);
        appLog = std::make_unique<CapturedLog>("korvane.app", [this](const QString& line) { log << line; });
        controller = std::make_unique<InventoryController>();
        controller->startController();
        controller->onMessage = [this](const QString& text, std::optional<QColor> color, int ms) {
            messages.append({text, color, ms});
        };
    }
    void TearDown() override
    {
        controller.reset();
        appLog.reset();
        CloudAuth::instance().forget();
        qunsetenv("KORVANE_DEVICE_DIR");
    }

    // The local cloud's store (tests of the local cloud alone).
    cloud::DocumentStore& store() { return serverStore(harness); }
    QList<cloud::Document> all(const QString& collection) { return serverDocuments(harness, collection); }
    QVariantMap doc(const QString& path) { return serverGet(harness, path).data; }
    bool exists(const QString& path) { return serverGet(harness, path).exists; }
    qint64 stockOf(const QString& path) { return doc(path).value("stok").toLongLong(); }
    // The lines of the company, optionally of one code.
    QList<cloud::Document> lines(const QString& code = QString())
    {
        QList<cloud::Document> out;
        for (const cloud::Document& d : all("islemler"))
            if (code.isEmpty() || d.data.value("barkod").toString() == code) out << d;
        return out;
    }
    qint64 quantityOf(const QString& code)
    {
        qint64 n = 0;
        for (const cloud::Document& d : lines(code)) n += d.data.value("miktar").toLongLong();
        return n;
    }

    // Seeds a product of the company and waits until the index has it.
    void seedProduct(const QString& id, const QString& kod, qint64 stok = 10, std::optional<qint64> minStok = {})
    {
        QVariantMap data = productDoc(admin.uid, kod, stok);
        if (minStok) data.insert("minStok", *minStok);
        serverSet(harness, "urunler/" + id, data);
        if (!controller->productsLoaded() && !streaming) {
            controller->startProductStream(&session);
            streaming = true;
        }
        ASSERT_TRUE(waitUntil([&] { return controller->findProductById(id) != nullptr; }));
    }
    void startIndex()
    {
        controller->startProductStream(&session);
        streaming = true;
        ASSERT_TRUE(waitUntil([&] { return controller->productsLoaded(); }));
    }

    // Signs an account of the company in (made on first use).
    UserRecord member(const QString& email, const QString& role)
    {
        return signUpMember(harness, email, role, admin.uid);
    }
    void signInAs(const UserRecord& user)
    {
        ASSERT_TRUE(run(CloudAuth::instance().signInWithEmailAndPassword(user.email, "secret123")).ok());
        session.setProfile(user);
        controller->currentUser = CloudAuth::instance().currentUser();
    }

    int messagesWith(const QString& text) const
    {
        int n = 0;
        for (const Message& m : messages) n += m.text == text;
        return n;
    }
    int logged(const QString& start) const
    {
        return int(log.filter(QRegularExpression("^" + QRegularExpression::escape(start))).size());
    }

    CloudHarness harness;
    RecordingAudio audio;
    UserRecord admin;
    SessionModel session;
    QWidget screen;
    std::unique_ptr<InventoryController> controller;
    QList<Message> messages;
    std::unique_ptr<CapturedLog> appLog;
    QStringList log; // the developer log's lines
    bool streaming = false;
};

} // namespace scan_testing
