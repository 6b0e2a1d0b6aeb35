#pragma once
// Turns per transaction line on this device: the writes of one line (a scan
// raising it, a removal taking it away) run one after another from their
// read of the line until their batch has been sent. The database answers a
// device's requests in the order they were sent, so the next read of the
// line sees the batch before it, and two quick scans of one code add to one
// line instead of making two.

#include <QHash>
#include <QString>
#include <coroutine>
#include <deque>

class LineTurns {
public:
    // The device's turns (UI thread only).
    static LineTurns& instance();

    class Turn;
    struct Awaiter {
        LineTurns* turns;
        QString key;
        bool await_ready();
        void await_suspend(std::coroutine_handle<> waiter);
        Turn await_resume();
    };
    // co_await acquire(key) gives the line's turn once every earlier holder
    // has released it, in the order they asked.
    Awaiter acquire(const QString& key) { return Awaiter{this, key}; }

private:
    void release(const QString& key);

    // A key is present while held; its queue holds the waiters behind.
    QHash<QString, std::deque<std::coroutine_handle<>>> queues_;
};

// Held by one writer of a line; released by release() or at its end.
class LineTurns::Turn {
public:
    Turn() = default;
    Turn(LineTurns* turns, QString key) : turns_(turns), key_(std::move(key)) {}
    Turn(Turn&& other) noexcept : turns_(std::exchange(other.turns_, nullptr)), key_(std::move(other.key_)) {}
    Turn& operator=(Turn&& other) noexcept;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() { release(); }

    void release();

private:
    LineTurns* turns_ = nullptr;
    QString key_;
};

// The key of one line as this device writes it: the database instance, the
// company, the document, the code, the type and, for staff, the recorder.
QString lineTurnKey(const QString& app, const QString& companyId, const QString& document, const QString& code,
                    const QString& type, const QString& staffRecorder);
