/*
 * Keeps scans made offline as two JSON lists in the encrypted store, one waiting and one failed,
 * and replays the waiting ones. Each operation describes its change as a function over the lists;
 * runStep has the store run it on its worker and brings back the owner's counts, which setCounts
 * publishes. Lists are decoded through a cache held apart from the queue object, so steps can
 * finish after the queue is gone. A clear raises a generation number that makes older steps write
 * nothing. processQueue replays entries one at a time while the steps recording earlier outcomes
 * are still under way.
 */
#include "offline_queue.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <atomic>
#include <cmath>
#include <deque>

#include "core/cloud_errors.h"
#include "core/dev_log.h"
#include "core/encrypted_store.h"
#include "core/local_time.h"

namespace {

// The members in the order a new entry writes them; failedAt is added by
// the move to the failed store.
const QStringList& memberOrder()
{
    // queuedEntryText uses this list twice: to write the known members in order, and to tell which
    // members are unknown and go after them.
    static const QStringList order{
        QStringLiteral("barkod"),           QStringLiteral("urunAdi"),    QStringLiteral("urunIdForLog"),
        QStringLiteral("formSecilenIslem"), QStringLiteral("aktifEvrak"), QStringLiteral("aktifDepo"),
        QStringLiteral("targetDefDpo"),     QStringLiteral("companyId"),  QStringLiteral("userEmail"),
        QStringLiteral("userRole"),         QStringLiteral("iadeSebebi"), QStringLiteral("gorsel"),
        QStringLiteral("hedefDepo"),        QStringLiteral("queueId"),    QStringLiteral("enqueuedAt"),
        QStringLiteral("retries"),          QStringLiteral("failedAt")};
    return order;
}

std::optional<QString> textMember(const QJsonObject& object, const QString& key)
{
    // A missing member, a null and a value of another type all come back as nothing, and the
    // caller chooses the default.
    const QJsonValue v = object.value(key);
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

qint64 retriesMember(const QJsonObject& object)
{
    // Whatever is no usable count starts again at 0: the text "3", -1 and 2.5 all give 0, while
    // the number 3 gives 3.
    const QJsonValue v = object.value(QStringLiteral("retries"));
    if (!v.isDouble()) return 0;
    const double d = v.toDouble();
    // Whole, not negative, and small enough to count on.
    if (!std::isfinite(d) || d < 0 || d != std::floor(d) || d > 1e15) return 0;
    return qint64(d);
}

QJsonValue optionalText(const std::optional<QString>& text)
{
    // An absent text is written as an explicit null, which textMember reads back as nothing.
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

void appendJsonString(QString& out, const QString& text)
{
    out += QLatin1Char('"');
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
}

// A JSON value's text. The members this system writes are texts, nulls and
// whole numbers; anything else is spelt by the JSON writer.
void appendJsonValue(QString& out, const QJsonValue& value)
{
    if (value.isString()) {
        appendJsonString(out, value.toString());
    } else if (value.isNull()) {
        out += QLatin1String("null");
    } else if (value.isDouble() && value.toDouble() == std::floor(value.toDouble())
               && std::abs(value.toDouble()) < 1e15) {
        // Written without fraction or exponent, so a retry count of 3 is stored as 3.
        out += QString::number(qint64(value.toDouble()));
    } else {
        // QJsonDocument takes an array or an object but no bare value, so the value is wrapped and
        // the brackets are cut off again: [2.5] gives 2.5.
        const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        out += QString::fromUtf8(array.mid(1, array.size() - 2));
    }
}

bool isQueueId(const QString& text)
{
    // fromString also accepts a UUID in braces. Comparing with the plain spelling lets only the
    // form without braces through, in upper or lower case.
    const QUuid id = QUuid::fromString(text);
    return !id.isNull() && text.compare(id.toString(QUuid::WithoutBraces), Qt::CaseInsensitive) == 0;
}

// ---- worker side -------------------------------------------------------------
// Everything below runs on the store's worker, one step at a time.

struct Entry {
    // Holds the stored members as they were read, including those view has no place for, so
    // rewriting the list does not lose them.
    QJsonObject object;
    QueuedTransaction view;
    QString text;

    // Builds the three parts from one object so that they always agree. A changed entry has to be
    // made here again; altering object alone would leave the old text to be written. The move
    // comes last because view and text are read from the object first.
    static Entry of(QJsonObject object)
    {
        Entry e;
        e.view = QueuedTransaction::fromJson(object);
        e.text = queuedEntryText(object);
        e.object = std::move(object);
        return e;
    }
};
using EntryList = QList<Entry>;

// The last list a step decoded or wrote, kept by its text: the next step
// decodes again only when the stored text is another.
struct ListCache {
    std::optional<QString> text;
    EntryList entries;
};

} // namespace

// Held through a shared pointer by the queue and by each step under way, so a step can still use
// it after the queue object is destroyed.
struct OfflineTransactionQueue::Shared {
    // Raised by clearOfflineQueue; a step asked for under an older value
    // writes nothing.
    std::atomic<quint64> generation{0};
    // Worker only.
    ListCache queue;
    ListCache failed;
};

namespace {

using Shared = OfflineTransactionQueue::Shared;

// One stored list as a step sees it.
class StoredList {
public:
    StoredList(QMap<QString, QString>& map, QString key, ListCache& cache)
        : map_(map),
          key_(std::move(key)),
          cache_(cache)
    {
        // A key without a value gives an empty list that is not present. A value that cannot be
        // decoded also gives an empty list, but one that is present and marked unreadable, which
        // write and remove need to know.
        const auto it = map_.constFind(key_);
        if (it == map_.constEnd()) return;
        present_ = true;
        stored_ = *it;
        if (cache_.text && *cache_.text == stored_) {
            entries = cache_.entries;
            return;
        }
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(stored_.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !doc.isArray()) {
            readable_ = false;
            return;
        }
        const QJsonArray array = doc.array();
        entries.reserve(array.size());
        for (const QJsonValue& v : array) {
            // One element that is no object makes the whole list unreadable. Keeping the others
            // would let the next write replace the value with a shortened list without a copy
            // being put aside.
            if (!v.isObject()) {
                readable_ = false;
                entries.clear();
                return;
            }
            entries.append(Entry::of(v.toObject()));
        }
        // Reached only by a fully decoded list, so an unreadable value is never taken from the
        // cache as a good one.
        cache_.text = stored_;
        cache_.entries = entries;
    }

    EntryList entries; // what the list holds, to be changed by the step

    // The list becomes entries; the value it replaces is kept aside first
    // when it could not be read.
    void write(QStringList* notes)
    {
        keepAsideIfUnreadable(notes);
        QString text;
        // About 400 characters per entry and 2 for the brackets; a wrong guess costs only a
        // reallocation.
        text.reserve(entries.size() * 400 + 2);
        text += QLatin1Char('[');
        for (qsizetype i = 0; i < entries.size(); ++i) {
            if (i) text += QLatin1Char(',');
            text += entries[i].text;
        }
        text += QLatin1Char(']');
        map_.insert(key_, text);
        // The next step finds this same text in the map and skips the decoding. Should the map
        // hold something else by then, the texts differ and the list is decoded afresh, so the
        // cache cannot hide the stored value.
        cache_.text = text;
        cache_.entries = entries;
    }

    void remove(QStringList* notes)
    {
        keepAsideIfUnreadable(notes);
        map_.remove(key_);
        entries.clear();
        cache_.text.reset();
        cache_.entries.clear();
    }

    bool present() const { return present_; }

    qsizetype indexOf(const QString& queueId) const
    {
        for (qsizetype i = 0; i < entries.size(); ++i)
            if (entries[i].view.queueId == queueId) return i;
        return -1;
    }

private:
    // The last few unreadable values of a key, newest last, as a JSON array
    // of texts under the key + ".unreadable".
    void keepAsideIfUnreadable(QStringList* notes)
    {
        if (!present_ || readable_) return;
        const QString asideKey = key_ + OfflineTransactionQueue::kUnreadableSuffix;
        QJsonArray kept;
        const QJsonDocument old = QJsonDocument::fromJson(map_.value(asideKey).toUtf8());
        // An earlier aside value that is no array is given up, and a new array is begun.
        if (old.isArray()) kept = old.array();
        kept.append(stored_);
        while (kept.size() > OfflineTransactionQueue::kUnreadableKept) kept.removeFirst();
        map_.insert(asideKey, QString::fromUtf8(QJsonDocument(kept).toJson(QJsonDocument::Compact)));
        notes->append(QStringLiteral("Offline queue: the value of %1 could not be read (%2 bytes); kept aside as %3")
                          .arg(key_)
                          .arg(stored_.toUtf8().size())
                          .arg(asideKey));
        readable_ = true; // kept once per step
    }

    QMap<QString, QString>& map_;
    QString key_;
    ListCache& cache_;
    bool present_ = false;
    bool readable_ = true;
    QString stored_;
};

int ownCount(const EntryList& entries, const QueueOwner& owner)
{
    int n = 0;
    for (const Entry& e : entries) n += owner.owns(e.view);
    return n;
}

// What a step tells the UI thread.
struct StepReport {
    bool stale = false; // asked for before a clear: nothing was written
    // Both counts are set together, or neither is: they stay empty for a stale step and for one
    // run without an owner. Callers therefore test pending and then read both.
    std::optional<int> pending;
    std::optional<int> failed;
    QStringList notes;
};

// The lists of one step, decoded when first asked for.
class Lists {
public:
    Lists(QMap<QString, QString>& map, Shared& shared) : map_(map), shared_(shared) {}

    StoredList& queue()
    {
        // Made on first use and kept for the rest of the step, so later calls see the edits made
        // before them, and a list nobody asks for is not decoded.
        if (!queue_) queue_.emplace(map_, OfflineTransactionQueue::kQueueKey, shared_.queue);
        return *queue_;
    }
    StoredList& failed()
    {
        if (!failed_) failed_.emplace(map_, OfflineTransactionQueue::kFailedKey, shared_.failed);
        return *failed_;
    }
    void writeQueue()
    {
        queue().write(&report.notes);
        changed_ = true;
    }
    void writeFailed()
    {
        failed().write(&report.notes);
        changed_ = true;
    }
    void removeFailed()
    {
        failed().remove(&report.notes);
        changed_ = true;
    }
    // Both lists without the owner's entries; a list left empty goes.
    void dropOwned(const QueueOwner& owner)
    {
        // With three owned entries and two of another account the two are written back; with only
        // owned ones the key itself is removed. An unreadable list has no entries here, so it is
        // removed too, after its value has been kept aside. A list that held nothing of the
        // owner's is left untouched.
        for (StoredList* list : {&queue(), &failed()}) {
            if (!list->present()) continue;
            const qsizetype before = list->entries.size();
            list->entries.removeIf([&](const Entry& e) { return owner.owns(e.view); });
            if (list->entries.isEmpty())
                list->remove(&report.notes);
            else if (list->entries.size() != before)
                list->write(&report.notes);
            else
                continue;
            changed_ = true;
        }
    }
    bool changed() const { return changed_; }
    void count(const std::optional<QueueOwner>& owner)
    {
        if (!owner) return;
        report.pending = ownCount(queue().entries, *owner);
        report.failed = ownCount(failed().entries, *owner);
    }

    StepReport report;

private:
    QMap<QString, QString>& map_;
    Shared& shared_;
    std::optional<StoredList> queue_;
    std::optional<StoredList> failed_;
    bool changed_ = false;
};

using Work = std::function<void(Lists&)>;

// One store step over the two lists. Runs without the queue object, so an
// entry's step is taken even when the queue has gone meanwhile. The counts
// are the owner's, when one is given. (Callers name its arguments before
// the co_await: GCC 12 mishandles temporaries with destructors there.)
QCoro::Task<StepReport> runStep(EncryptedStore* store, std::shared_ptr<Shared> shared, std::optional<QueueOwner> owner,
                                Work work)
{
    // Filled in on the store's worker and read here only after update has finished.
    auto report = std::make_shared<StepReport>();
    // Read when the step is asked for, not when it runs. If this is 4 and a clear raises the
    // number to 5 before the step's turn comes, the step sees the difference and writes nothing.
    const quint64 asked = shared->generation.load();
    EncryptedStore::Change change = [shared, report, asked, owner, work](QMap<QString, QString>& map) {
        if (shared->generation.load() != asked) {
            report->stale = true;
            return false;
        }
        Lists lists(map, *shared);
        work(lists);
        // Counted after the work, so the numbers include what this step changed. With an owner
        // this decodes both lists, even when the work touched only one.
        lists.count(owner);
        *report = std::move(lists.report);
        // Tells the store whether the map was changed; steps that only read return false.
        return lists.changed();
    };
    co_await store->update(std::move(change));
    for (const QString& note : std::as_const(report->notes)) devLog(note);
    co_return *report;
}

QList<QueuedTransaction> viewsOf(const EntryList& entries, const std::optional<QueueOwner>& owner)
{
    // Without an owner the entries of every account are returned.
    QList<QueuedTransaction> out;
    out.reserve(entries.size());
    for (const Entry& e : entries)
        if (!owner || owner->owns(e.view)) out.append(e.view);
    return out;
}

// An entry's step under way while the next entry is replayed.
struct Settling {
    QCoro::Task<StepReport> step;
    bool posted = false;
    // Set by the step on the worker, so it may be read only once the step has been awaited.
    std::shared_ptr<bool> moved;
    QString queueId;
};

// Entries whose steps may be under way at once while later entries are
// replayed: what a crash can make a pass find posted already.
constexpr size_t kMaxSettling = 16;

// Waits for the oldest steps under way until at most `keep` are left, and
// counts their entries. False when the queue was cleared meanwhile
// (nothing was written).
QCoro::Task<bool> finishSettling(std::deque<Settling>& settling, size_t keep, SyncResult& result,
                                 const std::function<void(const StepReport&)>& tell)
{
    while (settling.size() > keep) {
        // The oldest step is awaited first. Its other fields are copied out before pop_front
        // destroys them.
        const StepReport report = co_await std::move(settling.front().step);
        const bool posted = settling.front().posted;
        const bool moved = *settling.front().moved;
        const QString queueId = settling.front().queueId;
        settling.pop_front();
        tell(report);
        if (report.stale) co_return false;
        // Counted only now that the step has run: an outcome whose step turned out stale is
        // neither synced nor failed in the result.
        if (posted) ++result.synced;
        if (moved) {
            ++result.failed;
            devLog(QStringLiteral("Offline queue: entry moved to failed store after %1 retries (queueId: %2)")
                       .arg(OfflineTransactionQueue::kMaxAttempts)
                       .arg(queueId));
        }
    }
    co_return true;
}

void appendFailed(Lists& lists, QJsonObject object)
{
    // Replaces any earlier failedAt, so the time is that of the latest move.
    object.insert(QStringLiteral("failedAt"), localIsoNow());
    EntryList& failed = lists.failed().entries;
    failed.append(Entry::of(std::move(object)));
    // New entries go in at the end, so cutting from the front drops the oldest ones.
    if (failed.size() > OfflineTransactionQueue::kMaxFailed)
        failed.erase(failed.begin(), failed.end() - OfflineTransactionQueue::kMaxFailed);
    lists.writeFailed();
}

} // namespace

// ---- records ----------------------------------------------------------------

QueuedTransaction QueuedTransaction::fromJson(const QJsonObject& o)
{
    // Reading never fails: a missing or mistyped text becomes empty, formSecilenIslem becomes
    // "type_count" and retries becomes 0. A damaged entry thus still has a view to work with,
    // while its object keeps the stored members.
    QueuedTransaction t;
    t.barkod = textMember(o, QStringLiteral("barkod")).value_or(QString());
    t.urunAdi = textMember(o, QStringLiteral("urunAdi")).value_or(QString());
    t.urunIdForLog = textMember(o, QStringLiteral("urunIdForLog"));
    t.formSecilenIslem = textMember(o, QStringLiteral("formSecilenIslem")).value_or(QStringLiteral("type_count"));
    t.aktifEvrak = textMember(o, QStringLiteral("aktifEvrak")).value_or(QString());
    t.aktifDepo = textMember(o, QStringLiteral("aktifDepo")).value_or(QString());
    t.targetDefDpo = textMember(o, QStringLiteral("targetDefDpo")).value_or(QString());
    t.companyId = textMember(o, QStringLiteral("companyId")).value_or(QString());
    t.userEmail = textMember(o, QStringLiteral("userEmail")).value_or(QString());
    t.userRole = textMember(o, QStringLiteral("userRole")).value_or(QString());
    t.iadeSebebi = textMember(o, QStringLiteral("iadeSebebi"));
    t.gorsel = textMember(o, QStringLiteral("gorsel"));
    t.hedefDepo = textMember(o, QStringLiteral("hedefDepo"));
    t.queueId = textMember(o, QStringLiteral("queueId")).value_or(QString());
    t.enqueuedAt = textMember(o, QStringLiteral("enqueuedAt")).value_or(QString());
    t.retries = retriesMember(o);
    t.failedAt = textMember(o, QStringLiteral("failedAt"));
    return t;
}

QJsonObject QueuedTransaction::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("barkod"), barkod);
    o.insert(QStringLiteral("urunAdi"), urunAdi);
    o.insert(QStringLiteral("urunIdForLog"), optionalText(urunIdForLog));
    o.insert(QStringLiteral("formSecilenIslem"), formSecilenIslem);
    o.insert(QStringLiteral("aktifEvrak"), aktifEvrak);
    o.insert(QStringLiteral("aktifDepo"), aktifDepo);
    o.insert(QStringLiteral("targetDefDpo"), targetDefDpo);
    o.insert(QStringLiteral("companyId"), companyId);
    o.insert(QStringLiteral("userEmail"), userEmail);
    o.insert(QStringLiteral("userRole"), userRole);
    o.insert(QStringLiteral("iadeSebebi"), optionalText(iadeSebebi));
    o.insert(QStringLiteral("gorsel"), optionalText(gorsel));
    o.insert(QStringLiteral("hedefDepo"), optionalText(hedefDepo));
    o.insert(QStringLiteral("queueId"), queueId);
    o.insert(QStringLiteral("enqueuedAt"), enqueuedAt);
    o.insert(QStringLiteral("retries"), double(retries));
    // Unlike the other optional members, which are written as null, this one is left out until it
    // has a value.
    if (failedAt) o.insert(QStringLiteral("failedAt"), *failedAt);
    return o;
}

