#pragma once
// Starting a task without waiting for it here. A QCoro task runs at once up
// to its first co_await, and its frame ends itself when the task is done,
// whether or not anyone awaits it; so a task may be let go. There are two
// ways, and only these two:
//
//   Start, don't wait (nothing here needs the outcome):
//       startDetached(service.notifySuperAdminOfRegistration(email));
//
//   Start, then touch this widget when the task is done; the callback is
//   skipped when the widget is gone by then:
//       QCoro::connect(setLanguage(code), this, [this] { retranslate(); });
//       QCoro::connect(deleteTransactionLine(controller_, id, this), this,
//                      [this, id](bool removed) { ... });
//
// A task started either way handles its own failures: an exception that
// leaves it is dropped with its frame. A screen's own coroutine that touches
// the screen after a co_await first checks a QPointer to it (the screen may
// be gone by then) and copies what it needs from the screen before the first
// co_await.

#include <QCoroTask>
#include <utility>

template <typename T> void startDetached(QCoro::Task<T>&& task)
{
    // The frame lives on without its task object.
    [[maybe_unused]] const QCoro::Task<T> running = std::move(task);
}
