/*
 * Works the process screen the way a user does, with key presses, clicks and drags on a shown
 * window, then checks labels, rows and the server's documents. A test reaches the running view
 * through the start button, after filling the form or setting the controller and calling build.
 * From there typed codes become lines on the server, and the live list brings them back as rows.
 * Focus, list and total change through the event loop, so checks on them mostly wait with
 * waitUntil; a direct check means that the change must already be there.
 */
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/core/status_colors.h"
#include "app/widgets/elided_label.h"
#include "app/widgets/list_card.h"
#include "scanning/process_screen.h"
#include "scanning/process_start_form.h"
#include "session/records.h"
#include "support/scan_fixture.h"

using namespace scan_testing;

namespace {

class ProcessScreenTest : public ScanTest {
protected:
    // Keyboard focus counts only in an active window, so the page is shown, activated and exposed
    // before a test sends keys. Both products start at a stock of 10, the base of the stock
    // figures below.
    void SetUp() override
    {
        ScanTest::SetUp();
        seedProduct("pA", "8690001", 10);
        seedProduct("pB", "8690002", 10);
        page = std::make_unique<ProcessScreen>(controller.get(), &session);
        page->resize(480, 800);
        page->show();
        page->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    }
    void TearDown() override
    {
        // The page was given raw pointers to the fixture's controller and session, so it has to go
        // before the base class tears those down.
        page.reset();
        ScanTest::TearDown();
    }

    QLineEdit* barcode() const { return page->barcodeField()->input(); }
    // Types a code and Enter, as a barcode reader does, keeping the minimum
    // interval between scans.
    void typeScan(const QString& code)
    {
        // Waits out the rest of the interval instead of sleeping for a fixed time. A failed ASSERT
        // leaves only this helper, not the calling test. The timer has to be started before the
        // first call, since elapsed() is undefined on a timer that never ran.
        ASSERT_TRUE(waitUntil([&] { return sinceLastScan.elapsed() >= 170; }));
        QTest::keyClicks(barcode(), code);
        QTest::keyClick(barcode(), Qt::Key_Return);
        sinceLastScan.restart();
    }
    // Gives "title | subtitle" for each row from top to bottom. The cast is unchecked and relies
    // on a row's content being a ListCard.
    QStringList rowTexts() const
    {
        QStringList out;
        for (SwipeToDelete* row : page->lineRows()) {
            auto* card = static_cast<ListCard*>(row->content());
            out << card->titleLabel()->text() + " | " + card->subtitleLabel()->text();
        }
        return out;
    }
    // Compares the whole list, so a wrong order or an extra row fails as well as a wrong text.
    bool rowsAre(const QStringList& expected) const { return rowTexts() == expected; }

