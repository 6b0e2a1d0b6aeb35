/*
 * Runs InventoryController against a local cloud and checks what its users see: fields, messages,
 * the product index and the changed signal. Server writes pass through the product stream into the
 * index, where a scanned code is looked up; some tests skip the stream and hand snapshots or
 * errors to the controller directly. Because stream results arrive through the event loop, such
 * tests change something, wait for the effect and then compare. The fixture records messages and
 * log lines, and the controller is destroyed before the cloud it listens to.
 */
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "app/core/app_context.h"
#include "app/core/cloud_database.h"
#include "app/core/preferences.h"
#include "app/core/status_colors.h"
#include "app/core/translations.h"
#include "app/session/session_model.h"
#include "app/widgets/app_theme.h"
#include "cloud/document_store.h"
#include "engine/plugin_registrar.h"
#include "plugins/connectivity_plugin.h"
#include "session/inventory_controller.h"
#include "session/provided_models.h"
#include "support/captured_log.h"
#include "support/company_fixture.h"
#include "support/counting_scanner.h"
#include "support/manual_connectivity_source.h"
#include "widgets/line_edit_binding.h"

using namespace testing_support;

namespace {

struct Message {
    QString text;
    std::optional<QColor> color;
    int durationMs;
};

// uid is the company's id, here the administrator's own uid, and decides whether the product
// stream brings the document. stok is a QVariant so that a test can store a real or a string in
// place of a whole number.
QVariantMap productDoc(const QString& uid, const QString& kod, const QVariant& stok = qint64(0))
{
    return {{"kod", kod}, {"ad", "Ürün " + kod}, {"kat", "Genel"}, {"uid", uid}, {"stok", stok}};
}

// "-" stands for no product, so a hit and a miss are checked by the same string comparison.
QString idOf(const ProductRef& p) { return p ? p->id : QStringLiteral("-"); }

// An administrator signed in on a fresh local cloud, with a controller.
class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("KORVANE_DEVICE_DIR", harness.deviceFolder().toUtf8());
        ASSERT_TRUE(harness.initializeDefaultApp().ok);
        admin = signUpMember(harness, "yonetici@firma.test", "admin");
        session.setProfile(admin);
        appLog = std::make_unique<CapturedLog>("korvane.app", [this](const QString& line) { log << line; });
        controller = std::make_unique<InventoryController>();
        controller->onMessage = [this](const QString& text, std::optional<QColor> color, int ms) {
            messages.append({text, color, ms});
        };
    }
    void TearDown() override
    {
        controller.reset(); // its listeners go before the cloud
        // log is declared after appLog and would be destroyed before it, so the capture has to end
        // here, while its callback can still append.
        appLog.reset();
    }
    void waitLoaded()
    {
        ASSERT_TRUE(waitUntil([&] { return controller->productsLoaded(); }));
    }
    // Waits until the index answers the code with the id ("-" for none).
    bool waitFound(const QString& code, const QString& id)
    {
        // An unknown code answers "-" at once, so waiting for "-" tells something only when the
        // code was found before.
        return waitUntil([&] { return idOf(controller->findProductByBarcode(code)) == id; }, 5000);
    }
    int logged(const QString& start) const
    {
        // Escaped and anchored: the text is matched literally and only at the beginning of a line.
        return int(log.filter(QRegularExpression("^" + QRegularExpression::escape(start))).size());
    }

    CloudHarness harness;
    UserRecord admin;
    SessionModel session;
    std::unique_ptr<InventoryController> controller;
    QList<Message> messages;
    std::unique_ptr<CapturedLog> appLog;
    QStringList log; // the developer log's lines
};

TEST_F(ControllerTest, StartedControllerShowsTheStartFormWithDefaultsAndStoredScanSettings)
{
    // Written before the start, which has to take them over: the checks below follow
    // startController without waiting.
    Preferences prefs;
    prefs.setBool("ses_efekti", false);
    prefs.setInt("debounce_ms", 500);
    prefs.setString("daily_report_time", "07:30");
    QSignalSpy changed(controller.get(), &InventoryController::changed);
    controller->startController();

    EXPECT_TRUE(controller->showStartForm);
    EXPECT_EQ(controller->processType, "type_count");
    EXPECT_EQ(controller->processTypeLabel, "type_count");
    EXPECT_EQ(controller->activeWarehouse, "MERKEZ");
    EXPECT_EQ(controller->warehouseInput->text(), "MERKEZ");
    EXPECT_TRUE(controller->activeDocument.isEmpty());
    EXPECT_TRUE(controller->scanInput->text().isEmpty());
    ASSERT_TRUE(controller->currentUser);
    EXPECT_EQ(controller->currentUser->uid, admin.uid);
    // Stored settings are taken, the others keep their defaults.
    EXPECT_FALSE(controller->soundOn);
    EXPECT_EQ(controller->debounceMs, 500);
    EXPECT_EQ(controller->dailyReportTime, "07:30");
    EXPECT_TRUE(controller->blockDuplicates);
    EXPECT_FALSE(controller->qrSupport);
    EXPECT_FALSE(controller->dailyReportOn);
    EXPECT_GE(changed.count(), 1);
}

