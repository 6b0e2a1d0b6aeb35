#pragma once
// The shell's bell: a white bell icon button with the tooltip "Bildirimler"
// and, while there are unread notifications, a red round badge at its top
// right corner with the count in full (no "99+").

#include <QAbstractButton>

class NotificationBell : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kSize = 48;
    static constexpr int kIconSize = 24;
    static constexpr int kBadgeMin = 18;
    static constexpr int kBadgePadding = 4;

    // inset: how far the badge sits in from the top right corner.
    explicit NotificationBell(int inset, QWidget* parent = nullptr);

    void setCount(int count);
    int count() const { return count_; }
    // Empty while no badge is shown.
    QString badgeText() const;
    QRect badgeRect() const; // null while no badge is shown

    QSize sizeHint() const override { return {kSize, kSize}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QFont badgeFont() const;
    int inset_;
    int count_ = 0;
};
