#pragma once
// The signed-in session's two live notification listeners: the count of
// unread notifications (the bell's badge, with a message bar when it grows)
// and, for platform owners, new registrations. A stream error is logged and
// the listener is opened again after a wait; a restart always cancels the
// previous subscription.

#include <QColor>
#include <QObject>
#include <QSet>
#include <functional>

#include "core/cloud_database.h"
#include "core/resubscribing_listener.h"

// Shows a message bar on the shell: text, colour, duration.
using ShellMessageCallback = std::function<void(const QString& text, const QColor& color, int durationMs)>;

// The account's unread notifications, at most 100.
Query unreadNotificationsQuery(const QString& accountId);

class UnreadNotificationsListener : public QObject {
    Q_OBJECT
public:
    static constexpr int kLimit = 100;
    static constexpr int kMessageMs = 6000;

    explicit UnreadNotificationsListener(QObject* parent = nullptr);

    void setOnMessage(ShellMessageCallback callback) { onMessage_ = std::move(callback); }
    // Listens to the account's unread notifications (at most 100).
    void start(const QString& accountId);
    void stop();
    bool isListening() const { return stream_.isListening(); }
    // Set by every snapshot only; a stop or restart keeps it.
    int unreadCount() const { return unreadCount_; }

signals:
    // After every snapshot, changed or not.
    void unreadCountUpdated(int count);

private:
    void onUnreadNotifications(const QuerySnapshot& snapshot);

    ResubscribingListener stream_;
    int unreadCount_ = 0;
    ShellMessageCallback onMessage_;
};

class RegistrationListener : public QObject {
    Q_OBJECT
public:
    static constexpr int kMessageMs = 10000;

    explicit RegistrationListener(QObject* parent = nullptr);

    void setOnMessage(ShellMessageCallback callback) { onMessage_ = std::move(callback); }
    // Announces registrations made from now on. Opened again after an error
    // from the same start time, it announces what was made while it was
    // down, and nothing twice.
    void start();
    void stop();
    bool isListening() const { return stream_.isListening(); }
    // The local time the current listener started from, as stored text.
    const QString& startTime() const { return startTime_; }

private:
    void onNewRegistrations(const QuerySnapshot& snapshot);

    ResubscribingListener stream_;
    QString startTime_;
    QSet<QString> announced_; // ids, since the start
    ShellMessageCallback onMessage_;
};
