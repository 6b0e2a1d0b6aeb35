#include "line_turns.h"

#include <QStringList>

LineTurns& LineTurns::instance()
{
    static LineTurns turns;
    return turns;
}

bool LineTurns::Awaiter::await_ready()
{
    if (turns->queues_.contains(key)) return false;
    turns->queues_.insert(key, {});
    return true;
}

void LineTurns::Awaiter::await_suspend(std::coroutine_handle<> waiter) { turns->queues_[key].push_back(waiter); }

// A waiter resumed by release() finds the turn already handed to it.
LineTurns::Turn LineTurns::Awaiter::await_resume() { return Turn(turns, key); }

void LineTurns::release(const QString& key)
{
    auto it = queues_.find(key);
    if (it == queues_.end()) return;
    if (it->empty()) {
        queues_.erase(it);
        return;
    }
    // The turn passes straight to the next waiter; it runs now, until its
    // own next wait, and the key stays held for it.
    const std::coroutine_handle<> next = it->front();
    it->pop_front();
    next.resume();
}

LineTurns::Turn& LineTurns::Turn::operator=(Turn&& other) noexcept
{
    if (this != &other) {
        release();
        turns_ = std::exchange(other.turns_, nullptr);
        key_ = std::move(other.key_);
    }
    return *this;
}

void LineTurns::Turn::release()
{
    if (LineTurns* turns = std::exchange(turns_, nullptr)) turns->release(key_);
}

QString lineTurnKey(const QString& app, const QString& companyId, const QString& document, const QString& code,
                    const QString& type, const QString& staffRecorder)
{
    return QStringList{app, companyId, document, code, type, staffRecorder}.join(QChar(0));
}
