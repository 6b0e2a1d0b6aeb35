#pragma once
// A local cloud in a temporary folder behind the real cloud plug-ins, the
// device folder of the preferences and the encrypted store pointed at the
// harness's, and helpers to make accounts and seed documents (the seeds go
// straight into the store with the rules off, as an operator would).

#include <QApplication>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <memory>

#include "captured_log.h"
#include "cloud/document_store.h"
#include "cloud/local_cloud.h"
#include "cloud/outbox.h"
#include "cloud_harness.h"
#include "core/app_context.h"
#include "core/cloud_auth.h"
#include "core/cloud_database.h"
#include "core/translations.h"
#include "engine/cloud_types.h"
#include "engine/plugin_registrar.h"
#include "plugins/url_opening_plugin.h"
#include "session/session_model.h"
#include "widgets/navigator.h"

namespace frame_testing {

using testing_support::run;
using testing_support::waitUntil;

class FrameCloudTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        harness_ = std::make_unique<testing_support::CloudHarness>();
        qputenv("KORVANE_DEVICE_DIR", harness_->deviceFolder().toUtf8());
        const auto init = harness_->initializeDefaultApp();
        ASSERT_TRUE(init.ok) << init.error.toStdString();
        urlRegistrar_ =
            std::make_unique<PluginRegistrar>("url_launcher", &harness_->messengers().hostEnd(), nullptr, nullptr);
        registerUrlOpeningPlugin(urlRegistrar_.get());
        savedVersion_ = AppContext::instance().version.productVersion;
        AppContext::instance().version.productVersion = "2.0.0+9";
        TranslationTable::instance().clear(); // texts compare with translate(), whatever the tables hold
        appLog_ = std::make_unique<testing_support::CapturedLog>("korvane.app",
                                                                 [this](const QString& line) { log_ << line; });
    }
    void TearDown() override
    {
        appLog_.reset();
        // Signed-in state lives in the device folder that goes with the harness.
        CloudAuth::instance().forget();
        for (QWidget* w : QApplication::topLevelWidgets()) w->deleteLater();
        testing_support::pumpFor(5);
        cloud_.reset();
        harness_.reset();
        qunsetenv("KORVANE_DEVICE_DIR");
        AppContext::instance().version.productVersion = savedVersion_;
    }

    cloud::LocalCloud& cloud()
    {
        if (!cloud_) cloud_ = cloud::LocalCloud::open(harness_->cloudFolder());
        return *cloud_;
    }
    cloud::DocumentStore& store() { return cloud().store(); }

    void seed(const QString& path, const QVariantMap& data) { store().set(path, data, cloud::Actor::server()); }
    QVariantMap stored(const QString& path) { return store().get(path, cloud::Actor::server()).data; }
    bool exists(const QString& path) { return store().get(path, cloud::Actor::server()).exists; }

    // Creates an account through the real auth channel and signs it out again.
    QString createAccount(const QString& email, const QString& password = "secret123", bool staySignedIn = false)
    {
        const auto created = run(CloudAuth::instance().createUserWithEmailAndPassword(email, password));
        EXPECT_TRUE(created.ok()) << created.code().toStdString();
        if (!created.ok()) return {};
        if (!staySignedIn) EXPECT_TRUE(run(CloudAuth::instance().signOut()).ok());
        return created.value->uid;
    }

    static QVariantMap activeAdmin(const QString& uid, const QString& email)
    {
        return QVariantMap{{"email", email},
                           {"role", "admin"},
                           {"companyId", uid},
                           {"isActive", true},
                           {"isNewRegistration", false},
                           {"companyName", "Acme Depo"},
                           {"createdAt", "2026-01-01T09:00:00.000"}};
    }

    // The six digits of the latest mail to the address, or "".
    QString latestCode(const QString& to)
    {
        const auto mails = cloud().outbox().list();
        for (auto it = mails.crbegin(); it != mails.crend(); ++it) {
            if (it->to.compare(to, Qt::CaseInsensitive) != 0) continue;
            const auto m = QRegularExpression("(\\d{6})").match(it->body);
            return m.hasMatch() ? m.captured(1) : QString();
        }
        return {};
    }
    int mailsTo(const QString& to)
    {
        int n = 0;
        for (const auto& m : cloud().outbox().list()) n += m.to.compare(to, Qt::CaseInsensitive) == 0;
        return n;
    }

    bool logMentions(const QString& text) const
    {
        for (const QString& line : log_)
            if (line.contains(text)) return true;
        return false;
    }

    std::unique_ptr<testing_support::CloudHarness> harness_;
    std::unique_ptr<PluginRegistrar> urlRegistrar_;
    std::shared_ptr<cloud::LocalCloud> cloud_;
    std::unique_ptr<testing_support::CapturedLog> appLog_;
    QStringList log_; // the developer log's lines
    QString savedVersion_;
};

// A screen of the sign-in road on the fixture's cloud, shown as the first
// page of a navigator as the app shows it, with the session model it fills.
class FramePageTest : public FrameCloudTest {
protected:
    void SetUp() override
    {
        FrameCloudTest::SetUp();
        session_ = std::make_unique<SessionModel>();
    }
    void TearDown() override
    {
        delete navigator_;
        navigator_ = nullptr;
        FrameCloudTest::TearDown();
    }

    // Replaces the navigator of an earlier page.
    void showAsFirstPage(QWidget* page, const QSize& size)
    {
        delete navigator_;
        navigator_ = new Navigator(page);
        navigator_->resize(size);
        navigator_->show();
    }

    // Signs in on the sign-in card with "remember me" ticked, as a user does,
    // and gives the shell once it is on top (null when none came).
    template <typename Shell, typename Card> Shell* signInOnCard(Card* card, const QString& email)
    {
        card->emailInput()->setText(email);
        card->passwordInput()->setText(QStringLiteral("secret123"));
        card->rememberMeBox()->setChecked(true);
        card->submitButton()->click();
        waitUntil([&] { return qobject_cast<Shell*>(navigator_->topPage()) != nullptr; }, 15000);
        navigator_->finishTransition();
        return qobject_cast<Shell*>(navigator_->topPage());
    }

    std::unique_ptr<SessionModel> session_;
    Navigator* navigator_ = nullptr;
};

// The dialog of a class shown over the application, or null.
template <typename T> T* shownDialog()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<T*>(w); d && d->isVisible()) return d;
    return nullptr;
}

} // namespace frame_testing
