#pragma once
// The signed-in session's two live notification listeners: the count of
// unread notifications (the bell's badge, with a message bar when it grows)
// and, for platform owners, new registrations. A stream error is logged and
// the listener stays; a restart always cancels the previous subscription.

#include <QColor>
#include <QObject>
#include <functional>

#include "framework/cloud_database.h"

// Shows a message bar on the shell: text, colour, duration.
using ShellMessageCallback = std::function<void(const QString& text, const QColor& color, int durationMs)>;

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
    bool isListening() const { return subscription_.active(); }
    // Set by every snapshot only; a stop or restart keeps it.
    int unreadCount() const { return unreadCount_; }

signals:
    // After every snapshot, changed or not.
    void unreadCountUpdated(int count);

private:
    void onUnreadNotifications(const QuerySnapshot& snapshot);

    ListenerRegistration subscription_;
    int unreadCount_ = 0;
    ShellMessageCallback onMessage_;
};

class RegistrationListener : public QObject {
    Q_OBJECT
public:
    static constexpr int kMessageMs = 10000;

    explicit RegistrationListener(QObject* parent = nullptr);

    void setOnMessage(ShellMessageCallback callback) { onMessage_ = std::move(callback); }
    // Announces registrations made from now on.
    void start();
    void stop();
    bool isListening() const { return subscription_.active(); }
    // The local time the current listener started from, as stored text.
    const QString& startTime() const { return startTime_; }

private:
    void onNewRegistrations(const QuerySnapshot& snapshot);

    ListenerRegistration subscription_;
    QString startTime_;
    ShellMessageCallback onMessage_;
};
