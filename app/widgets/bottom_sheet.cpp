/*
 * Lays a dimmed widget over the whole window and keeps a panel along its lower edge, share_ of the
 * layer's height tall. One event filter serves two objects: the window, so that the layer follows
 * its resizes, and the handle, whose moves become dragBy() steps and whose release runs endDrag().
 * Drag and tap both end in close(), which emits closed() before the widget deletes itself.
 */
#include "bottom_sheet.h"

#include <QFrame>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "app_theme.h"

namespace {

class Handle : public QWidget {
public:
    explicit Handle(QWidget* parent) : QWidget(parent)
    {
        setFixedHeight(24);
        setCursor(Qt::SizeVerCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::current().scheme.outlineVariant);
        p.drawRoundedRect(QRectF(width() / 2.0 - 20, 10, 40, 4), 2, 2);
    }
};

} // namespace

BottomSheet::BottomSheet(QWidget* window, qreal initial, qreal minimum, qreal maximum)
    : QWidget(window),
      share_(initial),
      minimum_(minimum),
      maximum_(maximum)
{
    setObjectName(QStringLiteral("BottomSheet"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* panel = new QFrame(this);
    setStyleRole(panel, StyleRole::Sheet);
    panel_ = panel;
    column_ = new QVBoxLayout(panel_);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    handle_ = new Handle(panel_);
    column_->addWidget(handle_);
    handle_->installEventFilter(this);
    // No layout holds the layer, so it learns of a new window size only through this filter.
    window->installEventFilter(this);
    setGeometry(window->rect());
    place();
    show();
    raise();
}

void BottomSheet::setContent(QWidget* content)
{
    content_ = content;
    column_->addWidget(content, 1);
}

void BottomSheet::place()
{
    // In a layer 800 px high, a share of 0.5 gives a 400 px panel whose top is at y = 400.
    const int height = qRound(this->height() * share_);
    panel_->setGeometry(0, this->height() - height, width(), height);
}

void BottomSheet::dragBy(int dy)
{
    if (height() <= 0) return;
    // Dragging down (positive dy) shrinks the sheet: 80 px of 800 takes the share from 0.5 to 0.4.
    share_ = std::clamp(share_ - qreal(dy) / height(), minimum_, maximum_);
    place();
}

void BottomSheet::endDrag()
{
    // Checked on release only, so a sheet dragged down to the minimum and up again stays open.
    if (share_ <= minimum_ + 1e-9) close();
}

bool BottomSheet::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        place();
    } else if (watched == handle_) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            // Global coordinates, because the handle moves with the panel during the drag and
            // local ones would shift under the pointer.
            dragY_ = qRound(mouse->globalPosition().y());
            return true;
        case QEvent::MouseMove:
            if (dragY_ >= 0) {
                const int y = qRound(mouse->globalPosition().y());
                dragBy(y - dragY_);
                dragY_ = y;
            }
            return true;
        case QEvent::MouseButtonRelease:
            dragY_ = -1;
            endDrag();
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void BottomSheet::mousePressEvent(QMouseEvent* event)
{
    // A tap on the dim layer above the sheet closes it.
    if (!panel_->geometry().contains(event->position().toPoint())) close();
}

void BottomSheet::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), ThemeColor::scrim()); }

void BottomSheet::closeEvent(QCloseEvent* event)
{
    emit closed();
    QWidget::closeEvent(event);
}