TEST_F(ControllerTest, FocusingTheBarcodeFieldStopsTheCamera)
{
    controller->startController();
    int stops = 0;
    controller->scannerController = std::make_unique<CountingScanner>(&stops);
    controller->scannerActive = true;
    controller->torchOn = true;
    // Spied on from here, so the notification of startController is not counted; stopping the
    // camera must send exactly one.
    QSignalSpy changed(controller.get(), &InventoryController::changed);

    QWidget screen;
    auto* field = new QLineEdit(&screen);
    auto* other = new QLineEdit(&screen);
    bindLineEdit(field, controller->scanInput, controller->scanFocus);
    screen.show();
    // Puts the focus elsewhere first, so that the request below is a real change of focus.
    other->setFocus();
    controller->scanFocus->requestFocus(); // the scan road gives the field the focus back
    ASSERT_TRUE(waitUntil([&] { return !controller->scannerActive; }));
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(controller->torchOn);
    EXPECT_EQ(changed.count(), 1);

    // Typing goes into the controller's field; clearing it clears the widget.
    QTest::keyClicks(field, "8690001");
    EXPECT_EQ(controller->scanInput->text(), "8690001");
    controller->scanInput->clear();
    EXPECT_TRUE(field->text().isEmpty());

    // Focus without a running camera changes nothing.
    other->setFocus();
    // scannerActive is false by now, so the same focus change must not stop the scanner a second
    // time.
    field->setFocus();
    EXPECT_EQ(stops, 1);
}

