#pragma once
// Collects the Qt log lines written while it lives (from any thread), in
// place of the usual output: every line, or only those of one category
// ("korvane.app", the application's developer log). Captures may nest; each
// one sees the lines written while it lives.

#include <QStringList>
#include <QtGlobal>
#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

namespace testing_support {

class CapturedLog {
public:
    // onLine, when given, also gets each captured line as it is written.
    explicit CapturedLog(const char* category = nullptr, std::function<void(const QString&)> onLine = {})
        : category_(category),
          onLine_(std::move(onLine))
    {
        std::lock_guard lock(mutex());
        if (active().empty()) previous() = qInstallMessageHandler(&CapturedLog::collect);
        active().push_back(this);
    }
    ~CapturedLog()
    {
        std::lock_guard lock(mutex());
        active().erase(std::find(active().begin(), active().end(), this));
        if (active().empty()) qInstallMessageHandler(previous());
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    QStringList lines() const
    {
        std::lock_guard lock(mutex());
        return lines_;
    }
    void clear()
    {
        std::lock_guard lock(mutex());
        lines_.clear();
    }
    // How many lines contain the part.
    int containing(const QString& part) const { return int(lines().filter(part).size()); }

private:
    static void collect(QtMsgType, const QMessageLogContext& context, const QString& text)
    {
        std::lock_guard lock(mutex());
        for (CapturedLog* log : active()) {
            if (log->category_ && (!context.category || std::strcmp(context.category, log->category_) != 0)) continue;
            log->lines_ << text;
            if (log->onLine_) log->onLine_(text);
        }
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<CapturedLog*>& active()
    {
        static std::vector<CapturedLog*> logs;
        return logs;
    }
    static QtMessageHandler& previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }

    const char* category_;
    std::function<void(const QString&)> onLine_;
    QStringList lines_;
};

} // namespace testing_support
