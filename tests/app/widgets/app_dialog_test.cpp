#include <QLabel>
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
    ASSERT_TRUE(testing_support::waitUntil([&] { return dialog->isVisible(); }));

    ASSERT_NE(dialog->scrim(), nullptr);
    EXPECT_EQ(dialog->scrim()->parentWidget(), &window);
    EXPECT_EQ(dialog->scrim()->geometry(), window.rect());
    window.resize(900, 700);
    EXPECT_TRUE(testing_support::waitUntil([&] { return dialog->scrim()->geometry() == window.rect(); }));

    const QRegion mask = dialog->mask();
    EXPECT_FALSE(mask.contains(QPoint(0, 0))) << "the corner is cut round";
    EXPECT_TRUE(mask.contains(dialog->rect().center()));
    EXPECT_TRUE(mask.contains(QPoint(dialog->width() / 2, 0)));

    QPointer<QWidget> scrim = dialog->scrim();
    dialog->close();
    EXPECT_TRUE(testing_support::waitUntil([&] { return scrim.isNull(); })) << "the dim layer goes with the dialog";
}

} // namespace