TEST_F(ControllerTest, MessagesWithoutTheShellAreDropped)
{
    // Calling an empty std::function throws std::bad_function_call, so the controller has to test
    // it before each use.
    controller->onMessage = {};
    controller->showMessage("nobody listens", StatusColors::error(), 4000); // no failure
    controller->onProductStreamError(CloudException("cloud_firestore", "unavailable", "down"));
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(ControllerTest, IndexFollowsTheCompanysProducts)
{
    serverSet(harness, "urunler/p1234", productDoc(admin.uid, "1234"));
    serverSet(harness, "urunler/p123456", productDoc(admin.uid, "123456"));
    serverSet(harness, "urunler/pABCD12", productDoc(admin.uid, "ABCD12"));
    serverSet(harness, "urunler/foreign", productDoc("anotherCompany", "555555")); // not this company's
    controller->startController();
    controller->startProductStream(&session);
    waitLoaded();

    EXPECT_EQ(controller->productIndex().size(), 3);
    // The longest stored code that begins the scan wins: 12345678 begins with both 1234 and 123456
    // and finds p123456. A scan shorter than the stored codes, such as 123, finds nothing.
    const struct {
        const char* scan;
        const char* id;
    } first[] = {{"1234", "p1234"}, {"12345678", "p123456"}, {"ABCD1299", "pABCD12"}, {"555555", "-"}, {"123", "-"}};
    for (const auto& c : first) EXPECT_EQ(idOf(controller->findProductByBarcode(c.scan)), c.id) << c.scan;
    EXPECT_EQ(idOf(controller->findProductById("pABCD12")), "pABCD12");

    // Adds, edits and deletes by the administrator, through the app's client.
    CloudDatabase db = CloudDatabase::instance();
    ASSERT_TRUE(run(db.collection("urunler").doc("pNew").set(productDoc(admin.uid, "ABCD"))).ok());
    // update replaces just these two members. The product keeps its id but changes its code, so
    // 123456 must leave the index when XYZ9 enters it.
    ASSERT_TRUE(run(db.collection("urunler").doc("p123456").update({{"kod", "XYZ9"}, {"stok", 5.75}})).ok());
    ASSERT_TRUE(run(db.collection("urunler").doc("pABCD12").remove()).ok());

    // The two waits cover the three writes: ABCD12 answers pNew only when ABCD has been added and
    // pABCD12 removed.
    ASSERT_TRUE(waitFound("XYZ9", "p123456"));
    ASSERT_TRUE(waitFound("ABCD12", "pNew")); // ABCD12 is gone; ABCD begins the scan
    // With 123456 gone, its scans fall back to the shorter 1234; in the same way ABCD1299 now
    // falls back to ABCD.
    const struct {
        const char* scan;
        const char* id;
    } after[] = {
        {"ABCD", "pNew"}, {"ABCD1299", "pNew"}, {"12345678", "p1234"}, {"123456", "p1234"}, {"XYZ9", "p123456"}};
    for (const auto& c : after) EXPECT_EQ(idOf(controller->findProductByBarcode(c.scan)), c.id) << c.scan;
    EXPECT_EQ(controller->findProductById("p123456")->stok, 5); // a real number, truncated
    EXPECT_EQ(idOf(controller->findProductById("pABCD12")), "-");
    // One product was added, one removed and one changed in place: 3 + 1 - 1 = 3.
    EXPECT_EQ(controller->productIndex().size(), 3);
}

TEST_F(ControllerTest, BadDocumentsAreSkippedAndTheRestIsLoaded)
{
    serverSet(harness, "urunler/good1", productDoc(admin.uid, "1111", qint64(3)));
    serverSet(harness, "urunler/badStock", productDoc(admin.uid, "2222", "many"));
    serverSet(harness, "urunler/badCode", {{"kod", qint64(3333)}, {"uid", admin.uid}});
    serverSet(harness, "urunler/good2", productDoc(admin.uid, "4444", 2.5));
    controller->startController();

    // The index is filled by the time the first snapshot says it is loaded.
    int sizeWhenLoaded = -1;
    // Keeps the size at the first notification that finds productsLoaded true; the test for a
    // negative value shields it from later ones.
    QObject::connect(controller.get(), &InventoryController::changed, [&] {
        if (controller->productsLoaded() && sizeWhenLoaded < 0) sizeWhenLoaded = controller->productIndex().size();
    });
    controller->startProductStream(&session);
    EXPECT_FALSE(controller->productsLoaded());
    waitLoaded();
    EXPECT_EQ(sizeWhenLoaded, 2);
    EXPECT_EQ(idOf(controller->findProductByBarcode("1111")), "good1");
    EXPECT_EQ(controller->findProductByBarcode("4444")->stok, 2);
    EXPECT_EQ(idOf(controller->findProductByBarcode("2222")), "-");
    EXPECT_EQ(logged("Error processing products: badStock"), 1);
    EXPECT_EQ(logged("Error processing products: badCode"), 1);

    // A later change that makes a product unreadable keeps its last form;
    // the good changes of the same snapshot still apply.
    const QList<cloud::Write> writes{
        {cloud::WriteKind::Update, "urunler/good1", {{"stok", QVariantMap{{"x", 1}}}}, false},
        {cloud::WriteKind::Set, "urunler/good3", productDoc(admin.uid, "5555"), false}};
    serverStore(harness).commit(writes, cloud::Actor::server());
    // good3 comes from the same commit as the unreadable good1, so once it is found the stok of 3
    // below is a kept value and not one still waiting to be replaced.
    ASSERT_TRUE(waitFound("5555", "good3"));
    EXPECT_EQ(controller->findProductByBarcode("1111")->stok, 3);
    EXPECT_EQ(logged("Error processing products: good1"), 1);
}

TEST_F(ControllerTest, ALargeFirstSnapshotIsIndexedOffTheUiThreadAndChangesMeanwhileFollowIt)
{
    // Enough documents to pass the threshold for building on another thread. The count must also
    // stay above 2400, because C2400 is looked up at the end.
    const int count = InventoryController::kBuildOffThreadFrom + 500;
    QuerySnapshot first;
    for (int i = 0; i < count; ++i) {
        const QString id = QString("p%1").arg(i);
        first.docs.append(
            DocumentSnapshot{id, "urunler/" + id, true, productDoc(admin.uid, QString("C%1").arg(i)), {}});
    }
    const auto changeOf = [&](DocumentChange::Type type, const QString& id, const QString& code, qint64 stock) {
        return DocumentChange{type,
                              DocumentSnapshot{id, "urunler/" + id, true, productDoc(admin.uid, code, stock), {}}};
    };
    QuerySnapshot second, third;
    second.docChanges = {changeOf(DocumentChange::Type::Modified, "p5", "C5", 7),
                         changeOf(DocumentChange::Type::Removed, "p7", "C7", 0)};
    third.docChanges = {changeOf(DocumentChange::Type::Added, "pNew", "CNEW", 1),
                        changeOf(DocumentChange::Type::Modified, "p5", "C5", 9)};

    // Three calls with no event loop turn between them: the changes arrive while the first index
    // is being built and have to wait for it. If they were dropped, p5 would still show its first
    // stock of 0 instead of 9.
    controller->applyProductSnapshot(first);
    controller->applyProductSnapshot(second);
    controller->applyProductSnapshot(third);
    EXPECT_FALSE(controller->productsLoaded()) << "the index is still being built";
    ASSERT_TRUE(waitUntil([&] { return controller->productsLoaded(); }));
    // p7 is removed and pNew added, so the size is again count.
    EXPECT_EQ(controller->productIndex().size(), count);
    EXPECT_EQ(controller->findProductById("p5")->stok, 9) << "the changes applied in their order";
    EXPECT_EQ(idOf(controller->findProductById("p7")), "-");
    EXPECT_EQ(idOf(controller->findProductByBarcode("CNEW")), "pNew");
    EXPECT_EQ(idOf(controller->findProductByBarcode("C2400")), "p2400");
}

TEST_F(ControllerTest, ListenerErrorIsFollowedByAFreshIndex)
{
    serverSet(harness, "urunler/p1", productDoc(admin.uid, "1111"));
    controller->startController();
    controller->startProductStream(&session);
    waitLoaded();

    // The account is switched off: the next change of the products is refused
    // to it and its listener ends with "permission-denied".
    serverSet(harness, "users/" + admin.uid, {{"isActive", false}}, true);
    serverSet(harness, "urunler/p2", productDoc(admin.uid, "2222"));
    ASSERT_TRUE(waitUntil([&] { return controller->productStreamErrors() == 1; }));
    EXPECT_EQ(logged("Ürün stream hatası: "), 1);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].color, StatusColors::error());
    EXPECT_EQ(messages[0].durationMs, 4000);
    EXPECT_EQ(controller->productRetryDelayMs(), 2000);

    // Switched on again while the listener is down; changes made meanwhile
    // reach the index with the new listener's first snapshot.
    serverSet(harness, "users/" + admin.uid, {{"isActive", true}}, true);
    // No listener runs at this moment, so no Removed change will report p1. It can vanish only if
    // the new first snapshot replaces the old index instead of being merged into it.
    serverRemove(harness, "urunler/p1");
    serverSet(harness, "urunler/p3", productDoc(admin.uid, "3333"));
    // waitFound allows 5 seconds, which leaves room for the 2 second retry delay.
    ASSERT_TRUE(waitFound("3333", "p3"));
    EXPECT_EQ(idOf(controller->findProductByBarcode("2222")), "p2");
    EXPECT_EQ(idOf(controller->findProductByBarcode("1111")), "-");
    EXPECT_EQ(controller->productStreamErrors(), 0);
    EXPECT_EQ(controller->productRetryDelayMs(), -1);

    // And the new listener follows later changes.
    serverSet(harness, "urunler/p4", productDoc(admin.uid, "4444"));
    EXPECT_TRUE(waitFound("4444", "p4"));
}

