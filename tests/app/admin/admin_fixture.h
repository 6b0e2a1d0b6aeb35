/*
 * Gives screen tests a signed-in member, a window and a way to make the cloud fail. SetUp() starts
 * the cloud, signs the member up and wires the recorders before any screen exists; a test then
 * seeds documents, hosts its screen with show() and polls for dialogs or message bars. TearDown()
 * takes the window down before the sign-in. UnavailableCloud works on the application-wide
 * messenger pointer, so it must be made after the cloud is up and be gone before TearDown().
 */
#pragma once
// A member signed in on a fresh local cloud (the platform owner, a company's
// administrator, ...), with the session model provided to a window that
// holds the screen under test, the message bars shown over it recorded, and
// server-side seeding.

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "app/core/app_context.h"
#include "app/core/cloud_auth.h"
#include "app/core/translations.h"
#include "app/session/provided_models.h"
#include "app/session/session_model.h"
#include "app/widgets/message_bar.h"
#include "cloud/commit_hook.h"
#include "cloud/document_store.h"
#include "protocol/cloud_database_protocol.h"
#include "support/captured_log.h"
#include "support/company_fixture.h"
#include "support/gated_messenger.h"

namespace admin_testing {

using namespace testing_support;

// While it lives, the first database call that pick() chooses is answered
// "unavailable", as an unreachable cloud answers; every other call, and any
// after that one, reaches the cloud.
class UnavailableCloud {
public:
    using Pick = std::function<bool(const QString& method, const QVariantMap& arguments)>;
    static inline const QString kText = QStringLiteral("the cloud cannot be reached");

    explicit UnavailableCloud(Pick pick)
        : real_(AppContext::instance().messenger),
          gate_(*real_, [this, pick](const QString& channel, const QString& method, const QVariantMap& arguments) {
              if (channel != cloud_database_protocol::kChannel || !pick(method, arguments)) return false;
              ++failed_;
              // Failing from the event loop lets the gate take the call first, since it has only
              // just been offered. context_ is declared after gate_ and so destroyed before it,
              // which cancels a failure still pending.
              QTimer::singleShot(0, &context_, [this] { gate_.fail(QStringLiteral("unavailable"), kText); });
              return true;
          })
    {
        AppContext::instance().messenger = &gate_;
    }
    ~UnavailableCloud() { AppContext::instance().messenger = real_; }

    int failed() const { return failed_; }

    // A query read or a batch of writes on the collection.
    static Pick readOf(const QString& collection)
    {
        return [collection](const QString& method, const QVariantMap& arguments) {
            return method == cloud_database_protocol::kQueryGet
                   && arguments.value(cloud_database_protocol::kQuery)
                              .toMap()
                              .value(cloud_database_protocol::kCollection)
                          == collection;
        };
    }
    static Pick commitTo(const QString& collection)
    {
        return [collection](const QString& method, const QVariantMap& arguments) {
            // Only the first write is looked at: a batch that starts with users/a and goes on to
            // logs/b matches commitTo("users") but not commitTo("logs"). The slash keeps logs from
            // matching a collection named logs2.
            if (method != cloud_database_protocol::kBatchCommit) return false;
            const QVariantList writes = arguments.value(cloud_database_protocol::kWrites).toList();
            return !writes.isEmpty()
                   && writes.first()
                          .toMap()
                          .value(cloud_database_protocol::kPath)
                          .toString()
                          .startsWith(collection + QLatin1Char('/'));
        };
    }

private:
    // Declared before gate_, whose construction already dereferences it.
    BinaryMessenger* real_;
    GatedMessenger gate_;
    QObject context_;
    int failed_ = 0;
};

class SignedInTest : public ::testing::Test {
protected:
    SignedInTest(QString email, QString role) : email_(std::move(email)), role_(std::move(role)) {}

