#include "app_dialog.h"

#include <QHBoxLayout>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegion>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "app_theme.h"

namespace {

// Covers a window with the modal barrier's dim colour and keeps its size.
class Scrim : public QWidget {
public:
    explicit Scrim(QWidget* window) : QWidget(window)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(window->rect());
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize) setGeometry(static_cast<QWidget*>(watched)->rect());
        return false;
    }
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), ThemeColor::scrim()); }
};

// A scroll area whose viewport can stop short of its bottom edge.
class DialogScrollArea : public QScrollArea {
public:
    void setRoomBelow(int height) { setViewportMargins(0, 0, 0, height); }
};

QPainterPath cardPath(const QRectF& r)
{
    QPainterPath path;
    path.addRoundedRect(r, AppTheme::kDialogRadius, AppTheme::kDialogRadius);
    return path;
}

} // namespace

AppDialog::AppDialog(QWidget* parent) : QDialog(parent)
{
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_StyledBackground, false);
}

AppDialog::~AppDialog() { dropScrim(); }

void AppDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
    if (!window) return;
    if (!scrim_) {
        scrim_ = new Scrim(window);
        scrim_->show();
        scrim_->raise();
    }
    window->installEventFilter(this);
    fitInto(window);
}

bool AppDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && isVisible() && parentWidget() && watched == parentWidget()->window())
        fitInto(parentWidget()->window());
    return QDialog::eventFilter(watched, event);
}

void AppDialog::fitInto(QWidget* window)
{
    // At most the window's size less the insets, centred over it, so that a
    // narrow window shows the whole dialog, never a part of it off screen.
    const QRect area = window->rect().adjusted(kHorizontalInset, kVerticalInset, -kHorizontalInset, -kVerticalInset);
    const QMargins margins = layout() ? layout()->contentsMargins() : QMargins();
    fitContent(area.size().shrunkBy(margins).expandedTo(QSize(0, 0)));
    if (!scroll_) {
        adjustSize();
        const int widest = std::min(std::max(area.width(), minimumSizeHint().width()), window->width());
        const int width = std::min(this->width(), widest);
        const int height = hasHeightForWidth() ? heightForWidth(width) : sizeHint().height();
        // Content taller than the room would be cut: it scrolls instead.
        if (std::max(height, minimumSizeHint().height()) > area.height()) scrollContent();
    }
    QSize wanted = size();
    if (scroll_) {
        // The scroll area's own hint is a guess; the content's is the size.
        QWidget* body = scroll_->widget();
        const int bar = scroll_->verticalScrollBar()->sizeHint().width();
        wanted = body->sizeHint() + QSize(bar, 0);
        if (body->hasHeightForWidth()) wanted.setHeight(body->heightForWidth(wanted.width() - bar));
    }
    // A dialog that cannot be narrower than the insets allow takes them.
    const int widest = std::min(std::max(area.width(), minimumSizeHint().width()), window->width());
    const int width = std::min(wanted.width(), widest);
    int height = scroll_ ? wanted.height() : (hasHeightForWidth() ? heightForWidth(width) : sizeHint().height());
    if (height <= 0) height = sizeHint().height();
    height = std::min(height, std::max(area.height(), 0));
    resize(width, height);
    const QPoint centre = window->mapToGlobal(window->rect().center());
    const QPoint topLeft = window->mapToGlobal(QPoint(0, 0));
    const int x = std::max(topLeft.x(), centre.x() - this->width() / 2);
    const int y = std::max(topLeft.y(), centre.y() - this->height() / 2);
    move(x, y);
}

bool AppDialog::event(QEvent* event)
{
    // Once the layout has settled, with one fit for a burst of changes.
    if (followsContent_ && event->type() == QEvent::LayoutRequest && !refitQueued_) {
        refitQueued_ = true;
        QTimer::singleShot(0, this, [this] {
            refitQueued_ = false;
            if (isVisible() && parentWidget()) fitInto(parentWidget()->window());
        });
    }
    return QDialog::event(event);
}

void AppDialog::scrollContent()
{
    QLayout* content = layout();
    if (!content || scroll_) return;
    // The content's layout moves, with its widgets, onto a body that the
    // scroll area holds; the card keeps its look around it.
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("dialogBody"));
    body->setLayout(content);
    scroll_ = new DialogScrollArea;
    scroll_->setObjectName(QStringLiteral("dialogScroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(true);
    scroll_->setWidget(body);
    scroll_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    body->setAutoFillBackground(false);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll_);
    // The minimum the old layout gave the window would keep it tall.
    setMinimumSize(0, 0);
    outer->activate();
}

void AppDialog::keepRoomBelow(int height)
{
    height = std::max(height, 0);
    if (!scroll_ || height == roomBelow_) return;
    QScrollBar* bar = scroll_->verticalScrollBar();
    const int shift = height - roomBelow_;
    const int value = bar->value();
    roomBelow_ = height;
    static_cast<DialogScrollArea*>(scroll_)->setRoomBelow(height);
    // The viewport's bottom edge moved up by the shift: the content follows
    // it, so that the buttons shown at the bottom are not hidden below.
    bar->setValue(value + shift);
}

void AppDialog::hideEvent(QHideEvent* event)
{
    dropScrim();
    QDialog::hideEvent(event);
}

void AppDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // Shaped without needing a compositor for transparency.
    setMask(QRegion(cardPath(QRectF(rect())).toFillPolygon().toPolygon()));
}

void AppDialog::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& s = AppTheme::current().scheme;
    p.setPen(QPen(s.outlineVariant, 1));
    p.setBrush(s.surfaceContainer);
    p.drawPath(cardPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5)));
}

void AppDialog::dropScrim()
{
    if (scrim_) scrim_->deleteLater();
    scrim_.clear();
}

void addDialogAnswers(QVBoxLayout* column, const QList<QPushButton*>& answers)
{
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    for (QPushButton* answer : answers) {
        answer->setProperty("variant", QStringLiteral("text"));
        row->addWidget(answer);
    }
    column->addLayout(row);
}