TEST_F(ControllerTest, ErrorMessagesAtMostEveryThirtySecondsAndGrowingRetryDelays)
{
    // A clock that moves only when the test moves it, so the 30 second rule needs no real waiting.
    InventoryController::Clock::time_point now{};
    controller->monotonicNow = [&] { return now; };
    controller->startController();

    // The errors fall at 0, 1, 2, 12, 30, 59, 60, 65 and 105 seconds. Messages come at 0, 30, 60
    // and 105: exactly 30 seconds after the last one shown is enough, 29 is not. The delay stays
    // at 2 seconds for three errors, then doubles up to 32, and the next step is held at 60
    // instead of 64.
    const struct {
        int secondsLater; // since the previous error
        bool message;
        int retrySeconds;
    } errors[] = {
        {0, true, 2},    {1, false, 2}, {1, false, 2},  {10, false, 4}, {18, true, 8},
        {29, false, 16}, {1, true, 32}, {5, false, 60}, {40, true, 60},
    };
    for (size_t i = 0; i < std::size(errors); ++i) {
        now += std::chrono::seconds(errors[i].secondsLater);
        const auto shown = messages.size();
        controller->onProductStreamError(CloudException("cloud_firestore", "unavailable", "down"));
        EXPECT_EQ(messages.size() - shown, errors[i].message ? 1 : 0) << "error " << i + 1;
        EXPECT_EQ(controller->productRetryDelayMs(), errors[i].retrySeconds * 1000) << "error " << i + 1;
    }

    // A snapshot resets the count and cancels the retry.
    controller->applyProductSnapshot(QuerySnapshot{});
    // An empty snapshot is enough: the listener's answer counts, not the documents in it.
    EXPECT_EQ(controller->productStreamErrors(), 0);
    EXPECT_EQ(controller->productRetryDelayMs(), -1);

    // Once disposed, an error schedules nothing.
    controller->disposeController();
    controller->onProductStreamError(CloudException("cloud_firestore", "unavailable", "down"));
    EXPECT_EQ(controller->productRetryDelayMs(), -1);
}