    void SetUp() override
    {
        // The variable is process-wide, so TearDown() unsets it again.
        qputenv("KORVANE_DEVICE_DIR", harness.deviceFolder().toUtf8());
        TranslationTable::instance().clear(); // texts compare with translate()
        ASSERT_TRUE(harness.initializeDefaultApp().ok);
        owner = signUpMember(harness, email_, role_);
        session.setProfile(owner);
        window = std::make_unique<QWidget>();
        window->resize(900, 760);
        provideSessionModel(window.get(), &session);
        // Connected before any screen is shown, so a bar raised while a screen is being built is
        // recorded too.
        MessageBarHost* host = MessageBarHost::of(window.get(), true);
        QObject::connect(host, &MessageBarHost::currentChanged, host, [this](MessageBar* bar) {
            if (bar) messages << std::make_pair(bar->text(), bar->background());
        });
        appLog = std::make_unique<CapturedLog>("korvane.app", [this](const QString& line) { log << line; });
    }
    void TearDown() override
    {
        // The capture appends to log, which is declared later and would be destroyed first, so it
        // ends here.
        appLog.reset();
        // Takes the hosted screen with it while session and harness are still alive; the short
        // pump then lets work left behind run before the sign-in is forgotten.
        window.reset();
        pumpFor(5);
        CloudAuth::instance().forget();
        qunsetenv("KORVANE_DEVICE_DIR");
    }

    cloud::DocumentStore& store() { return serverStore(harness); }
    QVariantMap stored(const QString& path) { return store().get(path, cloud::Actor::server()).data; }
    bool exists(const QString& path) { return store().get(path, cloud::Actor::server()).exists; }
    void seed(const QString& path, const QVariantMap& data) { serverSet(harness, path, data); }
    QList<cloud::Document> all(const QString& collection) { return serverDocuments(harness, collection); }
    // Many documents in one server-side transaction.
    void seedMany(const QString& collection, int count, const std::function<QVariantMap(int)>& make)
    {
        store().transact([&](cloud::WriteContext& ctx) {
            for (int i = 0; i < count; ++i) ctx.put(collection, cloud::DocumentStore::newDocumentId(), make(i));
        });
    }

    // Hosts the screen in the window and shows it.
    template <typename W> W* show(W* screen)
    {
        // Call show() once per test: a widget keeps its first layout and refuses a second. The
        // window becomes the screen's owner, so resetting it deletes the screen.
        auto* column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(screen);
        window->show();
        return screen;
    }

    // The dialog of that type opened over the window, once it is shown.
    template <typename D> D* dialog(const QString& name = QString())
    {
        D* found = nullptr;
        waitUntil(
            [&] {
                // Hidden dialogs of the type are passed over, and with several visible the last
                // one found wins. An empty name accepts any; nullptr comes back after 5 s without
                // a match.
                for (D* d : window->findChildren<D*>())
                    if (d->isVisible() && (name.isEmpty() || d->objectName() == name)) found = d;
                return found != nullptr;
            },
            5000);
        return found;
    }

    bool messageShown(const QString& text, int timeoutMs = 10000)
    {
        // messages holds the whole test so far, so a bar shown before this call counts as well;
        // clear the list to check for a second showing. Polling hides the bars on screen, so look
        // at a bar itself beforehand.
        return waitUntil(
            [&] {
                drainMessages();
                for (const auto& m : messages)
                    if (m.first == text) return true;
                return false;
            },
            timeoutMs);
    }
    bool messageStarting(const QString& prefix, int timeoutMs = 10000)
    {
        // For texts that end in a varying detail: the prefix "Error" accepts "Error: 12". An empty
        // prefix accepts any bar.
        return waitUntil(
            [&] {
                drainMessages();
                for (const auto& m : messages)
                    if (m.first.startsWith(prefix)) return true;
                return false;
            },
            timeoutMs);
    }
    // Lets queued bars through without waiting for their 4 s.
    void drainMessages()
    {
        // Hiding one bar makes the next queued one current, and that change is what records it in
        // messages.
        MessageBarHost* host = MessageBarHost::of(window.get());
        while (host && host->current()) host->hideCurrent();
    }

    QList<QVariantMap> logsWith(const QString& islem)
    {
        QList<QVariantMap> out;
        for (const cloud::Document& d : all("logs"))
            if (d.data.value("islem") == islem) out << d.data;
        return out;
    }

    QString email_;
    QString role_;
    CloudHarness harness;
    UserRecord owner; // the member signed in
    SessionModel session;
    std::unique_ptr<QWidget> window;
    QList<std::pair<QString, QColor>> messages;
    std::unique_ptr<CapturedLog> appLog;
    QStringList log;
};

} // namespace admin_testing
