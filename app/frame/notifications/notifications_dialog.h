#pragma once
// The bell's dialog: the account's newest notifications, live. A tap marks
// an unread one read; a swipe towards the start (or the row's bin) deletes
// one; "Tümünü Oku" marks all read and closes at once; "Tümünü Temizle"
// deletes all after a confirmation. Texts from the cloud are plain text.

#include <QDateTime>
#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <optional>

#include "core/cloud_database.h"
#include "session/notification_service.h"
#include "widgets/app_dialog.h"

class ElidedLabel;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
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

class NotificationsDialog : public AppDialog {
    Q_OBJECT
public:
    static constexpr int kListLimit = 50;
    enum class State { Loading, Empty, Error, List };

    NotificationsDialog(QString accountId, int unreadCount, QWidget* parent = nullptr,
                        NotificationService service = NotificationService());
    ~NotificationsDialog() override;

    // Opens a dialog that deletes itself when closed.
    static NotificationsDialog* openFor(QWidget* parent, const QString& accountId, int unreadCount);

    State state() const { return state_; }
    QStringList rowIds() const; // in the order shown
    NotificationRow* row(const QString& id) const { return rows_.value(id); }
    QPushButton* markAllButton() const { return markAll_; } // null when nothing was unread
    QToolButton* clearAllButton() const { return clearAll_; }
    QPushButton* closeButton() const { return close_; }
    QString errorText() const;

private:
    void onSnapshot(const QuerySnapshot& snapshot);
    void onError(const CloudException& error);
    void render();
    void setState(State state);
    void onRowTapped(const QString& id);
    void onRowDismissed(const QString& id);
    void onMarkAll();
    void onClearAll();
    QCoro::Task<void> deleteRow(QString id);
    QCoro::Task<void> deleteAllThenClose();

    QString accountId_;
    int unreadCount_;
    NotificationService service_;
    ListenerRegistration subscription_;
    State state_ = State::Loading;
    QList<DocumentSnapshot> docs_;
    QSet<QString> dismissed_; // swiped away, still in the last snapshot
    QHash<QString, NotificationRow*> rows_;

    QStackedWidget* body_;
    QWidget* listContainer_;
    QVBoxLayout* listLayout_;
    QLabel* errorDetail_;
    QPushButton* markAll_ = nullptr;
    QToolButton* clearAll_;
    QPushButton* close_;
};
