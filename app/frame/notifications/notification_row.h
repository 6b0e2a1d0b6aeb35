#pragma once
// One notification of the bell's list: its kind's badge, title, message and
// time; tinted while unread. A tap asks to mark it read; a swipe towards
// the start (or the bin) asks to delete it. Texts from the cloud are plain
// text.

#include <QDateTime>
#include <QWidget>
#include <optional>

#include "core/cloud_database.h"

class ElidedLabel;
class QLabel;
class QToolButton;
class QVariantAnimation;

// The time a notification was made: a timestamp or ISO-8601 text; anything
// else gives none.
std::optional<QDateTime> notificationTime(const QVariant& createdAt);

// One notification in the list, keyed by its document id.
class NotificationRow : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kDismissShare = 0.4; // of the width, to delete by swiping

    explicit NotificationRow(const DocumentSnapshot& doc, QWidget* parent = nullptr);

    const QString& id() const { return id_; }
    void setDocument(const DocumentSnapshot& doc);
    bool isUnread() const { return unread_; }
    QString title() const;
    QString message() const;
    QString timeText() const; // empty when no time is known
    QColor kindColor() const { return kindColor_; }
    ElidedLabel* titleLabel() const { return title_; }
    ElidedLabel* messageLabel() const { return message_; }
    QToolButton* deleteButton() const { return delete_; }
    QWidget* content() const { return content_; }

signals:
    void tapped(const QString& id);
    void dismissed(const QString& id);

protected:
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    void slideTo(int x, bool thenDismiss);

    QString id_;
    bool unread_ = false;
    QColor kindColor_;
    QWidget* content_;
    QLabel* icon_;
    ElidedLabel* title_;
    ElidedLabel* message_;
    QLabel* time_;
    QToolButton* delete_;
    QPoint pressAt_;
    bool pressed_ = false;
    bool dragging_ = false;
    bool leaving_ = false;
    QVariantAnimation* slide_ = nullptr;
};
