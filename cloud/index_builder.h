#pragma once
// Builds field indexes in the background. A field's index is built in
// chunks, each a short write transaction of its own, so that a commit never
// waits for more than one chunk; while it is built, every commit keeps the
// part already built (and the rest, harmlessly) up to date, and queries go
// without it until it is complete.
//
// The indexes a deployment's queries need are declared (declaredIndexes) and
// built when the store opens; a query that needs one nobody declared asks for
// it, and runs without it until it is there.

#include <QList>
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace cloud::index {

struct Declared {
    QString collection;
    QStringList fields;
};
// The indexes the application's queries use.
const QList<Declared>& declaredIndexes();
bool isDeclared(const QString& collection, const QString& field);

// A composite index: equality fields, then the field the query orders by
// (the last one). A query with a limit that filters on some of the leading
// fields by equality and orders by the last walks it from the first match
// and stops at the limit, instead of reading and sorting every match.
struct Composite {
    QString collection;
    QStringList fields;
    QString name; // its name among the collection's fields (compositeName)
};
// The composite indexes the application's ordered, limited queries use.
const QList<Composite>& declaredComposites();
// Those of one collection.
const QList<Composite>& compositesOf(const QString& collection);

class Builder {
public:
    // Builds one chunk of the field's index after document id `resumeAfter`
    // (empty: from the start) and moves it on; true once the index is
    // complete. Throwing gives the field up until it is asked for again.
    using Chunk = std::function<bool(const QString& collection, const QString& field, QString& resumeAfter)>;

    // True while the next chunk had better wait (the store's log is long
    // and readers keep it from starting over): the build then waits a
    // while before each chunk, so that commits never pay for its log.
    using Hold = std::function<bool()>;

    explicit Builder(Chunk chunk, Hold hold = {});
    ~Builder();
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;

    // Queues the field's index unless it is queued or being built.
    void request(const QString& collection, const QString& field);
    // Waits until every index asked for so far is complete.
    void wait();

private:
    void run();

    Chunk chunk_;
    Hold hold_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<std::pair<QString, QString>> queue_;
    std::set<std::pair<QString, QString>> asked_; // queued or being built
    bool stop_ = false;
    std::thread thread_;
};

} // namespace cloud::index
