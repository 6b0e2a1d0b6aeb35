#pragma once
// The page stack: push, push as a replacement, push with the whole stack
// removed, pop. Pages below the top keep their widgets (and so their state)
// until they are removed; the page that moves in takes the input at once.

#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

#include "routes.h"

class QGraphicsOpacityEffect;
class QVariantAnimation;

class Navigator : public QWidget {
    Q_OBJECT
public:
    // The first page is shown at once, without a transition.
    explicit Navigator(QWidget* firstPage, QWidget* parent = nullptr);
    ~Navigator() override;

    // The nearest navigator that holds the widget, or null.
    static Navigator* of(const QWidget* widget);

    void push(std::unique_ptr<Route> route);
    // The current top page goes once the new one is in.
    void pushReplacement(std::unique_ptr<Route> route);
    // Every page below goes once the new one is in.
    void pushAndRemoveAll(std::unique_ptr<Route> route);
    // Takes the top page away; the last page is never popped (false).
    bool pop();
    bool canPop() const;

    int depth() const; // pages on the stack, a leaving page not counted
    QWidget* topPage() const;
    QWidget* pageAt(int index) const; // 0 is the bottom
    const Route* topRoute() const;

    // The transition running now (null when none): its duration, direction
    // and progress are what a caller may inspect.
    const QVariantAnimation* transition() const { return animation_; }
    bool isTransitioning() const { return animation_ != nullptr; }
    // Jumps the running transition to its end.
    void finishTransition();

signals:
    void topPageChanged(QWidget* page);
    void transitionFinished();

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    struct Entry {
        std::unique_ptr<Route> route;
        QWidget* frame = nullptr; // paints the page background, holds the page
        QPointer<QWidget> savedFocus;
    };
    enum class Removal { None, Previous, AllBelow };

    void pushEntry(std::unique_ptr<Route> route, Removal removal);
    void startTransition(Entry& entry, bool forward);
    void applyFrame(Entry& entry, qreal curvedValue);
    void endTransition();
    void dispose(Entry& entry);
    void focusEntry(Entry& entry);
    void settleVisibility();

    std::vector<std::unique_ptr<Entry>> entries_;
    QVariantAnimation* animation_ = nullptr;
    Entry* moving_ = nullptr;
    qreal movingValue_ = 1;
    bool forward_ = true;
    Removal pendingRemoval_ = Removal::None;
    std::unique_ptr<Entry> leaving_; // a popped page while it moves out
};

// Whether a screen is still shown by the application: it exists and no
// navigator has let it go. Work that finishes late checks this first.
bool isScreenPresent(const QWidget* screen);
// Marks a screen (and everything in it) as gone.
void markScreenGone(QWidget* screen);