// Writes known members in memberOrder and unknown ones after them in the object's own order, so
// equal objects give equal texts. An object with x as 1 and barkod as "a" becomes
// {"barkod":"a","x":1}.
QString queuedEntryText(const QJsonObject& entry)
{
    QString out(QLatin1Char('{'));
    bool first = true;
    auto add = [&](const QString& key, const QJsonValue& value) {
        if (!first) out += QLatin1Char(',');
        first = false;
        appendJsonString(out, key);
        out += QLatin1Char(':');
        appendJsonValue(out, value);
    };
    for (const QString& key : memberOrder())
        if (entry.contains(key)) add(key, entry.value(key));
    for (auto it = entry.begin(); it != entry.end(); ++it)
        if (!memberOrder().contains(it.key())) add(it.key(), it.value());
    out += QLatin1Char('}');
    return out;
}

bool QueueOwner::owns(const QueuedTransaction& entry) const
{
    // The e-mail must match exactly, while an entry stored without a company belongs to its user
    // in any company. The owner a in c1 owns entries of a with c1 or with no company, but not
    // those of a in c2 or of b in c1.
    return entry.userEmail == email && (entry.companyId == companyId || entry.companyId.isEmpty());
}

bool QueuedScanKey::matches(const QueuedTransaction& entry) const
{
    // Without an email the same scan by any user matches; callers in this queue also test the
    // ownership of the entry.
    return entry.barkod == code && entry.companyId == companyId && entry.aktifEvrak == document
           && entry.formSecilenIslem == type && (!email || entry.userEmail == *email);
}

