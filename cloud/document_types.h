#pragma once
// The document store's public vocabulary: who asks, what is read and written,
// what a query says, what a live listener receives, and the error it throws.

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <exception>
#include <optional>
#include <string>

#include "local_cloud.h"
#include "value_types.h"

namespace cloud {

// Error code texts, shared with the plug-in that forwards them to the app.
namespace errc {
inline const QString NotFound = QStringLiteral("not-found");
inline const QString AlreadyExists = QStringLiteral("already-exists");
inline const QString PermissionDenied = QStringLiteral("permission-denied");
inline const QString InvalidArgument = QStringLiteral("invalid-argument");
inline const QString Unavailable = QStringLiteral("unavailable");
inline const QString FailedPrecondition = QStringLiteral("failed-precondition");
} // namespace errc

class StoreError : public std::exception {
public:
    StoreError(QString code, QString message)
        : code_(std::move(code)),
          message_(std::move(message)),
          what_(QStringLiteral("[%1] %2").arg(code_, message_).toStdString())
    {}
    const QString& code() const { return code_; }
    const QString& message() const { return message_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    QString code_;
    QString message_;
    std::string what_;
};

// Who makes a request. Clients are checked against the access rules; the
// store's own jobs and the operator tool act with the rules off.
struct Actor {
    Caller caller;
    bool rulesOff = false;
    static Actor client(const Caller& caller) { return Actor{caller, false}; }
    static Actor server() { return Actor{Caller{}, true}; }
};

struct Document {
    QString collection;
    QString id;
    bool exists = false;
    QVariantMap data;
    // The time of the commit that last changed the document; none when it
    // does not exist. Distinct for every commit of the store, so that an
    // unchanged update time means an unchanged document.
    std::optional<Timestamp> updateTime = std::nullopt;
    QString path() const { return collection + QLatin1Char('/') + id; }
    friend bool operator==(const Document& a, const Document& b)
    {
        return a.collection == b.collection && a.id == b.id && a.exists == b.exists && a.data == b.data
               && a.updateTime == b.updateTime;
    }
};

// Verify writes nothing: it only carries a precondition (a document a
// transaction read and did not write).
enum class WriteKind { Set, Update, Create, Delete, Verify };

// What the stored document must be for a write of a batch to go ahead;
// exactly one of the two is given. Checked inside the commit: when it does
// not hold, the whole batch fails, as the hosted service fails it: "not-found"
// (should exist), "already-exists" (should not), "failed-precondition"
// (changed since the update time).
struct Precondition {
    std::optional<bool> exists;          // the document exists (true) or not (false)
    std::optional<Timestamp> updateTime; // the document exists and was last changed at this time
};

struct Write {
    WriteKind kind = WriteKind::Set;
    QString path;       // "collection/id"
    QVariantMap data;   // may hold Sentinel values
    bool merge = false; // Set only: merge into the stored document
    std::optional<Precondition> precondition = std::nullopt;
};

enum class FilterOp { Equal, In, NotIn, Less, LessOrEqual, Greater, GreaterOrEqual };

struct Filter {
    QString field;
    FilterOp op = FilterOp::Equal;
    QVariant value; // In / NotIn: a QVariantList
};

struct Order {
    QString field;
    bool descending = false;
};

// The document a query resumes after: its id and the data it had when read.
struct Cursor {
    QString path;
    QVariantMap data;
};

struct Query {
    QString collection;
    QList<Filter> filters;
    QList<Order> orderBy;
    std::optional<qint64> limit;
    std::optional<Cursor> startAfter;
};

struct DocumentChange {
    enum class Type { Added, Modified, Removed };
    Type type = Type::Added;
    Document doc;
    int oldIndex = -1; // place in the previous result, -1 when added
    int newIndex = -1; // place in the new result, -1 when removed
};

struct QuerySnapshot {
    QList<Document> docs;
    QList<DocumentChange> changes;
    bool more = false; // a part of a first result, more to come (FirstResult::InParts)
};

// How a query listener's first result comes: whole, or in parts handed over
// while the store still reads it, so that a large result is on its way
// before it is all read. In parts, each call gives the next documents in
// `docs` and no changes (every document is added), with `more` set on all
// but the last; the calls after the first result are as ever.
enum class FirstResult { Whole, InParts };

using ListenerId = quint64;

// One document's change by a commit: as it stood before the commit and as it
// stands after (nullopt: no document).
struct ChangeRecord {
    QString collection;
    QString id;
    std::optional<QVariantMap> before;
    std::optional<QVariantMap> after;
    // The commit's time: the update time of `after`.
    std::optional<Timestamp> updateTime = std::nullopt;
    // Committed by another process on the same store: `before` is not known
    // (nullopt says nothing), `after` is the document as read afterwards.
    bool beforeUnknown = false;
};

} // namespace cloud
