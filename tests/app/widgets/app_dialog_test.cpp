/*
 * Opens dialogs over real windows and checks what the user would see: the dim layer, the rounded
 * outline, and how tall content is fitted. The content is laid out on the dialog first and the
 * dialog opened after, and only then are its scrim, mask and scroll area examined. Because
 * opening, resizing and closing take effect through the event loop, the checks wait for a state
 * instead of assuming it.
 */
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "support/wait.h"
#include "widgets/app_dialog.h"

namespace {

TEST(AppDialog, DimsItsWindowWhileOpenAndHasRoundedCorners)
{
    QWidget window;
    window.resize(800, 600);
    window.show();
    auto* dialog = new AppDialog(&window);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(new QLabel("İçerik", dialog));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    // open() returns at once, unlike exec(), so the test has to wait until the dialog is on
    // screen.
    ASSERT_TRUE(testing_support::waitUntil([&] { return dialog->isVisible(); }));

    ASSERT_NE(dialog->scrim(), nullptr);
    EXPECT_EQ(dialog->scrim()->parentWidget(), &window);
    EXPECT_EQ(dialog->scrim()->geometry(), window.rect());
    // The scrim must follow the window while the dialog is open, or a strip of the larger window
    // would stay undimmed.
    window.resize(900, 700);
    EXPECT_TRUE(testing_support::waitUntil([&] { return dialog->scrim()->geometry() == window.rect(); }));

    const QRegion mask = dialog->mask();
    EXPECT_FALSE(mask.contains(QPoint(0, 0))) << "the corner is cut round";
    EXPECT_TRUE(mask.contains(dialog->rect().center()));
    // The middle of the top edge belongs to the mask, so only the corners are cut and not the
    // whole border.
    EXPECT_TRUE(mask.contains(QPoint(dialog->width() / 2, 0)));

    // Taken before closing, because WA_DeleteOnClose deletes the dialog and its pointer cannot be
    // used afterwards.
    QPointer<QWidget> scrim = dialog->scrim();
    dialog->close();
    EXPECT_TRUE(testing_support::waitUntil([&] { return scrim.isNull(); })) << "the dim layer goes with the dialog";
}

// A dialog opened over a window too small for it stays inside the window,
// and what does not fit scrolls into view instead of being cut off.
TEST(AppDialog, ContentTallerThanTheWindowScrollsInsideIt)
{
    // Two lines fit in the 360 px window and must not get a scroll area; forty do not fit and
    // must.
    struct Case {
        int lines;
        bool scrolls;
    };
    for (const Case c : {Case{2, false}, Case{40, true}}) {
        QWidget window;
        window.resize(420, 360);
        window.show();
        auto* dialog = new AppDialog(&window);
        auto* layout = new QVBoxLayout(dialog);
        layout->setContentsMargins(24, 24, 24, 24);
        for (int i = 0; i < c.lines; ++i) layout->addWidget(new QLabel(QStringLiteral("Satır %1").arg(i), dialog));
        auto* button = new QPushButton(QStringLiteral("Tamam"), dialog);
        layout->addWidget(button);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
        ASSERT_TRUE(testing_support::waitUntil([&] { return dialog->isVisible(); }));

        // A dialog's pos() is in screen coordinates, so it is mapped into the window before the
        // two rectangles are compared.
        const QRect inWindow(window.mapFromGlobal(dialog->pos()), dialog->size());
        EXPECT_TRUE(window.rect().contains(inWindow)) << c.lines;
        EXPECT_LE(dialog->height(), window.height() - 2 * AppDialog::kVerticalInset) << c.lines;
        EXPECT_EQ(dialog->scrollArea() != nullptr, c.scrolls) << c.lines;
        // The button still belongs to the dialog's window even when the content sits inside a
        // scroll area.
        EXPECT_EQ(button->window(), dialog);
        if (dialog->scrollArea()) {
            QScrollArea* scroll = dialog->scrollArea();
            // The scroll range depends on the final size, so the layout has to settle before the
            // range is read.
            EXPECT_TRUE(testing_support::waitUntil([&] { return scroll->height() == dialog->height(); }));
            EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
            scroll->ensureWidgetVisible(button);
            // This is the button's lowest pixel row, hence height minus 1; with the full height
            // the point would lie just below the button.
            const QPoint bottom = button->mapTo(scroll->viewport(), QPoint(0, button->height() - 1));
            EXPECT_TRUE(scroll->viewport()->rect().contains(bottom)) << "the last control scrolls into view";
            // The text keeps its width: nothing is cut at the side.
            EXPECT_GE(scroll->widget()->width(), scroll->widget()->minimumSizeHint().width());
        }
        dialog->close();
    }
}

} // namespace