// ---- the queue ----------------------------------------------------------------

OfflineTransactionQueue::OfflineTransactionQueue(QObject* parent) : OfflineTransactionQueue(nullptr, parent) {}

OfflineTransactionQueue::OfflineTransactionQueue(EncryptedStore* store, QObject* parent)
    : QObject(parent),
      store_(store),
      shared_(std::make_shared<Shared>())
{}

OfflineTransactionQueue::~OfflineTransactionQueue() = default;

EncryptedStore& OfflineTransactionQueue::store()
{
    // The device's store is found on first use: tests choose the device
    // folder after the queue is made.
    if (!store_) store_ = &EncryptedStore::device();
    return *store_;
}

// Changes only whose entries are counted and handled from now on. The published counts stay those
// of the earlier owner until refreshQueueCounts or another step brings new ones.
void OfflineTransactionQueue::setOwner(std::optional<QueueOwner> owner) { owner_ = std::move(owner); }

void OfflineTransactionQueue::setCounts(int pending, int failed)
{
    pendingCount_ = pending;
    failedCount_ = failed;
    // Sent after every report, also when the number is the same, until closeStream. The stored
    // counts are updated even after that.
    if (!closed_) emit pendingCountChanged(pending);
}

// Silences the count signal, makes processQueue refuse new passes and stops a running one before
// its next entry.
void OfflineTransactionQueue::closeStream() { closed_ = true; }

