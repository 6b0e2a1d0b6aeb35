/*
 * Builds the bar from a back button, a title that takes the free width and whatever actions are
 * added after it. The bar holds no link to a navigator: the back button looks for one at each
 * click, so the bar can be made before its page is pushed, and outside a navigator the click does
 * nothing.
 */
#include "page_bar.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include "app_theme.h"
#include "elided_label.h"
#include "glyphs.h"
#include "navigator.h"

namespace {

// An arrow pointing left, on the 24 grid.
QIcon backIcon()
{
    return gridIcon([](QPainter& p) {
        QPen pen(ThemeColor::onColor(), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        p.drawLine(QPointF(5, 12), QPointF(19, 12));
        QPainterPath head;
        head.moveTo(11, 6);
        // The tip of the head lies on the left end of the shaft, so the strokes join at (5, 12).
        head.lineTo(5, 12);
        head.lineTo(11, 18);
        p.drawPath(head);
    });
}

} // namespace

PageBar::PageBar(const QString& title, QWidget* parent)
    : QWidget(parent),
      back_(new QToolButton(this)),
      title_(new ElidedLabel(title, 1, this)),
      row_(new QHBoxLayout(this))
{
    setObjectName(QStringLiteral("PageBar"));
    setFixedHeight(kHeight);
    back_->setObjectName(QStringLiteral("PageBack"));
    back_->setIcon(backIcon());
    back_->setIconSize(QSize(24, 24));
    back_->setCursor(Qt::PointingHandCursor);
    // A click on the arrow leaves the keyboard focus where it was.
    back_->setFocusPolicy(Qt::NoFocus);
    title_->setColor(ThemeColor::onColor());
    QFont f = title_->font();
    f.setPointSize(16);
    f.setBold(true);
    title_->setFont(f);
    row_->setContentsMargins(4, 0, 4, 0);
    row_->setSpacing(8);
    row_->addWidget(back_, 0, Qt::AlignVCenter);
    // The stretch of 1, against 0 for the buttons, pushes later actions to the right edge.
    row_->addWidget(title_, 1, Qt::AlignVCenter);
    connect(back_, &QToolButton::clicked, this, [this] {
        if (Navigator* navigator = Navigator::of(this)) navigator->pop();
    });
}

QString PageBar::title() const { return title_->text(); }

void PageBar::addAction(QToolButton* button)
{
    // The bar becomes the button's parent and so deletes it.
    button->setParent(this);
    button->setIconSize(QSize(24, 24));
    button->setCursor(Qt::PointingHandCursor);
    row_->addWidget(button, 0, Qt::AlignVCenter);
}

void PageBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), ThemeColor::appBar());
}
