#pragma once
// The scan fixture with a connection the test switches: the connectivity
// plug-in on a manual source, and a controller started with the session's
// model (so its offline queue follows the profile), the replay of queued
// scans wired as the shell wires it, and the connection followed.

#include <QStringList>

#include "app/scanning/scan_handler.h"
#include "app/scanning/transaction_poster.h"
#include "engine/plugin_registrar.h"
#include "manual_connectivity_source.h"
#include "scan_fixture.h"

namespace scan_testing {

class OfflineTest : public ScanTest {
protected:
    void SetUp() override
    {
        ScanTest::SetUp();
        registrar =
            std::make_unique<PluginRegistrar>("connectivity", &harness.messengers().hostEnd(), nullptr, nullptr);
        auto owned = std::make_unique<ManualConnectivitySource>(QStringList{QStringLiteral("wifi")});
        source = owned.get();
        registerConnectivityPluginWithSource(registrar.get(), std::move(owned));
        restartController();
    }
    void TearDown() override
    {
        controller.reset();
        ScanTest::TearDown();
        registrar.reset();
    }

    // A new controller wired as the shell wires it, not started.
    void makeController()
    {
        controller = std::make_unique<InventoryController>();
        controller->replayQueuedScan = [this](QueuedTransaction entry) {
            ++replays;
            return syncQueuedTransaction(std::move(entry));
        };
        controller->onMessage = [this](const QString& text, std::optional<QColor> color, int ms) {
            messages.append({text, color, ms});
        };
    }
    // A new controller, as a new shell makes one, started with the session.
    // With follow false the connection is not followed yet (the test starts
    // it); otherwise this waits until the start-up pass has been decided.
    void restartController(bool follow = true)
    {
        makeController();
        controller->startController(&session);
        if (!follow) return;
        followConnection();
        ASSERT_TRUE(waitUntil([&] { return controller->startupSyncDecided(); }));
    }
    void followConnection()
    {
        controller->startConnectivitySync([] {});
    }

    // The account and its profile, in the order a new sign-in gives them.
    void signInAs(const UserRecord& user)
    {
        ASSERT_TRUE(run(CloudAuth::instance().signInWithEmailAndPassword(user.email, "secret123")).ok());
        controller->currentUser = CloudAuth::instance().currentUser();
        session.setProfile(user);
    }

    void goOffline()
    {
        source->set({QStringLiteral("none")});
        ASSERT_TRUE(waitUntil([&] { return !controller->isOnline(); }));
    }
    void goOnline()
    {
        source->set({QStringLiteral("wifi")});
        ASSERT_TRUE(waitUntil([&] { return controller->isOnline(); }));
    }

    // A running process of the type, as the start form leaves it.
    void runProcess(const QString& type, const QString& document)
    {
        controller->processType = type;
        controller->activeDocument = document;
        controller->showStartForm = false;
    }

    // A typed scan through the scan road, past its interval.
    void scan(const QString& code)
    {
        controller->lastScanAt = InventoryController::Clock::now() - std::chrono::seconds(1);
        const auto done = run(onBarcodeScanned(controller.get(), code, &screen));
        ASSERT_TRUE(done.ok()) << done.code().toStdString();
    }
    // Until the scan's save has finished and its guard key is gone.
    void settle()
    {
        ASSERT_TRUE(waitUntil([&] { return controller->inFlightScanKeys.isEmpty(); }));
        pumpFor(20);
    }

    QList<QueuedTransaction> queued() { return *run(controller->offlineQueue->readQueue()).value; }
    // The log entries of the company written by replays.
    int syncLogs(const QString& queueId = QString())
    {
        int n = 0;
        for (const cloud::Document& d : all("logs"))
            n += d.data.value("islem").toString() == "Barkod Okutma (Çevrimdışı Sync)"
                 && (queueId.isEmpty() || d.id == "offline-" + queueId);
        return n;
    }

    std::unique_ptr<PluginRegistrar> registrar;
    ManualConnectivitySource* source = nullptr;
    int replays = 0;
};

} // namespace scan_testing
