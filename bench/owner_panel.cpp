// The platform owner's panel and dashboard on a platform of 2,000 companies
// (an administrator and 2 staff each) and 50 registrations, through the real
// channels and the local cloud:
//
//   BM_PanelOpen:        the panel built and shown until its list is painted
//                        (the live users query's first snapshot, grouping,
//                        the company list and a paint of the window);
//   BM_SearchKeystroke:  one character typed into the search field until the
//                        filtered list is painted;
//   BM_OwnerDashboard:   the dashboard until its counts and newest companies
//                        are painted.
//
// Goals: 500 ms, 50 ms and 500 ms. The data lives in $KORVANE_BENCH_DIR
// (default /tmp/korvane_owner_panel_bench), built on the first run.

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QListView>
#include <QLoggingCategory>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

#include "admin/owner/owner_dashboard.h"
#include "admin/owner/super_admin_panel.h"
#include "app/core/cloud_app.h"
#include "app/session/provided_models.h"
#include "app/session/session_model.h"
#include "app/widgets/search_field.h"
#include "bench_support.h"
#include "support/cloud_harness.h"

namespace {

// These two counts take effect only when the store is seeded. After a change, a data folder built
// with the old numbers still holds the old platform, and BM_PanelOpen skips with an error because
// its row count no longer equals kCompanies.
constexpr int kCompanies = 2000;
constexpr int kRegistrations = 50;
const QString kOwner = QStringLiteral("benchOwnerUid");
const QString kOwnerEmail = QStringLiteral("owner@bench.test");

QString dataFolder() { return bench::dataFolder(QStringLiteral("/tmp/korvane_owner_panel_bench")); }

// The local cloud and the signed-in session that the three benchmarks share. Members are destroyed
// in reverse order, so the session goes before the harness.
struct Platform {
    std::unique_ptr<testing_support::CloudHarness> harness;
    SessionModel session;

