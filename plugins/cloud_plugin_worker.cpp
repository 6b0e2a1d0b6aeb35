#include "cloud_plugin_worker.h"

#include <QMetaObject>

CloudPluginWorker::CloudPluginWorker(QObject* parent) : QObject(parent) { pool_.setMaxThreadCount(1); }

CloudPluginWorker::~CloudPluginWorker()
{
    pool_.waitForDone();
    // Calls already sent are done before the plug-in goes (a write batch
    // committed just before the window closed must be stored); nobody is
    // left to hear their answers.
    while (!queue_.empty()) {
        Prepare prepare = std::move(queue_.front());
        queue_.pop_front();
        if (Work work = prepare()) work();
    }
}

void CloudPluginWorker::enqueue(Prepare prepare)
{
    queue_.push_back(std::move(prepare));
    startNext();
}

void CloudPluginWorker::startNext()
{
    while (!busy_ && !queue_.empty()) {
        Prepare prepare = std::move(queue_.front());
        queue_.pop_front();
        Work work = prepare();
        if (!work) continue;
        busy_ = true;
        pool_.start([this, work = std::move(work)]() {
            Finish finish = work();
            QMetaObject::invokeMethod(
                this,
                [this, finish = std::move(finish)]() {
                    busy_ = false;
                    if (finish) finish();
                    startNext();
                },
                Qt::QueuedConnection);
        });
    }
}
