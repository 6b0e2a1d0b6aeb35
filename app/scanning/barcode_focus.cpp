#include "barcode_focus.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>
#include <utility>

namespace {

// Keys a reader sends: text and the Enter that ends a code.
bool isScanKey(const QKeyEvent* key)
{
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) return true;
    const QString text = key->text();
    return !text.isEmpty() && text.at(0).isPrint();
}

} // namespace

bool takesTypedText(const QWidget* widget)
{
    if (!widget) return false;
    if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget)
        || qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget))
        return true;
    const auto* combo = qobject_cast<const QComboBox*>(widget);
    return combo && combo->isEditable();
}

BarcodeFocusKeeper::BarcodeFocusKeeper(QWidget* screen, QLineEdit* field, std::function<bool()> active)
    : QObject(screen),
      screen_(screen),
      field_(field),
      active_(std::move(active))
{
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) { onFocusChanged(old, now); });
    qApp->installEventFilter(this);
}

BarcodeFocusKeeper::~BarcodeFocusKeeper()
{
    if (qApp) qApp->removeEventFilter(this);
}

bool BarcodeFocusKeeper::keeping() const
{
    if (!screen_ || !field_ || !active_ || !active_()) return false;
    if (!screen_->isVisible() || !field_->isVisible() || !field_->isEnabled()) return false;
    // A dialog or a popup (a menu, a combo box's list) has the keyboard now.
    return !QApplication::activeModalWidget() && !QApplication::activePopupWidget();
}

bool BarcodeFocusKeeper::belongsToWindow(const QWidget* widget) const
{
    return widget && screen_ && widget->window() == screen_->window();
}

void BarcodeFocusKeeper::reclaim()
{
    if (reclaimPending_) return;
    reclaimPending_ = true;
    QTimer::singleShot(0, this, [this] {
        reclaimPending_ = false;
        // Only once that window is gone: one still shown keeps the keyboard.
        const bool reactivate = std::exchange(reactivate_, false) && (!closing_ || !closing_->isVisible());
        if (!keeping() || field_->hasFocus()) return;
        // A dialog of this window that closed leaves no window active on some
        // systems: the keys would go nowhere until the window is clicked.
        if (reactivate && !QApplication::activeWindow()) screen_->window()->activateWindow();
        QWidget* focus = QApplication::focusWidget();
        if (focus && focus != field_ && takesTypedText(focus) && belongsToWindow(focus)) return;
        field_->setFocus(Qt::OtherFocusReason);
    });
}

void BarcodeFocusKeeper::noteClosing(QWidget* widget)
{
    QWidget* window = widget ? widget->window() : nullptr;
    if (!window || !screen_ || window == screen_->window() || !window->parentWidget()
        || !belongsToWindow(window->parentWidget()))
        return;
    reactivate_ = true;
    closing_ = window;
}

void BarcodeFocusKeeper::onFocusChanged(QWidget* old, QWidget* now)
{
    // The keyboard leaving a window over ours for no widget at all: that
    // window is closing (or another application took the keyboard, which
    // the check at the reclaim tells apart).
    if (!now) noteClosing(old);
    if (!now || (!takesTypedText(now) && belongsToWindow(now))) reclaim();
}

bool BarcodeFocusKeeper::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto* widget = qobject_cast<QWidget*>(watched);
        // A key the field leaves (its Enter) travels on to the field's
        // parents: it is not sent back.
        if (forwarding_ || !widget || !field_ || widget == field_ || widget->isAncestorOf(field_)
            || takesTypedText(widget) || !belongsToWindow(widget))
            break;
        auto* key = static_cast<QKeyEvent*>(event);
        if (!isScanKey(key) || !keeping()) break;
        field_->setFocus(Qt::OtherFocusReason);
        QKeyEvent forwarded(key->type(), key->key(), key->modifiers(), key->text(), key->isAutoRepeat(),
                            ushort(key->count()));
        forwarding_ = true;
        QCoreApplication::sendEvent(field_, &forwarded);
        forwarding_ = false;
        return true;
    }
    case QEvent::WindowActivate:
    case QEvent::Show:
    case QEvent::Hide:
        // The window activated again, a dialog or message closed, the
        // screen shown again (another tab visited): the field takes over.
        if (watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (event->type() == QEvent::Hide) noteClosing(widget);
            if (widget->isWindow() || widget == screen_) reclaim();
        }
        break;
    default:
        break;
    }
    return false;
}