    std::unique_ptr<ProcessScreen> page;
    QElapsedTimer sinceLastScan;
};

TEST_F(ProcessScreenTest, TheStartFormChecksItsFieldsAndStartsTheChosenProcess)
{
    ProcessStartForm* form = page->startForm();
    EXPECT_FALSE(page->showsRunningView());
    // The scan sounds are loaded with the screen, before any scan.
    ASSERT_TRUE(waitUntil([&] { return audio.output->loaded.size() == 2; }));
    EXPECT_TRUE(audio.output->loaded.first().endsWith("sounds/sound_2.mp3"));
    EXPECT_TRUE(audio.output->loaded.last().endsWith("sounds/sound_1.mp3"));
    EXPECT_EQ(form->typeChoice()->count(), 4);
    EXPECT_EQ(form->typeChoice()->currentData().toString(), "type_count");
    EXPECT_FALSE(form->documentField()->isVisibleTo(form)); // counts are named by their day
    EXPECT_FALSE(form->targetField()->isVisibleTo(form));
    EXPECT_EQ(form->warehouseField()->text(), "MERKEZ");

    // Choosing a shipment shows the document and target fields.
    form->typeChoice()->setFocus();
    // Two steps down from the first entry, "type_count", reach "type_shipment", so this depends on
    // the order of the choices.
    QTest::keyClick(form->typeChoice(), Qt::Key_Down);
    QTest::keyClick(form->typeChoice(), Qt::Key_Down);
    ASSERT_TRUE(waitUntil([&] { return controller->processType == "type_shipment"; }));
    EXPECT_TRUE(form->documentField()->isVisibleTo(form));
    EXPECT_TRUE(form->targetField()->isVisibleTo(form));

    // Missing fields are named, and nothing starts.
    form->warehouseField()->clear();
    // The warehouse and the document number are both empty here, yet one message appears: the
    // warehouse is checked first, and the document is named only once the warehouse is filled in.
    QTest::mouseClick(form->startButton(), Qt::LeftButton);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.last().text, translate("warehouse_name_required"));
    EXPECT_EQ(messages.last().color, StatusColors::error());
    EXPECT_EQ(messages.last().durationMs, 4000);
    QTest::keyClicks(form->warehouseField(), "Depo 1");
    QTest::mouseClick(form->startButton(), Qt::LeftButton);
    EXPECT_EQ(messages.last().text, translate("doc_no_required"));
    EXPECT_FALSE(page->showsRunningView());

    QTest::keyClicks(form->documentField(), "SEV-42");
    QTest::keyClicks(form->targetField(), "Depo2");
    QTest::mouseClick(form->startButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return page->showsRunningView(); }));
    EXPECT_EQ(page->documentLabel()->text(), "Evrak: SEV-42");
    EXPECT_EQ(page->detailLabel()->text(), "Depo: Depo 1 | İşlem: " + translate("type_shipment"));
    EXPECT_EQ(page->totalBadge()->text(), "Toplam: 0");
    EXPECT_TRUE(page->pendingBadge()->isHidden());
    ASSERT_TRUE(waitUntil([&] { return barcode()->hasFocus(); }));
    ASSERT_TRUE(waitUntil([&] { return page->listStatusText() == translate("no_transactions"); }));

    // The close button goes back to the form, on the last type.
    QTest::mouseClick(page->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(page->showsRunningView());
    // The form pointer taken at the start is still used here, so the form has to outlive the
    // running view and be shown again, not rebuilt.
    EXPECT_EQ(form->typeChoice()->currentData().toString(), "type_shipment");
    EXPECT_EQ(form->warehouseField()->text(), "MERKEZ");
    EXPECT_TRUE(form->documentField()->text().isEmpty());
    EXPECT_TRUE(form->targetField()->text().isEmpty());
}

