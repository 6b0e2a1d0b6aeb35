// Where the splash sends the user, against the real local cloud: kept signed
// in or not, profile missing, inactive, unconfirmed, staff without an
// administrator, optional and compulsory updates, and an offline start.

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>

#include "core/preferences.h"
#include "frame/account/auth_screen.h"
#include "frame/shell/main_shell.h"
#include "frame/startup/splash_screen.h"
#include "frame/update/update_available_dialog.h"
#include "frame/update/version_control.h"
#include "support/frame_fixture.h"

using namespace frame_testing;

namespace {

// Shows the splash as the first page and reports which page takes its place and how long that
// took. Accounts, stored settings and cloud documents have to be ready before start(), since the
// splash begins deciding as soon as it is shown.
class SplashTest : public FramePageTest {
protected:
    // The clock starts before the splash is constructed, so the measured time covers its whole
    // life.
    void start()
    {
        timer_.start();
        splash_ = new SplashScreen(session_.get());
        showAsFirstPage(splash_, QSize(1000, 700));
    }
    // The page that replaced the splash, with the time it took.
    QWidget* next(int timeoutMs = 15000)
    {
        // The splash counts as left when it has been deleted or is no longer on top. On a timeout
        // neither holds and the result is null. The time is read before the transition is
        // finished, so the page animation is not part of it.
        waitUntil([&] { return splash_.isNull() || navigator_->topPage() != splash_.data(); }, timeoutMs);
        elapsed_ = timer_.elapsed();
        navigator_->finishTransition();
        return navigator_->topPage() == splash_.data() ? nullptr : navigator_->topPage();
    }
    // Creates an account and, if a document is given, its profile; nullopt leaves the account
    // without one. With keep false the stored setting is left as it was, not cleared, so a caller
    // that needs it off has to remove it first.
    QString signedInAccount(const QString& email, const std::optional<QVariantMap>& doc, bool keep = true)
    {
        const QString uid = createAccount(email, "secret123", /*staySignedIn=*/true);
        if (doc) {
            QVariantMap d = *doc;
            d["email"] = email;
            // Without a company of its own the profile belongs to the company named by the
            // account's uid.
            if (!d.contains("companyId")) d["companyId"] = uid;
            seed("users/" + uid, d);
        }
        if (keep) Preferences().setBool("keep_me_logged_in", true);
        return uid;
    }

