#pragma once
// Collects the Qt log lines written while it lives (from any thread), in
// place of the usual output.

#include <QStringList>
#include <QtGlobal>
#include <mutex>

namespace testing_support {

class CapturedLog {
public:
    CapturedLog()
    {
        {
            std::lock_guard lock(mutex());
            active() = this;
        }
        previous_ = qInstallMessageHandler(&CapturedLog::collect);
    }
    ~CapturedLog()
    {
        qInstallMessageHandler(previous_);
        std::lock_guard lock(mutex());
        active() = nullptr;
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    QStringList lines() const
    {
        std::lock_guard lock(mutex());
        return lines_;
    }
    // How many lines contain the part.
    int containing(const QString& part) const { return int(lines().filter(part).size()); }

private:
    static void collect(QtMsgType, const QMessageLogContext&, const QString& text)
    {
        std::lock_guard lock(mutex());
        if (active()) active()->lines_ << text;
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static CapturedLog*& active()
    {
        static CapturedLog* log = nullptr;
        return log;
    }

    QtMessageHandler previous_ = nullptr;
    QStringList lines_;
};

} // namespace testing_support