    Platform()
    {
        QDir().mkpath(dataFolder());
        qputenv("KORVANE_DEVICE_DIR", (dataFolder() + "/device").toUtf8());
        harness = std::make_unique<testing_support::CloudHarness>(dataFolder() + "/device", dataFolder() + "/cloud");
        if (!harness->initializeDefaultApp().ok) qFatal("the local cloud did not start");
        cloud::DocumentStore& store = harness->state()->cloudFor(CloudApp::kDefaultApp)->store();
        // The owner's record is the last one set below, so finding it means an earlier run got
        // through the seeding. If it is missing, everything is written again under the same fixed
        // ids, which replaces documents instead of doubling them. A full seeding is 2000 * 3 + 50
        // + 1 = 6051 user documents.
        if (!store.get("users/" + kOwner, cloud::Actor::server()).exists) {
            bench::BatchWriter writer(store);
            for (int c = 0; c < kCompanies; ++c) {
                const QString id = QStringLiteral("company%1").arg(c);
                // The values derive from c, so companies differ from one another. Every seventh
                // company is inactive (0, 7, 14 and so on, 286 of 2000), and the creation times
                // spread over about 347 days from 1 January 2025, 09:00.
                writer.set("users/" + id, {{"email", QStringLiteral("admin%1@firma.test").arg(c)},
                                           {"role", "admin"},
                                           {"companyId", id},
                                           {"companyName", QStringLiteral("Şirket %1").arg(bench::mix(c) % 100000)},
                                           {"isActive", c % 7 != 0},
                                           {"isNewRegistration", false},
                                           {"createdAt", QDateTime(QDate(2025, 1, 1), QTime(9, 0))
                                                             .addSecs(qint64(bench::mix(c) % 30000000))
                                                             .toString("yyyy-MM-ddTHH:mm:ss.zzz")}});
                // Staff belong to a company only through companyId; they carry no companyName of
                // their own.
                for (int s = 0; s < 2; ++s)
                    writer.set(QStringLiteral("users/%1-s%2").arg(id).arg(s),
                               {{"email", QStringLiteral("personel%1.%2@firma.test").arg(c).arg(s)},
                                {"role", "staff"},
                                {"companyId", id},
                                {"isActive", true}});
            }
            // Registrations are administrators too, told apart by isNewRegistration. The row check
            // in BM_PanelOpen expects exactly kCompanies rows, so these 50 must stay out of the
            // company list.
            for (int r = 0; r < kRegistrations; ++r)
                writer.set(QStringLiteral("users/reg%1").arg(r), {{"email", QStringLiteral("yeni%1@kayit.test").arg(r)},
                                                                  {"role", "admin"},
                                                                  {"companyId", QStringLiteral("reg%1").arg(r)},
                                                                  {"isActive", true},
                                                                  {"isNewRegistration", true}});
            writer.set("users/" + kOwner, {{"email", kOwnerEmail}, {"role", "superadmin"}, {"isActive", true}});
            writer.flush();
        }
        // Outside the seeding branch because a run that finds its data in place still has to sign
        // in. The cloud's caller and the session's profile must name the same owner.
        harness->state()->setCurrentUser(CloudApp::kDefaultApp, cloud::Caller{kOwner, kOwnerEmail});
        UserRecord owner;
        owner.uid = kOwner;
        owner.email = kOwnerEmail;
        owner.role = "superadmin";
        owner.companyId = kOwner;
        session.setProfile(owner);
    }
};

// Released in main while the application object still exists: the cloud's
// shut-down pumps its event loop.
std::unique_ptr<Platform> thePlatform;

// Built on first use, which may include the seeding, so each benchmark calls this before its timed
// loop.
Platform& platform()
{
    if (!thePlatform) thePlatform = std::make_unique<Platform>();
    return *thePlatform;
}

// Shows one screen in a top-level window of fixed size, so each run paints the same area. The
// layout makes the window the parent of the screen, which is therefore deleted with it: pass a
// widget created with new and don't delete it elsewhere.
struct Window {
    QWidget window;
    explicit Window(QWidget* screen)
    {
        // Provided before the screen joins the window, so the session is already there when the
        // screen gets its parent and is shown.
        provideSessionModel(&window, &platform().session);
        auto* column = new QVBoxLayout(&window);
        column->addWidget(screen);
        window.resize(1100, 800);
        window.show();
    }
};

void BM_PanelOpen(benchmark::State& state)
{
    platform();
    for (auto _ : state) {
        auto* panel = new SuperAdminPanel;
        Window w(panel);
        testing_support::waitUntil([&] { return panel->isLoaded(); }, 60000);
        w.window.repaint();
        // The check is kept out of the measured time. It also catches a list that is still
        // incomplete when the wait above runs out.
        state.PauseTiming();
        if (panel->companyModel()->rowCount() != kCompanies) state.SkipWithError("not every company is listed");
        state.ResumeTiming();
    }
}
// Wall-clock time is reported because the benchmark spends part of each iteration waiting, which
// CPU time would not show.
BENCHMARK(BM_PanelOpen)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_SearchKeystroke(benchmark::State& state)
{
    platform();
    // One panel serves all keystrokes, and it is loaded before the loop so that only the filtering
    // and painting are timed.
    auto* panel = new SuperAdminPanel;
    Window w(panel);
    testing_support::waitUntil([&] { return panel->isLoaded(); }, 60000);
    // Grows the text to "personel1.", which occurs in the seeded addresses of company 1's staff,
    // then shortens it and clears it. The 26 iterations are two passes over the 13 texts: i = 13
    // gives index 0, "p", again, starting from the empty field.
    const QStringList texts{"p",        "pe",        "per",        "pers",      "perso",    "person", "persone",
                            "personel", "personel1", "personel1.", "personel1", "personel", ""};
    int i = 0;
    for (auto _ : state) {
        panel->searchField()->input()->setText(texts.at(i++ % texts.size()));
        // repaint() paints at once, where update() would only queue the paint for the event loop,
        // outside this iteration.
        w.window.repaint();
    }
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond)->Iterations(26)->UseRealTime();

void BM_OwnerDashboard(benchmark::State& state)
{
    platform();
    for (auto _ : state) {
        auto* dashboard = new PlatformOwnerDashboard;
        Window w(dashboard);
        testing_support::waitUntil([&] { return dashboard->isLoaded(); }, 60000);
        w.window.repaint();
    }
}
BENCHMARK(BM_OwnerDashboard)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // Each window is local to its benchmark function, so no screen still uses the session when the
    // platform is released.
    return bench::runOffscreen(argc, argv, [] { thePlatform.reset(); });
}
