#include "message_bar.h"

#include <QAbstractButton>
#include <QDialog>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include "app_dialog.h"
#include "app_theme.h"
#include "navigator.h"
#include "plain_label.h"

namespace {

void post(QWidget* screen, const MessageBar::Spec& spec, bool queued)
{
    if (!isScreenPresent(screen)) return;
    QWidget* window = screen->window();
    if (!window) return;
    MessageBarHost::of(window, true)->show(spec, queued);
}

} // namespace

void showMessage(QWidget* screen, const QString& text, std::optional<QColor> background, int durationMs)
{
    post(screen, {text, background, durationMs, false}, false);
}

void showQueuedMessage(QWidget* screen, const QString& text, std::optional<QColor> background, int durationMs)
{
    post(screen, {text, background, durationMs, true}, true);
}

MessageBar::MessageBar(const Spec& spec, QWidget* parent)
    : QFrame(parent),
      label_(new QLabel(this)),
      text_(spec.text),
      durationMs_(spec.durationMs),
      bold_(spec.bold)
{
    setObjectName(QStringLiteral("MessageBar"));
    const ColorScheme& scheme = AppTheme::current().scheme;
    // Without a colour: the inverse surface, as the theme's bars are.
    background_ = spec.background.value_or(scheme.onSurface);

    label_->setTextFormat(Qt::PlainText);
    label_->setText(drawableText(spec.text));
    label_->setWordWrap(true);
    label_->setTextInteractionFlags(Qt::NoTextInteraction);
    setStyleRole(label_, spec.background ? StyleRole::MessageTextOnColor : StyleRole::MessageText);
    if (spec.bold) {
        QFont bold = label_->font();
        bold.setBold(true);
        label_->setFont(bold);
    }

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->addWidget(label_);

    // Elevation 4.
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 3);
    shadow->setColor(ThemeColor::barShadow());
    setGraphicsEffect(shadow);
}

QString MessageBar::text() const { return text_; }

void MessageBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), AppTheme::kMessageBarRadius, AppTheme::kMessageBarRadius);
    p.fillPath(path, background_);
}

MessageBarHost::MessageBarHost(QWidget* window) : QObject(window), window_(window), timer_(new QTimer(this))
{
    setObjectName(QStringLiteral("MessageBarHost"));
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &MessageBarHost::expire);
    window_->installEventFilter(this);
}

MessageBarHost* MessageBarHost::of(QWidget* window, bool create)
{
    if (!window) return nullptr;
    auto* host = window->findChild<MessageBarHost*>(QStringLiteral("MessageBarHost"), Qt::FindDirectChildrenOnly);
    if (!host && create) host = new MessageBarHost(window);
    return host;
}

void MessageBarHost::show(const MessageBar::Spec& spec, bool queued)
{
    if (queued && current_) {
        queue_.push_back(spec);
        return;
    }
    hideCurrent(false);
    showNow(spec);
}

void MessageBarHost::hideCurrent() { hideCurrent(true); }

void MessageBarHost::hideCurrent(bool showNext)
{
    timer_->stop();
    if (current_) {
        current_->hide();
        current_->deleteLater();
        current_ = nullptr;
        if (auto* dialog = qobject_cast<AppDialog*>(window_)) dialog->keepRoomBelow(0);
    }
    if (showNext && !queue_.empty()) {
        const MessageBar::Spec next = queue_.front();
        queue_.pop_front();
        showNow(next);
        return;
    }
    if (!showNext) return;
    emit currentChanged(nullptr);
}

void MessageBarHost::showNow(const MessageBar::Spec& spec)
{
    current_ = new MessageBar(spec, window_);
    place();
    current_->show();
    current_->raise();
    timer_->start(qMax(0, spec.durationMs));
    emit currentChanged(current_);
}

void MessageBarHost::expire() { hideCurrent(true); }

void MessageBarHost::place()
{
    if (!current_) return;
    const int available = window_->width() - 2 * kSideMargin;
    const int width = qMax(0, qMin(kMaxWidth, available));
    const int height =
        current_->heightForWidth(width) > 0 ? current_->heightForWidth(width) : current_->sizeHint().height();
    const int x = (window_->width() - width) / 2;
    int bottom = window_->height() - kBottomMargin;
    auto* dialog = qobject_cast<AppDialog*>(window_);
    if (dialog && dialog->scrollArea()) {
        // A dialog whose content scrolls keeps the bar at its bottom and
        // stops its content above it: the buttons scroll into view there.
        // The scroll area fills the card; its own geometry may still be the
        // one before this resize.
        const int barTop = qMax(0, bottom - height);
        dialog->keepRoomBelow(qMax(0, window_->height() - (barTop - kBottomMargin)));
    } else if (qobject_cast<QDialog*>(window_)) {
        // In a dialog the bar stands above the buttons it would cover, so
        // that they stay readable and take their clicks.
        const QList<QAbstractButton*> buttons = window_->findChildren<QAbstractButton*>();
        for (bool moved = true; moved;) {
            moved = false;
            const QRect bar(x, bottom - height, width, height);
            for (QAbstractButton* button : buttons) {
                if (!button->isVisibleTo(window_)) continue;
                const QRect area(button->mapTo(window_, QPoint(0, 0)), button->size());
                if (!area.intersects(bar)) continue;
                bottom = area.top() - kBottomMargin;
                moved = bottom - height > 0;
                break;
            }
        }
    }
    current_->setGeometry(x, qMax(0, bottom - height), width, height);
}

bool MessageBarHost::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_ && event->type() == QEvent::Resize) place();
    if (watched == window_ && event->type() == QEvent::ChildAdded && current_) {
        // A widget added later must not cover the bar.
        QTimer::singleShot(0, current_.data(), [bar = current_] {
            if (bar) bar->raise();
        });
    }
    return QObject::eventFilter(watched, event);
}