TEST_F(ProcessScreenTest, TypedBarcodesBecomeLinesWithTheTotalAndTheStock)
{
    controller->processType = "type_purchase";
    controller->documentNoInput->setText("ALIM-7");
    // Makes the page take over the type and document just set on the controller, a shorter way to
    // the running view than filling in the form.
    page->build();
    QTest::mouseClick(page->startForm()->startButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return page->showsRunningView() && barcode()->hasFocus(); }));
    ASSERT_TRUE(waitUntil([&] { return page->listStatusText() == translate("no_transactions"); }));
    // Starts the clock that typeScan reads, so the first scan keeps its distance from this moment
    // too.
    sinceLastScan.start();

    typeScan("8690001");
    ASSERT_TRUE(waitUntil([&] { return rowsAre({"Ürün 8690001 | 8690001 • 1x"}); }));
    EXPECT_TRUE(barcode()->text().isEmpty());
    EXPECT_TRUE(barcode()->hasFocus()); // ready for the next code
    // The blanks around the code are dropped: the row expected below shows plain "8690002".
    typeScan("  8690002 ");
    typeScan("YENI-9"); // unknown: the administrator's scan defines it
    const QString undefinedName = translate("undefined_product");
    // The newest line stands on top, so the rows come in the reverse order of the scans.
    ASSERT_TRUE(waitUntil([&] {
        return rowsAre(
            {undefinedName + " | YENI-9 • 1x", "Ürün 8690002 | 8690002 • 1x", "Ürün 8690001 | 8690001 • 1x"});
    })) << rowTexts().join("\n").toStdString();
    ASSERT_TRUE(waitUntil([&] { return page->totalBadge()->text() == "Toplam: 3"; }));
    // A purchase adds one piece to the 10 in stock. The product made for the unknown code starts
    // from nothing and ends at 1.
    EXPECT_EQ(stockOf("urunler/pA"), 11);
    EXPECT_EQ(stockOf("urunler/pB"), 11);
    EXPECT_EQ(stockOf("urunler/" + autoProductId(admin.uid, "YENI-9")), 1);
    // Each row shows the time of its line.
    auto* first = static_cast<ListCard*>(page->lineRows().first()->content());
    EXPECT_EQ(first->trailingLabel()->text(), QTime::currentTime().toString("HH:mm"));

    // The same code again is refused while duplicates are blocked...
    typeScan("8690001");
    ASSERT_TRUE(waitUntil([&] { return messagesWith(translate("error_dup")) == 1; }));
    // The refused scan leaves the total at 3 and must not touch the line either: the next accepted
    // scan takes it to 2x, not 3x.
    EXPECT_EQ(page->totalBadge()->text(), "Toplam: 3");
    // ...and raises its line when they are not.
    controller->blockDuplicates = false;
    typeScan("8690001");
    ASSERT_TRUE(waitUntil([&] { return page->totalBadge()->text() == "Toplam: 4"; }));
    // A raised line moves back to the top. The total grows to 4 but the number of lines stays at
    // 3, because the scan added to a line instead of writing a new one.
    ASSERT_TRUE(waitUntil([&] { return rowTexts().first() == "Ürün 8690001 | 8690001 • 2x"; }))
        << rowTexts().join("\n").toStdString();
    EXPECT_EQ(stockOf("urunler/pA"), 12);
    EXPECT_EQ(lines().size(), 3);

    // Refused text stays in the field.
    QTest::keyClicks(barcode(), "ABC#1");
    QTest::keyClick(barcode(), Qt::Key_Return);
    // The text is checked right after Enter. A code that is accepted empties the field, as the
    // first scan showed.
    EXPECT_EQ(barcode()->text(), "ABC#1");
    barcode()->clear();

    // Swiping a row away removes the line and takes its stock back.
    SwipeToDelete* rowB = nullptr;
    // The row is found by the code at the start of its subtitle, since raising a line has changed
    // the order of the rows.
    for (SwipeToDelete* row : page->lineRows())
        if (static_cast<ListCard*>(row->content())->subtitleLabel()->text().startsWith("8690002")) rowB = row;
    ASSERT_NE(rowB, nullptr);
    // The drag starts near the right edge and goes left. In a row 400 wide it runs from 380 to 280
    // and on to 140, so the pointer stays inside the row and ends 3/5 of its width away, far
    // enough to delete.
    const QPoint from(rowB->width() - 20, rowB->height() / 2);
    QTest::mousePress(rowB, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(rowB, from - QPoint(rowB->width() / 4, 0));
    EXPECT_LT(rowB->offset(), 0);
    QTest::mouseMove(rowB, from - QPoint(rowB->width() * 3 / 5, 0));
    QTest::mouseRelease(rowB, Qt::LeftButton, Qt::NoModifier, from - QPoint(rowB->width() * 3 / 5, 0));
    ASSERT_TRUE(waitUntil([&] { return lines("8690002").isEmpty(); }));
    // Read without a wait once the line is gone, so the stock has to change together with the
    // line: 11 - 1 = 10. The total badge may follow later.
    EXPECT_EQ(stockOf("urunler/pB"), 10);
    ASSERT_TRUE(waitUntil([&] { return page->totalBadge()->text() == "Toplam: 3"; }));
    ASSERT_TRUE(waitUntil([&] { return page->lineRows().size() == 2; }));

    // A short swipe springs back and removes nothing.
    SwipeToDelete* row = page->lineRows().first();
    const QPoint start(row->width() - 20, row->height() / 2);
    QTest::mousePress(row, Qt::LeftButton, Qt::NoModifier, start);
    // A fifth of the width is 80 in a row 400 wide. The limit for deleting therefore lies
    // somewhere between 1/5 and 3/5 of the width.
    QTest::mouseMove(row, start - QPoint(row->width() / 5, 0));
    QTest::mouseRelease(row, Qt::LeftButton, Qt::NoModifier, start - QPoint(row->width() / 5, 0));
    EXPECT_EQ(row->offset(), 0);
    // A removal that must not happen cannot be waited for, so a wrong one gets 100 ms to reach the
    // server before the lines are counted.
    pumpFor(100);
    EXPECT_EQ(lines().size(), 2);
}

