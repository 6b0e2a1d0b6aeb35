#pragma once
// A live listener held for a session that is opened again after an error.
// The cloud ends a listener with its error; left at that, whatever it feeds
// (the product index, the bell's count) would stay as it is for the rest of
// the session.

#include <QObject>
#include <QTimer>
#include <functional>

#include "cloud_database.h"

class ResubscribingListener : public QObject {
    Q_OBJECT
public:
    // Opens the listener; an empty registration when there is nothing to
    // listen to.
    using Open = std::function<ListenerRegistration()>;

    explicit ResubscribingListener(QObject* parent = nullptr);

    // The wait before opening again after this many errors in a row: 2 s
    // after each of the first three, then doubling: 4, 8, 16, 32, and 60 s
    // from the eighth on.
    static int retryDelaySeconds(int errors);

    // Drops the listener held and any pending retry, then opens one; open is
    // run again for every retry. The error count is kept: only a snapshot
    // resets it.
    void start(Open open);
    // Drops the listener and any pending retry; nothing is opened again.
    void stop();

    // To be called by the listener's snapshot handler: resets the error
    // count and cancels a pending retry.
    void succeeded();
    // To be called by the listener's error handler: counts the error and
    // opens the listener again after the delay.
    void failed();

    bool isListening() const { return registration_.active(); }
    int errors() const { return errors_; }
    // The wait of the pending retry in milliseconds; -1 when none is pending.
    int retryDelayMs() const { return retry_.isActive() ? retry_.interval() : -1; }

private:
    Open open_;
    ListenerRegistration registration_;
    QTimer retry_;
    int errors_ = 0;
};
