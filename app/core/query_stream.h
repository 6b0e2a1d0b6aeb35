#pragma once
// A query listener's side of the database channel: the documents and change
// lists of its events decoded and kept between events.

#include <QList>
#include <QVariant>
#include <memory>
#include <mutex>
#include <optional>

#include "cloud_database.h"

// The channel's map of one document, and the change list of an event.
DocumentSnapshot decodeDocument(const QVariant& v);
QList<DocumentChange> decodeChanges(const QVariantMap& m);

// What a query listener keeps between its events, shared by the decoding
// thread (which applies each event to `kept`) and the UI thread (which takes
// the state reached so far). Events that come while a snapshot waits for the
// UI thread join it: the UI gets the latest documents and the changes since
// what it got last. The kept documents are rarely copied when an event comes
// (a copy of 100,000 documents per commit was more than the decoding thread
// could do at full speed): the list the UI let go of is brought up to date
// instead, or a copy made ahead on a pool thread. A large result is let go
// of on a pool thread: the stream usually ends on the UI thread.
class QueryStream {
public:
    // Results this large take long enough to free to keep it off the UI thread.
    static constexpr qsizetype kReleasedOffThreadFrom = 1000;

    QueryStream() = default;
    QueryStream(const QueryStream&) = delete;
    QueryStream& operator=(const QueryStream&) = delete;
    ~QueryStream();

    // Decoding thread. True when the UI thread must be asked to take the state
    // (none is asked yet, and there is something to show).
    bool apply(const QVariant& v);
    // UI thread: the snapshot of what was applied since the last one; none
    // when an earlier call took it already.
    std::shared_ptr<QuerySnapshot> take();

private:
    QList<DocumentChange> combinedChanges() const;
    QList<DocumentSnapshot> takePrepared();
    void dropPrepared();

    std::mutex mutex_;
    QList<DocumentSnapshot> kept_;
    QList<DocumentSnapshot> taken_; // as the UI last got them (shares their data)
    QList<DocumentSnapshot> parts_; // of a first snapshot still coming
    bool loading_ = false;          // parts of a first snapshot have come, not its last
    bool allAdded_ = false;         // a first snapshot waits: every document is new to the UI
    bool asked_ = false;            // the UI thread has been asked to take
    bool inPlaceOnly_ = true;       // every waiting change kept its document's place
    // An event's changes and the size of the list after it (-1: a whole
    // snapshot, which cannot be replayed on other documents).
    struct Event {
        QList<DocumentChange> changes;
        qsizetype size = -1;
    };
    QList<Event> waiting_;                    // the events not taken yet
    QList<DocumentSnapshot> spare_;           // what the UI took before `taken_`
    std::optional<QList<Event>> spareBehind_; // the events `spare_` lacks, when they can be replayed
    QList<DocumentChange> addedAll_;          // a first snapshot's changes, while they match what is kept
    // A copy of a large result taken with no spare to follow it, made on a
    // pool thread meanwhile for the next change: what is kept is then
    // shared with what the UI took, and a copy made only when the change
    // comes holds it up (100,000 documents: tens of milliseconds).
    struct Prepared {
        std::mutex mutex;
        QList<DocumentSnapshot> from; // until the job takes it
        QList<DocumentSnapshot> docs; // the copy, once made
    };
    std::shared_ptr<Prepared> prepared_;
};