TEST_F(ProcessScreenTest, RowsNameTheirProductOrFallBack)
{
    controller->processType = "type_count";
    page->build();
    QTest::mouseClick(page->startForm()->startButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return page->showsRunningView(); }));
    const QString document = controller->activeDocument;
    EXPECT_EQ(document, "SAYIM-" + QDate::currentDate().toString("yyyyMMdd"));
    // Writes a line past the screen while the list is open, so it arrives through the live query
    // as one from another device would. An invalid urun leaves the name out of the document.
    auto line = [&](const QString& code, const QVariant& urun, const QString& tarih) {
        QVariantMap m{{"barkod", code},      {"islem", "type_count"}, {"evrak", document}, {"depo", "MERKEZ"},
                      {"miktar", qint64(5)}, {"tarih", tarih},        {"uid", admin.uid},  {"kaydeden", "x@y.test"}};
        if (urun.isValid()) m.insert("urun", urun);
        serverSet(harness, "islemler/" + cloud::DocumentStore::newDocumentId(), m);
    };
    line("8690001", "Eski ad", "2026-01-02T10:03:00.000"); // the index's name wins
    line("999", "Kayıtlı ad", "2026-01-02T10:02:00.000");  // not in the index: the line's name
    line("998", QVariant(), "2026-01-02T10:01:00.000");    // neither: "-"
    // The times run downwards from 10:03 to 10:01, so the order of writing is also the order
    // expected here, newest first.
    ASSERT_TRUE(waitUntil([&] {
        return rowsAre({"Ürün 8690001 | 8690001 • 5x", "Kayıtlı ad | 999 • 5x", "- | 998 • 5x"});
    })) << rowTexts().join("\n").toStdString();
    EXPECT_EQ(static_cast<ListCard*>(page->lineRows().last()->content())->trailingLabel()->text(), "10:01");

    // A renamed product renames its row.
    serverSet(harness, "urunler/pA", {{"ad", "Yeni ad"}}, true);
    // The line was not written again and still holds "Eski ad". The row changes because its name
    // comes from the product index.
    ASSERT_TRUE(waitUntil([&] { return rowTexts().first() == "Yeni ad | 8690001 • 5x"; }));
}

TEST_F(ProcessScreenTest, AListThatCannotBeReadSaysWhyInItsPlace)
{
    // Lines this account may not read: the live query is refused.
    serverSet(harness, "islemler/foreignLine",
              {{"barkod", "1"},
               {"islem", "type_purchase"},
               {"evrak", "X-1"},
               {"uid", "foreignCompany"},
               {"tarih", "2026-01-02T10:00:00.000"},
               {"miktar", qint64(1)}});
    // Only the session's profile names the other company; the signed-in account is still the
    // administrator. The screen therefore asks for lines that the server refuses to this account.
    UserRecord wrong = admin;
    wrong.companyId = "foreignCompany";
    session.setProfile(wrong);
    controller->processType = "type_purchase";
    controller->documentNoInput->setText("X-1");
    page->build();
    QTest::mouseClick(page->startForm()->startButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return page->listStatusText().startsWith(translate("error_prefix") + ": "); }))
        << page->listStatusText().toStdString();
    EXPECT_TRUE(page->listStatusText().contains("permission-denied"));
    EXPECT_TRUE(page->lineRows().isEmpty());
    EXPECT_TRUE(page->barcodeField()->isVisible()); // the rest of the screen works
}