// Gives the entry a fresh id, time and retry count, whatever the caller had put there. The
// duplicate check is part of the step that appends: as steps run one at a time, the second of two
// equal scans made in quick succession already sees the first. A duplicate writes nothing and
// comes back without an id.
QCoro::Task<OfflineTransactionQueue::Enqueued>
OfflineTransactionQueue::enqueue(QueuedTransaction entry, std::optional<QueuedScanKey> unlessQueued)
{
    QPointer<OfflineTransactionQueue> self(this);
    entry.queueId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    entry.enqueuedAt = localIsoNow();
    entry.retries = 0;
    entry.failedAt.reset();
    auto duplicate = std::make_shared<bool>(false);
    // Duplicates are looked for among the entry's own account and company, which need not be those
    // of owner_.
    const QueueOwner identity{entry.userEmail, entry.companyId};
    const Work work = [=](Lists& lists) {
        EntryList& queued = lists.queue().entries;
        if (unlessQueued) {
            for (const Entry& e : std::as_const(queued))
                if (identity.owns(e.view) && unlessQueued->matches(e.view)) {
                    *duplicate = true;
                    return;
                }
        }
        queued.append(Entry::of(entry.toJson()));
        lists.writeQueue();
    };
    const StepReport report = co_await runStep(&store(), shared_, owner_, work);
    // Skipped when the queue was destroyed during the wait, when a clear came between (it sets the
    // counts itself), and without an owner, as nothing was counted then. The other methods keep
    // the same rule.
    if (self && !report.stale && report.pending) self->setCounts(*report.pending, *report.failed);
    co_return Enqueued{*duplicate, *duplicate ? QString() : entry.queueId};
}

