#pragma once
// Floating message bars at the bottom of a screen's window.
//
// showMessage hides the bar shown now at once and shows the new one; the
// queued form (bold text, used by a few pages) waits until the bars before
// it have had their time. Texts are always shown as plain text.

#include <QColor>
#include <QFrame>
#include <QPointer>
#include <QString>
#include <deque>
#include <optional>

class QLabel;
class QTimer;

inline constexpr int kMessageDurationMs = 2000;
inline constexpr int kQueuedMessageDurationMs = 4000;

// Nothing happens when the screen is gone (null, or let go by its navigator).
// background: absent gives the theme's message-bar colour.
void showMessage(QWidget* screen, const QString& text, std::optional<QColor> background = std::nullopt,
                 int durationMs = kMessageDurationMs);
void showQueuedMessage(QWidget* screen, const QString& text, std::optional<QColor> background = std::nullopt,
                       int durationMs = kQueuedMessageDurationMs);

class MessageBar : public QFrame {
    Q_OBJECT
public:
    struct Spec {
        QString text;
        std::optional<QColor> background;
        int durationMs = kMessageDurationMs;
        bool bold = false;
    };
    MessageBar(const Spec& spec, QWidget* parent);

    QString text() const;
    QColor background() const { return background_; }
    int durationMs() const { return durationMs_; }
    bool isBold() const { return bold_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QLabel* label_;
    QString text_; // as given; the label shows what the desktop can draw
    QColor background_;
    int durationMs_;
    bool bold_;
};

// One per window: the bar shown now and the queued ones behind it.
class MessageBarHost : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 400;
    static constexpr int kBottomMargin = 10;
    static constexpr int kSideMargin = 15;

    // The host of the window, made on demand when create is set.
    static MessageBarHost* of(QWidget* window, bool create = false);

    void show(const MessageBar::Spec& spec, bool queued);
    MessageBar* current() const { return current_; }
    int queuedCount() const { return int(queue_.size()); }
    // Hides the bar shown now at once; the next queued one follows.
    void hideCurrent();

signals:
    void currentChanged(MessageBar* bar);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit MessageBarHost(QWidget* window);
    void hideCurrent(bool showNext);
    void showNow(const MessageBar::Spec& spec);
    void place();
    void expire();

    QWidget* window_;
    QPointer<MessageBar> current_;
    QTimer* timer_;
    std::deque<MessageBar::Spec> queue_;
};
