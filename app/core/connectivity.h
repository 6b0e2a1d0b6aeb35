#pragma once
// The device's connection as the app sees it, through the connectivity
// plug-in: a one-off check, and a watcher that reports the first answer
// and every change. The device counts as online when any connection kind
// other than "none" is reported.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>
#include <functional>

// The connection kinds now ("wifi", "ethernet", ..., or "none"). Throws
// CloudException (plug-in "connectivity") when the plug-in cannot answer.
QCoro::Task<QStringList> checkConnectivity();

bool isOnlineKinds(const QStringList& kinds);

// One per controller. Every watcher of the process shares one stream of the
// plug-in, so one watcher stopping never silences another.
class ConnectivityWatcher : public QObject {
    Q_OBJECT
public:
    using FirstAction = std::function<void(bool online)>;
    using ChangeAction = std::function<void(bool online, bool wasOffline)>;

    explicit ConnectivityWatcher(QObject* parent = nullptr);
    ~ConnectivityWatcher() override;

    // Asks for the connection now (then first(online)) and follows the
    // changes (then change(online, wasOffline) for each). Starting again
    // stops the previous watch first.
    void start(FirstAction first, ChangeAction change);
    void stop();

    bool online() const { return online_; }

    // The stream delivered kinds (used by the shared stream).
    void deliver(const QStringList& kinds);

private:
    QCoro::Task<void> askFirst(quint64 generation);

    bool online_ = true;
    bool watching_ = false;
    quint64 generation_ = 0;
    FirstAction first_;
    ChangeAction change_;
};