QCoro::Task<QList<QueuedTransaction>> OfflineTransactionQueue::readQueue()
{
    auto out = std::make_shared<QList<QueuedTransaction>>();
    const std::optional<QueueOwner> nobody;
    // Returns the waiting entries of every account, not just the owner's. If a clear overtakes the
    // step, the work does not run and the list stays empty.
    const Work work = [out](Lists& lists) { *out = viewsOf(lists.queue().entries, std::nullopt); };
    co_await runStep(&store(), shared_, nobody, work);
    co_return *out;
}

QCoro::Task<QList<QueuedTransaction>> OfflineTransactionQueue::readFailedStore()
{
    if (!owner_) co_return {};
    auto out = std::make_shared<QList<QueuedTransaction>>();
    // Copied because the step runs on the worker, while owner_ may be changed on the calling side.
    const QueueOwner owner = *owner_;
    const std::optional<QueueOwner> nobody;
    const Work work = [out, owner](Lists& lists) { *out = viewsOf(lists.failed().entries, owner); };
    co_await runStep(&store(), shared_, nobody, work);
    co_return *out;
}

QCoro::Task<bool> OfflineTransactionQueue::hasQueuedDuplicate(QString code, QString companyId, QString document,
                                                              QString type, std::optional<QString> email)
{
    if (!owner_) co_return false;
    auto found = std::make_shared<bool>(false);
    const QueueOwner owner = *owner_;
    const QueuedScanKey key{code, companyId, document, type, email};
    const std::optional<QueueOwner> nobody;
    const Work work = [=](Lists& lists) {
        // Only the owner's entries count, so an equal scan left by another account is not reported
        // as a duplicate.
        for (const Entry& e : std::as_const(lists.queue().entries))
            if (owner.owns(e.view) && key.matches(e.view)) *found = true;
    };
    co_await runStep(&store(), shared_, nobody, work);
    co_return *found;
}

