#pragma once
// Runs a cloud plug-in's calls one at a time and in order, with the slow part
// off the UI thread: each job is prepared on the UI thread (reads the client
// state), works on a worker thread (the back end), and finishes on the UI
// thread (updates the client state, answers). In order, so that a sign-out
// sent after a sign-in is applied after it.

#include <QObject>
#include <QThreadPool>
#include <deque>
#include <functional>

class CloudPluginWorker : public QObject {
public:
    using Finish = std::function<void()>;
    using Work = std::function<Finish()>;
    // Gives the work, or an empty function when the job ended while preparing.
    using Prepare = std::function<Work()>;

    explicit CloudPluginWorker(QObject* parent = nullptr);
    ~CloudPluginWorker() override; // finishes the running work and does the pending jobs' work

    void enqueue(Prepare prepare);

private:
    void startNext();

    QThreadPool pool_;
    std::deque<Prepare> queue_;
    bool busy_ = false;
};