    // Becomes null by itself if the splash is deleted, which next() relies on.
    QPointer<SplashScreen> splash_;
    QElapsedTimer timer_;
    qint64 elapsed_ = 0;
};

TEST_F(SplashTest, NobodySignedInGoesToTheSignInScreenAfterTheMinimumTime)
{
    start();
    // Checks that the splash has begun to appear before waiting for it to leave.
    ASSERT_TRUE(waitUntil([&] { return splash_->opacity() > 0; }));
    QWidget* page = next();
    ASSERT_NE(page, nullptr);
    EXPECT_NE(qobject_cast<AuthScreen*>(page), nullptr);
    EXPECT_GE(elapsed_, SplashScreen::kMinimumMs);
    EXPECT_TRUE(logMentions("Açılış sesi hatası: ")); // no sound device plug-in here
}

TEST_F(SplashTest, RoutesBySignInAndProfile)
{
    struct Case {
        const char* name;
        std::optional<QVariantMap> doc;
        bool keep;
        const char* page; // "auth", "shell", "pending"
        bool staysSignedIn;
    };
    const QVariantMap admin{
        {"role", "admin"}, {"isActive", true}, {"companyName", "Acme Depo"}, {"emailVerified", true}};
    // The variants change one field of a working profile, so a different page can be put down to
    // that field.
    QVariantMap inactive = admin;
    inactive["isActive"] = false;
    QVariantMap unconfirmed = admin;
    unconfirmed["emailVerified"] = false;
    QVariantMap noFlag = admin;
    noFlag.remove("emailVerified");
    QVariantMap broken = admin;
    // A text where a boolean belongs makes the profile unreadable: the user is sent to the sign-in
    // screen but, unlike the unconfirmed one, is not signed out.
    broken["isActive"] = "yes";
    const Case cases[] = {
        {"kept, active administrator", admin, true, "shell", true},
        {"not kept", admin, false, "auth", false},
        {"inactive", inactive, true, "pending", true},
        {"unconfirmed address", unconfirmed, true, "auth", false},
        {"flag missing counts as confirmed", noFlag, true, "shell", true},
        {"profile of the wrong shape", broken, true, "auth", true},
        {"profile missing", std::nullopt, true, "pending", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The setting survives from the previous case and would turn "not kept" into "kept".
        Preferences().remove("keep_me_logged_in");
        session_->resetSession();
        const QString uid = signedInAccount(QString("user%1@example.com").arg(n++), c.doc, c.keep);
        start();
        QWidget* page = next();
        ASSERT_NE(page, nullptr);
        const QString expected = c.page;
        if (expected == "auth") EXPECT_NE(qobject_cast<AuthScreen*>(page), nullptr);
        if (expected == "shell") EXPECT_NE(qobject_cast<MainShell*>(page), nullptr);
        if (expected == "pending") EXPECT_EQ(page->objectName(), "PendingApprovalScreen");
        // The page alone does not decide this: the sign-in screen is reached both with and without
        // a signed-in user.
        EXPECT_EQ(CloudAuth::instance().currentUser().has_value(), c.staysSignedIn);
        if (expected != "auth") {
            ASSERT_TRUE(session_->profile().has_value());
            EXPECT_EQ(session_->profile()->uid, uid);
            // Stamped in the background.
            EXPECT_TRUE(waitUntil([&] { return stored("users/" + uid).value("lastAppVersion") == "2.0.0"; }));
        }
        // For an account without a profile the splash is expected to create one, inactive and with
        // the role "pending", and to use the same company name in the session.
        if (!c.doc) {
            const QVariantMap doc = stored("users/" + uid);
            EXPECT_EQ(doc.value("role"), "pending");
            EXPECT_EQ(doc.value("isActive"), QVariant(false));
            EXPECT_EQ(doc.value("companyName"), "Yeni Şirket");
            EXPECT_EQ(session_->companyName(), "Yeni Şirket");
        }
        if (expected == "shell") EXPECT_EQ(session_->companyName(), "Acme Depo");
        // Removes the old pages and clears the pointer, so that the next pass starts with a fresh
        // first page; signing out then keeps this account from carrying over.
        delete navigator_;
        navigator_ = nullptr;
        run(CloudAuth::instance().signOut());
    }
}

TEST_F(SplashTest, StaffTakeTheCompanyNameFromTheirAdministrator)
{
    // A company with an administrator, and one without.
    seed("users/boss", {{"email", "boss@example.com"},
                        {"role", "admin"},
                        {"companyId", "companyA"},
                        {"companyName", "Anadolu Depo"},
                        {"isActive", true}});
    // companyA has an administrator and takes the name "Anadolu Depo" from that profile. companyB
    // has none, and falls back to "KORVANE" instead of the staff member's own "Own Name".
    for (const QString& company : {QString("companyA"), QString("companyB")}) {
        SCOPED_TRACE(company.toStdString());
        session_->resetSession();
        signedInAccount(
            "staff-" + company + "@example.com",
            QVariantMap{{"role", "Staff"}, {"companyId", company}, {"isActive", true}, {"companyName", "Own Name"}});
        start();
        QWidget* page = next();
        EXPECT_NE(qobject_cast<MainShell*>(page), nullptr);
        EXPECT_EQ(session_->companyName(), company == "companyA" ? "Anadolu Depo" : "KORVANE");
        delete navigator_;
        navigator_ = nullptr;
        run(CloudAuth::instance().signOut());
    }
}

TEST_F(SplashTest, AnOptionalUpdateIsOfferedAndLaterGoesOn)
{
    // The program stamps itself as 2.0.0, so 2.0.1 is newer; with no min_version set, the update
    // may be put off.
    seed("app_config/version_control", {{"latest_version", "2.0.1"}, {"update_message_tr", "Yeni sürüm hazır"}});
    signedInAccount("owner@example.com", QVariantMap{{"role", "admin"}, {"isActive", true}});
    start();
    ASSERT_TRUE(waitUntil([&] { return splash_->updateDialog() != nullptr; }));
    UpdateAvailableDialog* dialog = splash_->updateDialog();
    EXPECT_FALSE(dialog->updateRequired());
    ASSERT_NE(dialog->laterButton(), nullptr);
    dialog->laterButton()->click();
    EXPECT_NE(qobject_cast<MainShell*>(next()), nullptr);
}

TEST_F(SplashTest, ACompulsoryUpdateBlocksTheShell)
{
    // The minimum, 2.1.0, is above the running 2.0.0, which makes the update compulsory.
    seed("app_config/version_control", {{"latest_version", "2.1.0"}, {"min_version", "2.1.0"}});
    signedInAccount("owner@example.com", QVariantMap{{"role", "admin"}, {"isActive", true}});
    start();
    ASSERT_TRUE(waitUntil([&] { return splash_->updateDialog() != nullptr; }));
    UpdateAvailableDialog* dialog = splash_->updateDialog();
    EXPECT_TRUE(dialog->updateRequired());
    // Tries the ways out one after another: rejecting, closing, and pressing the download button.
    // None may let the user past the dialog.
    dialog->reject();
    dialog->close();
    dialog->downloadButton()->click();
    // Waits 800 ms beyond the minimum time, when an unblocked splash would be expected to move on;
    // null means that it is still the top page.
    EXPECT_EQ(next(SplashScreen::kMinimumMs + 800), nullptr); // the splash stays
    EXPECT_TRUE(dialog->isVisible());
}

// Signs in while the cloud works, takes the cloud away, and starts again on the same device
// folder. The start must end at the sign-in screen in time, although the user was kept signed in.
TEST_F(SplashTest, AnOfflineStartDoesNotHang)
{
    // Folders that outlive the harness, as on a real device.
    QTemporaryDir dir;
    const QString device = dir.path() + "/device";
    const QString cloudFolder = dir.path() + "/cloud";
    harness_ = std::make_unique<testing_support::CloudHarness>(device, cloudFolder);
    qputenv("KORVANE_DEVICE_DIR", device.toUtf8());
    ASSERT_TRUE(harness_->initializeDefaultApp().ok);
    signedInAccount("owner@example.com", QVariantMap{{"role", "admin"}, {"isActive", true}});

    // The cloud becomes unreachable: its folder is replaced by a file.
    cloud_.reset();
    harness_.reset();
    ASSERT_TRUE(QDir(cloudFolder).removeRecursively());
    // A file with the folder's name also prevents the folder from simply being created again by
    // the next harness.
    QFile blocker(cloudFolder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Uses the same device folder, so the account and the setting stored before are found again
    // while the cloud is not.
    harness_ = std::make_unique<testing_support::CloudHarness>(device, cloudFolder);
    harness_->initializeDefaultApp();

    start();
    QWidget* page = next(5000);
    EXPECT_NE(qobject_cast<AuthScreen*>(page), nullptr);
    // The limit matters as much as the page: a start that waited for the cloud without end would
    // fail here.
    EXPECT_LT(elapsed_, 5000);
}

} // namespace