QCoro::Task<void> OfflineTransactionQueue::refreshQueueCounts()
{
    if (!owner_) co_return;
    QPointer<OfflineTransactionQueue> self(this);
    // The work is empty on purpose: runStep counts the owner's entries after any work, and those
    // counts are all that is needed.
    const Work nothing = [](Lists&) {};
    const StepReport report = co_await runStep(&store(), shared_, owner_, nothing);
    if (self && !report.stale && report.pending) self->setCounts(*report.pending, *report.failed);
}

QCoro::Task<void> OfflineTransactionQueue::moveToFailedStore(QueuedTransaction entry)
{
    QPointer<OfflineTransactionQueue> self(this);
    const Work work = [entry](Lists& lists) {
        QJsonObject object = entry.toJson();
        EntryList& queued = lists.queue().entries;
        // Removal and append share one step, so no other step sees the entry in both lists or in
        // neither. An entry without an id, or one no longer waiting, is still added, made from the
        // caller's copy.
        const qsizetype at = entry.queueId.isEmpty() ? -1 : lists.queue().indexOf(entry.queueId);
        if (at >= 0) {
            object = queued.takeAt(at).object; // as last stored
            lists.writeQueue();
        }
        appendFailed(lists, std::move(object));
    };
    const StepReport report = co_await runStep(&store(), shared_, owner_, work);
    if (self && !report.stale && report.pending) self->setCounts(*report.pending, *report.failed);
}

