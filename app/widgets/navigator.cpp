#include "navigator.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app_theme.h"

namespace {

constexpr auto kGoneProperty = "korvaneScreenGone";

// Routes are opaque: each page sits on the theme's page background.
class RouteFrame : public QWidget {
public:
    RouteFrame(QWidget* page, QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("RouteFrame"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        page->setParent(this);
        layout->addWidget(page);
        page->show();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), AppTheme::current().scheme.background);
    }
};

} // namespace

bool isScreenPresent(const QWidget* screen)
{
    for (const QWidget* w = screen; w; w = w->parentWidget()) {
        if (w->property(kGoneProperty).toBool()) return false;
    }
    return screen != nullptr;
}

void markScreenGone(QWidget* screen)
{
    if (screen) screen->setProperty(kGoneProperty, true);
}

Navigator::Navigator(QWidget* firstPage, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Navigator"));
    push(std::make_unique<InitialRoute>(firstPage));
}

Navigator::~Navigator()
{
    if (animation_) animation_->stop();
}

Navigator* Navigator::of(const QWidget* widget)
{
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto* navigator = qobject_cast<Navigator*>(w)) return navigator;
    }
    return nullptr;
}

void Navigator::push(std::unique_ptr<Route> route) { pushEntry(std::move(route), Removal::None); }
void Navigator::pushReplacement(std::unique_ptr<Route> route) { pushEntry(std::move(route), Removal::Previous); }
void Navigator::pushAndRemoveAll(std::unique_ptr<Route> route) { pushEntry(std::move(route), Removal::AllBelow); }

bool Navigator::canPop() const { return entries_.size() > 1; }
int Navigator::depth() const { return int(entries_.size()); }
QWidget* Navigator::topPage() const { return entries_.empty() ? nullptr : entries_.back()->route->page(); }
const Route* Navigator::topRoute() const { return entries_.empty() ? nullptr : entries_.back()->route.get(); }

QWidget* Navigator::pageAt(int index) const
{
    if (index < 0 || index >= depth()) return nullptr;
    return entries_[size_t(index)]->route->page();
}

void Navigator::pushEntry(std::unique_ptr<Route> route, Removal removal)
{
    if (!route || !route->page()) return;
    finishTransition();

    if (!entries_.empty()) {
        Entry& below = *entries_.back();
        QWidget* focus = QApplication::focusWidget();
        below.savedFocus = (focus && below.frame->isAncestorOf(focus)) ? focus : below.frame->focusWidget();
    }

    auto entry = std::make_unique<Entry>();
    entry->frame = new RouteFrame(route->page(), this);
    entry->route = std::move(route);
    entry->frame->setGeometry(rect());
    Entry& added = *entry;
    entries_.push_back(std::move(entry));
    pendingRemoval_ = removal;

    // While the new page comes in, only it takes clicks: the page below,
    // visible around it, is behind a barrier.
    for (auto& e : entries_) e->frame->setAttribute(Qt::WA_TransparentForMouseEvents, e.get() != &added);
    added.frame->raise();
    added.frame->show();
    focusEntry(added);
    emit topPageChanged(added.route->page());

    if (added.route->transitionDurationMs() <= 0) {
        endTransition();
        return;
    }
    startTransition(added, true);
}

bool Navigator::pop()
{
    if (!canPop()) return false;
    finishTransition();

    leaving_ = std::move(entries_.back());
    entries_.pop_back();
    // The leaving page takes no more input; the page below gets it back.
    leaving_->frame->setAttribute(Qt::WA_TransparentForMouseEvents);
    Entry& top = *entries_.back();
    top.frame->setGeometry(rect());
    top.frame->show();
    leaving_->frame->raise();
    focusEntry(top);
    emit topPageChanged(top.route->page());

    if (leaving_->route->reverseTransitionDurationMs() <= 0) {
        endTransition();
        return true;
    }
    startTransition(*leaving_, false);
    return true;
}

void Navigator::startTransition(Entry& entry, bool forward)
{
    moving_ = &entry;
    forward_ = forward;
    auto* effect = new QGraphicsOpacityEffect(entry.frame);
    entry.frame->setGraphicsEffect(effect);

    animation_ = new QVariantAnimation(this);
    animation_->setStartValue(forward ? 0.0 : 1.0);
    animation_->setEndValue(forward ? 1.0 : 0.0);
    animation_->setDuration(forward ? entry.route->transitionDurationMs() : entry.route->reverseTransitionDurationMs());
    const QEasingCurve curve = forward ? entry.route->curve() : entry.route->reverseCurve();
    connect(animation_, &QVariantAnimation::valueChanged, this, [this, curve](const QVariant& value) {
        if (moving_) applyFrame(*moving_, curve.valueForProgress(value.toReal()));
    });
    connect(animation_, &QAbstractAnimation::finished, this, &Navigator::endTransition);
    applyFrame(entry, curve.valueForProgress(forward ? 0.0 : 1.0));
    animation_->start();
}

void Navigator::applyFrame(Entry& entry, qreal curvedValue)
{
    movingValue_ = curvedValue;
    const Route::Frame frame = entry.route->frameAt(curvedValue, size());
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(entry.frame->graphicsEffect()))
        effect->setOpacity(frame.opacity);
    entry.frame->setGeometry(QRect(frame.offset, size()));
}

void Navigator::finishTransition()
{
    if (!animation_) return;
    animation_->stop();
    endTransition();
}

void Navigator::endTransition()
{
    if (animation_) {
        animation_->disconnect(this);
        animation_->deleteLater();
        animation_ = nullptr;
    }
    if (moving_) moving_->frame->setGraphicsEffect(nullptr);
    moving_ = nullptr;
    movingValue_ = 1;

    if (leaving_) {
        dispose(*leaving_);
        leaving_.reset();
    }
    if (pendingRemoval_ != Removal::None && entries_.size() > 1) {
        const size_t top = entries_.size() - 1;
        const size_t first = pendingRemoval_ == Removal::Previous ? top - 1 : 0;
        for (size_t i = first; i < top; ++i) dispose(*entries_[i]);
        entries_.erase(entries_.begin() + std::ptrdiff_t(first), entries_.begin() + std::ptrdiff_t(top));
    }
    pendingRemoval_ = Removal::None;
    settleVisibility();
    emit transitionFinished();
}

void Navigator::dispose(Entry& entry)
{
    markScreenGone(entry.route->page());
    entry.frame->hide();
    // Later: the page may be the one whose handler is running now.
    entry.frame->deleteLater();
    entry.frame = nullptr;
}

void Navigator::focusEntry(Entry& entry)
{
    QWidget* target = entry.savedFocus;
    if (!target || !entry.frame->isAncestorOf(target)) target = entry.frame->focusWidget();
    if (!target || !entry.frame->isAncestorOf(target)) target = entry.frame;
    target->setFocus(Qt::OtherFocusReason);
}

void Navigator::settleVisibility()
{
    for (size_t i = 0; i < entries_.size(); ++i) {
        QWidget* frame = entries_[i]->frame;
        const bool top = i + 1 == entries_.size();
        if (top) {
            frame->setGeometry(rect());
            frame->raise();
        }
        // Opaque pages: the ones below keep their widgets but are not drawn.
        frame->setVisible(top);
        frame->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    }
}

void Navigator::resizeEvent(QResizeEvent*)
{
    for (auto& entry : entries_) entry->frame->resize(size());
    if (leaving_) leaving_->frame->resize(size());
    if (moving_) applyFrame(*moving_, movingValue_);
}