TEST_F(ProcessScreenTest, TheListComesBackAfterAListenerError)
{
    controller->processType = "type_purchase";
    controller->documentNoInput->setText("ALIM-9");
    page->build();
    QTest::mouseClick(page->startForm()->startButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return page->listStatusText() == translate("no_transactions"); }));
    auto line = [&](const QString& code, const QString& tarih) {
        serverSet(harness, "islemler/" + cloud::DocumentStore::newDocumentId(),
                  {{"barkod", code},
                   {"islem", "type_purchase"},
                   {"evrak", "ALIM-9"},
                   {"depo", "MERKEZ"},
                   {"miktar", qint64(1)},
                   {"tarih", tarih},
                   {"uid", admin.uid},
                   {"kaydeden", "x@y.test"}});
    };
    line("8690001", "2026-01-02T10:01:00.000");
    ASSERT_TRUE(waitUntil([&] { return page->lineRows().size() == 1; }));

    // The account is switched off: the next change is refused to it and the
    // listener ends with its error, shown in the list's place.
    serverSet(harness, "users/" + admin.uid, {{"isActive", false}}, true);
    line("8690002", "2026-01-02T10:02:00.000");
    // The error takes the place of the list, so its text is what shows that the listener has
    // ended.
    ASSERT_TRUE(waitUntil([&] { return page->listStatusText().contains("permission-denied"); }))
        << page->listStatusText().toStdString();

    // Switched on again: the list is opened again on its own and shows what
    // was written meanwhile.
    serverSet(harness, "users/" + admin.uid, {{"isActive", true}}, true);
    line("8690001", "2026-01-02T10:03:00.000");
    // Allows up to 8 seconds, because the list is opened again after a pause of its own. The third
    // row is the line written while the account was switched off.
    ASSERT_TRUE(waitUntil([&] { return page->lineRows().size() == 3; }, 8000)) << rowTexts().join("\n").toStdString();
    EXPECT_FALSE(page->listStatusText().contains("permission-denied"));
    // Two lines with the same code stay two rows: the list shows documents and does not merge them
    // by barcode.
    EXPECT_TRUE(rowsAre({"Ürün 8690001 | 8690001 • 1x", "Ürün 8690002 | 8690002 • 1x", "Ürün 8690001 | 8690001 • 1x"}))
        << rowTexts().join("\n").toStdString();
}

TEST_F(ProcessScreenTest, ThePendingBadgeShowsWaitingScansAndSendsThem)
{
    int syncs = 0;
    // Replaces the sending of waiting scans with a counter, so the test sees the request without
    // anything being sent.
    page->onSyncNow = [&] { ++syncs; };
    controller->documentNoInput->setText("D-1");
    controller->processType = "type_purchase";
    page->build();
    QTest::mouseClick(page->startForm()->startButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return page->showsRunningView(); }));
    controller->pendingOfflineCount = 2;
    // The count is a plain field, so the badge learns of the change only through this call. It
    // redraws at once, which is why the next checks do not wait.
    controller->notify();
    EXPECT_FALSE(page->pendingBadge()->isHidden());
    EXPECT_EQ(page->pendingBadge()->text(), "2");
    QTest::mouseClick(page->pendingBadge(), Qt::LeftButton);
    EXPECT_EQ(syncs, 1);
}

} // namespace