TEST_F(ControllerTest, ConnectivityChangesRefreshTheShellAndTellTheUser)
{
    PluginRegistrar registrar("connectivity", &harness.messengers().hostEnd(), nullptr, nullptr);
    auto owned = std::make_unique<ManualConnectivitySource>(QStringList{QStringLiteral("ethernet")});
    // Taken before the move: the registration owns the source afterwards, and the test keeps a
    // borrowed pointer to drive it.
    ManualConnectivitySource* source = owned.get();
    registerConnectivityPluginWithSource(&registrar, std::move(owned));

    controller->startController();
    QStringList events;
    // isOnline is read inside the callback, so the recorded texts also show that the state is
    // updated before the shell is refreshed.
    controller->startConnectivitySync(
        [&] { events << (controller->isOnline() ? "refresh online" : "refresh offline"); });
    // Time for the initial ethernet state to arrive. It must cause neither an event nor a message,
    // as the counts below show.
    pumpFor(50);

    source->set({"none"});
    ASSERT_TRUE(waitUntil([&] { return messages.size() == 1; }));
    source->set({"wifi"});
    ASSERT_TRUE(waitUntil([&] { return messages.size() == 2; }));
    source->set({"ethernet"}); // still online: the shell refreshes, nobody is told
    ASSERT_TRUE(waitUntil([&] { return events.size() == 3; }));
    // Leaves time for an unwanted third message to appear before the count is checked.
    pumpFor(30);

    EXPECT_EQ(events, (QStringList{"refresh offline", "refresh online", "refresh online"}));
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].text, translate("msg_offline_saving"));
    EXPECT_EQ(messages[0].color, StatusColors::warning());
    EXPECT_EQ(messages[0].durationMs, 3000);
    EXPECT_EQ(messages[1].text, translate("msg_online_syncing"));
    EXPECT_EQ(messages[1].color, StatusColors::success());
    EXPECT_EQ(messages[1].durationMs, 2000);

    // Disposed: changes reach nobody.
    controller->disposeController();
    source->set({"none"});
    pumpFor(50);
    EXPECT_EQ(events.size(), 3);
}

TEST_F(ControllerTest, DisposalStopsListenersAndNotifications)
{
    controller->startController();
    controller->startProductStream(&session);
    waitLoaded();
    QSignalSpy changed(controller.get(), &InventoryController::changed);
    int heard = 0;
    QObject::connect(controller.get(), &InventoryController::changed, [&] { ++heard; });
    // Leaves a retry pending, so that the disposal has one to cancel.
    controller->onProductStreamError(CloudException("cloud_firestore", "unavailable", "down"));
    ASSERT_GT(controller->productRetryDelayMs(), 0);

    controller->disposeController();
    EXPECT_TRUE(controller->isDisposed());
    EXPECT_EQ(controller->productRetryDelayMs(), -1);
    // Called by hand: after disposal notify() must no longer emit changed. heard also covers the
    // error above, which emits nothing either.
    controller->notify();
    serverSet(harness, "urunler/late", productDoc(admin.uid, "7777"));
    // The late document gets time to arrive through a listener that should be gone.
    pumpFor(100);
    EXPECT_EQ(heard, 0);
    EXPECT_EQ(idOf(controller->findProductByBarcode("7777")), "-");
    controller->disposeController(); // twice is fine
}

TEST_F(ControllerTest, ModelsAreFoundAboveAWidget)
{
    QWidget shell;
    auto* page = new QWidget(&shell);
    auto* field = new QLineEdit(page);
    EXPECT_EQ(sessionModelOf(field), nullptr);
    EXPECT_FALSE(companyIdOf(field));
    provideSessionModel(&shell, &session);
    provideInventoryController(&shell, controller.get());
    EXPECT_EQ(sessionModelOf(field), &session);
    EXPECT_EQ(inventoryControllerOf(field), controller.get());
    EXPECT_EQ(companyIdOf(field), admin.uid);

    SessionModel empty;
    provideSessionModel(page, &empty); // the nearest one counts
    EXPECT_EQ(sessionModelOf(field), &empty);
    // The search ends at the nearest model even if it has no profile; it does not go on to the
    // session of the shell.
    EXPECT_FALSE(companyIdOf(field));
}

} // namespace