QCoro::Task<void> OfflineTransactionQueue::clearFailedStore()
{
    if (!owner_) co_return;
    QPointer<OfflineTransactionQueue> self(this);
    const QueueOwner owner = *owner_;
    const Work work = [owner](Lists& lists) {
        StoredList& failed = lists.failed();
        if (!failed.present()) return;
        const qsizetype before = failed.entries.size();
        failed.entries.removeIf([&](const Entry& e) { return owner.owns(e.view); });
        // An emptied list loses its key and is not stored as an empty array. When nothing was
        // owned, neither branch runs and the step writes nothing.
        if (failed.entries.isEmpty())
            lists.removeFailed();
        else if (failed.entries.size() != before)
            lists.writeFailed();
    };
    const StepReport report = co_await runStep(&store(), shared_, owner_, work);
    if (self && !report.stale && report.pending) self->setCounts(*report.pending, *report.failed);
}

QCoro::Task<void> OfflineTransactionQueue::clearOfflineQueue()
{
    QPointer<OfflineTransactionQueue> self(this);
    // Must come before the step below is asked for. Steps already waiting carry the old number and
    // turn stale, while the clearing step reads the new one and runs. A pass under way compares
    // the same number and stops.
    shared_->generation.fetch_add(1);
    // Another account's scans on this device are not this logout's to drop:
    // they wait for that account's next sign-in.
    if (owner_) {
        const QueueOwner owner = *owner_;
        const Work work = [owner](Lists& lists) { lists.dropOwned(owner); };
        co_await runStep(&store(), shared_, std::nullopt, work);
    }
    // Set directly, as the step ran without an owner and brought no counts.
    if (self) self->setCounts(0, 0);
}

// Takes the owner's waiting entries in queue order, replays each and records the outcome in a step
// of its own: removed when posted, otherwise a retry more or a move to the failed store. An
// unreachable cloud ends the pass and leaves the entry as it was. Only one pass runs at a time.
// The result counts the entries whose steps have been awaited.
QCoro::Task<SyncResult> OfflineTransactionQueue::processQueue(ReplayAction replay)
{
    if (processing_) {
        // This caller gets an empty result at once; the running pass sees the flag when its batch
        // is done and reads the queue again.
        readAgain_ = true;
        co_return SyncResult{};
    }
    if (!owner_ || closed_ || !replay) co_return SyncResult{};
    processing_ = true;
    readAgain_ = false;
    QPointer<OfflineTransactionQueue> self(this);
    // Clears the flag on every way out, exceptions included. If it stayed set, every later call
    // would return at the top and nothing would be replayed again.
    struct Done {
        QPointer<OfflineTransactionQueue> queue;
        ~Done()
        {
            if (queue) queue->processing_ = false;
        }
    } done{self};

    // What the entries' steps need, kept here: they are taken even when
    // the queue goes meanwhile.
    EncryptedStore* store = &this->store();
    const std::shared_ptr<Shared> shared = shared_;
    const QueueOwner owner = *owner_;
    const std::optional<QueueOwner> ownerOf = owner;
    const quint64 generation = shared->generation.load();
    // The pointer is tested first, since closed_ cannot be read once the queue is destroyed.
    auto current = [&] { return self && !self->closed_ && shared->generation.load() == generation; };
    const std::function<void(const StepReport&)> tell = [&self](const StepReport& report) {
        if (self && !report.stale && report.pending) self->setCounts(*report.pending, *report.failed);
    };
    std::deque<Settling> settling;

    SyncResult result;
    // The ids replayed in this pass. A failed entry stays in the queue with a higher count, and
    // without this set a second reading would replay it at once and use up its retries in a single
    // pass.
    QSet<QString> tried;
    for (;;) {
        // The owner's entries not tried in this pass, in queue order; a
        // missing, malformed or repeated queueId is replaced and stored
        // before the entry is replayed.
        auto batch = std::make_shared<QList<QueuedTransaction>>();
        const Work take = [batch, owner, tried](Lists& lists) {
            EntryList& queued = lists.queue().entries;
            QSet<QString> seen;
            bool repaired = false;
            for (Entry& e : queued) {
                // Only the owner's entries get new ids, but seen also holds those of other
                // accounts. The settling step finds an entry by id alone, taking the first match,
                // so an owned entry that repeats an earlier id would make it change the wrong one.
                // Of two owned entries with the same id, the second gets a new one.
                if (owner.owns(e.view) && (!isQueueId(e.view.queueId) || seen.contains(e.view.queueId))) {
                    QJsonObject object = e.object;
                    object.insert(QStringLiteral("queueId"), QUuid::createUuid().toString(QUuid::WithoutBraces));
                    e = Entry::of(std::move(object));
                    repaired = true;
                }
                seen.insert(e.view.queueId);
                if (owner.owns(e.view) && !tried.contains(e.view.queueId)) batch->append(e.view);
            }
            if (repaired) lists.writeQueue();
        };
        const StepReport taken = co_await runStep(store, shared, ownerOf, take);
        tell(taken);
        if (taken.stale) co_return result;

        for (const QueuedTransaction& entry : std::as_const(*batch)) {
            // Closed, cleared or destroyed since the last entry: nothing more is replayed, but the
            // steps already asked for are awaited and counted.
            if (!current()) {
                co_await finishSettling(settling, 0, result, tell);
                co_return result;
            }
            tried.insert(entry.queueId);
            // A replay that throws leaves this value in place and so counts as a failed attempt.
            ReplayOutcome outcome = ReplayOutcome::Failed;
            try {
                outcome = co_await replay(entry);
            } catch (const std::exception& e) {
                devLog(QStringLiteral("Offline queue process error: ") + errorText(e));
            }
            // Cleared meanwhile: nothing of the old queue comes back.
            if (shared->generation.load() != generation) co_return result;
            // The cloud cannot be reached: the entry waits for the next pass
            // without a retry counted.
            if (outcome == ReplayOutcome::Unreachable) {
                // Entries replayed earlier in the pass have their outcomes recorded before the
                // pass ends.
                co_await finishSettling(settling, 0, result, tell);
                co_return result;
            }

            auto moved = std::make_shared<bool>(false);
            const QString queueId = entry.queueId;
            const Work settle = [=](Lists& lists) {
                StoredList& queue = lists.queue();
                // Looked up again by id, because the position may have shifted since the batch was
                // taken: earlier entries were removed and new scans may have been added.
                const qsizetype at = queue.indexOf(queueId);
                if (at < 0) return; // gone meanwhile
                if (outcome == ReplayOutcome::Posted || outcome == ReplayOutcome::AlreadyPosted) {
                    queue.entries.removeAt(at);
                    lists.writeQueue();
                    return;
                }
                // This attempt is included: an entry stored with 1 retry has now had 2 attempts.
                // Below kMaxAttempts the 2 is stored and the entry waits for a later pass;
                // otherwise it moves to the failed store with the stored count left at 1.
                const qint64 attempts = queue.entries[at].view.retries + 1;
                if (attempts >= OfflineTransactionQueue::kMaxAttempts) {
                    QJsonObject object = queue.entries.takeAt(at).object; // unchanged
                    lists.writeQueue();
                    appendFailed(lists, std::move(object));
                    *moved = true;
                    return;
                }
                QJsonObject object = queue.entries[at].object;
                object.insert(QStringLiteral("retries"), double(attempts));
                // Replaced in its own place, so a failed entry keeps its turn in the queue.
                queue.entries[at] = Entry::of(std::move(object));
                lists.writeQueue();
            };
            // The entry's step is asked for now and runs while the next
            // entries are replayed: the store's worker keeps the steps in
            // order, and a crash before it lands only makes the next pass
            // find the entry posted already.
            if (!co_await finishSettling(settling, kMaxSettling - 1, result, tell)) co_return result;
            const bool posted = outcome == ReplayOutcome::Posted || outcome == ReplayOutcome::AlreadyPosted;
            // At most 15 steps are left after the wait above, so this one makes 16 at the most.
            settling.push_back(Settling{runStep(store, shared, ownerOf, settle), posted, moved, queueId});
        }
        // Every step has to land before the queue is read again: the next reading then finds
        // posted entries gone and the retry counts up to date.
        if (!co_await finishSettling(settling, 0, result, tell)) co_return result;
        // current() comes first because self may be null by now. A request made during this pass
        // leads to one more reading, which takes only entries not tried yet.
        if (!current() || !self->readAgain_) break;
        self->readAgain_ = false;
    }
    co_return result;
}
