/*
 * Keeps products in linked tables: by id, in list order, by code, and as counts of code lengths
 * under four-character prefixes. upsert() and remove() change them together, while join() and
 * leave() handle the code and prefix side. Arrival numbers come from one growing counter, so the
 * members of a code stay sorted and a binary search finds them. reset() refills everything,
 * through fill() when the list is long. Barcode look-ups follow code_rule::match, as CodeMatcher
 * does for bare codes.
 */
#include "product_index.h"

#include <exception>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "field_reader.h"

std::optional<ProductRecord> productFromDocument(const QVariantMap& data, const QString& id, QString* why)
{
    FieldReader fields(data, FieldMode::Strict);
    const ProductRecord p = productFrom(fields, id);
    // The record is built first and judged afterwards: one field error discards all of it, so a
    // partly read product is not returned.
    if (const std::optional<FieldError>& wrong = fields.error()) {
        if (why) {
            *why = wrong->outOfRange
                       ? QStringLiteral("%1 is out of range (%2)").arg(wrong->field).arg(wrong->value.toDouble())
                       : QStringLiteral("%1 is not %2 (%3)")
                             .arg(wrong->field, wrong->expected, QLatin1String(wrong->value.typeName()));
        }
        return std::nullopt;
    }
    return p;
}

void code_rule::addCode(Prefixes& prefixes, const QString& code)
{
    // Counts calls, not distinct codes: two products with the code ABCD12 give {6: 2} under ABCD.
    // Shorter codes are left out, since they can only match exactly.
    if (code.size() >= kPrefixLength) ++prefixes[code.left(kPrefixLength)][int(code.size())];
}

void code_rule::dropCode(Prefixes& prefixes, const QString& code)
{
    if (code.size() < kPrefixLength) return;
    const auto prefix = prefixes.find(code.left(kPrefixLength));
    if (prefix == prefixes.end()) return;
    const auto length = prefix->find(int(code.size()));
    // With {6: 2} under ABCD, the first drop leaves {6: 1}; the second reaches 0 and removes the
    // length, then the empty prefix. Look-ups therefore try no length that has no code left.
    if (length != prefix->end() && --length->second <= 0) prefix->erase(length);
    if (prefix->empty()) prefixes.erase(prefix);
}

void CodeMatcher::add(const QString& code)
{
    // A repeated code must not reach addCode(), or its length would be counted twice for one entry
    // in the set.
    if (code.isEmpty() || codes_.contains(code)) return;
    codes_.insert(code);
    code_rule::addCode(prefixes_, code);
}

std::optional<QString> CodeMatcher::match(const QString& barcode) const
{
    return code_rule::match(barcode, prefixes_, [this](const QString& code) { return codes_.contains(code); });
}

void ProductIndex::reset(const QList<ProductRecord>& products)
{
    QList<ProductRef> records;
    records.reserve(products.size());
    for (const ProductRecord& p : products) records.append(std::make_shared<const ProductRecord>(p));
    reset(records);
}

// A large catalogue is indexed three tables at a time.
constexpr qsizetype kFilledSideBySideFrom = 4096;

void ProductIndex::reset(const QList<ProductRef>& products)
{
    clear();
    // fill() leaves the index empty when two products share an id, so the loop below starts from a
    // clear state. There upsert() lets the later record replace the earlier one in its place.
    if (products.size() >= kFilledSideBySideFrom && fill(products)) return;
    byId_.reserve(products.size());
    codes_.reserve(products.size());
    for (const ProductRef& p : products) upsert(p);
}

namespace {
// Work run beside the calling thread: on a thread of its own when one can
// start, else at once. Whatever it throws comes back from wait().
class SideJob {
public:
    explicit SideJob(std::function<void()> work) : work_(std::move(work))
    {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            run();
        }
    }
    ~SideJob()
    {
        // Joining here covers an exception thrown before wait(): destroying a joinable std::thread
        // would end the program.
        if (thread_.joinable()) thread_.join();
    }
    // The running thread holds this object's address, so the job must stay where it was built.
    SideJob(const SideJob&) = delete;
    SideJob& operator=(const SideJob&) = delete;

    void wait()
    {
        if (thread_.joinable()) thread_.join();
        // The join comes first, so failed_ is no longer being written when it is read. The
        // exchange empties it, so a second wait() does not throw again.
        if (failed_) std::rethrow_exception(std::exchange(failed_, nullptr));
    }

private:
    void run()
    {
        // An exception that left a thread's function would end the program, so it is stored for
        // wait().
        try {
            work_();
        } catch (...) {
            failed_ = std::current_exception();
        }
    }
    std::function<void()> work_;
    std::exception_ptr failed_;
    std::thread thread_;
};
} // namespace

bool ProductIndex::fill(const QList<ProductRef>& products)
{
    // What upsert() does one product after another, when no id comes twice:
    // product i arrives i-th, joins its code and answers its exact look-up.
    SideJob codes([&] {
        // No lock is needed: this job alone writes codes_, the next one prefixes_, and the calling
        // thread byId_ and order_. The product list is only read.
        codes_.reserve(products.size());
        for (qsizetype i = 0; i < products.size(); ++i) {
            const ProductRef& record = products.at(i);
            CodeEntry& entry = codes_[record->kod];
            entry.members.append({quint64(i), record});
            if (!entry.first) entry.first = record;
            entry.exact = record;
        }
    });
    SideJob prefixes([&] {
        for (const ProductRef& record : products) code_rule::addCode(prefixes_, record->kod);
    });
    bool distinct = true;
    byId_.reserve(products.size());
    for (qsizetype i = 0; i < products.size() && distinct; ++i) {
        const ProductRef& record = products.at(i);
        order_.push_back(record);
        const auto before = byId_.size();
        // Inserting a known id overwrites its slot without growing the table, so an unchanged size
        // reveals the duplicate and ends the loop.
        byId_.insert(record->id, Slot{record, std::prev(order_.end()), quint64(i)});
        distinct = byId_.size() != before;
    }
    // Both jobs must end before clear() below, which empties the tables they write.
    codes.wait();
    prefixes.wait();
    nextArrival_ = quint64(products.size());
    if (!distinct) clear();
    return distinct;
}

void ProductIndex::clear()
{
    byId_.clear();
    order_.clear();
    codes_.clear();
    prefixes_.clear();
    nextArrival_ = 0;
}

namespace {
template <class Members> auto memberAt(Members& members, quint64 arrival)
{
    // Finds the first member whose arrival is not below the wanted one. With arrivals 2, 5 and 9,
    // asking for 5 gives that member, but asking for 6 gives 9, so a caller unsure of a hit must
    // compare.
    return std::lower_bound(members.begin(), members.end(), arrival,
                            [](const auto& m, quint64 a) { return m.first < a; });
}
} // namespace

void ProductIndex::join(const ProductRef& record, quint64 arrival)
{
    CodeEntry& entry = codes_[record->kod];
    entry.members.append({arrival, record}); // arrivals only grow: the end is its place
    if (!entry.first) entry.first = record;  // arrivals only grow: a later one is never first
    code_rule::addCode(prefixes_, record->kod);
}

void ProductIndex::leave(const ProductRecord& record, quint64 arrival)
{
    const auto entry = codes_.find(record.kod);
    if (entry != codes_.end()) {
        const auto member = memberAt(entry->members, arrival);
        if (member != entry->members.end() && member->first == arrival) entry->members.erase(member);
        // Only the product that answers the exact look-up clears it; when another member leaves,
        // the answer stays.
        if (entry->exact && entry->exact->id == record.id) entry->exact.reset();
        // An entry without members is erased, so each code found in codes_ has a first product to
        // give.
        if (entry->members.empty())
            codes_.erase(entry);
        else if (entry->first->id == record.id)
            entry->first = entry->members.begin()->second;
    }
    code_rule::dropCode(prefixes_, record.kod);
}

void ProductIndex::upsert(const ProductRecord& product) { upsert(std::make_shared<const ProductRecord>(product)); }

void ProductIndex::upsert(ProductRef record)
{
    const ProductRecord& product = *record;
    auto it = byId_.find(product.id);
    if (it == byId_.end()) {
        order_.push_back(record);
        it = byId_.insert(product.id, Slot{record, std::prev(order_.end()), nextArrival_++});
        join(record, it->arrival);
    } else if (it->record->kod != product.kod) {
        // leave() needs the old record and old arrival, so it runs before the slot is overwritten.
        leave(*it->record, it->arrival);
        it->record = record;
        *it->place = record;
        // A new arrival puts the product last among those of its new code, while its place in the
        // list stays.
        it->arrival = nextArrival_++;
        join(record, it->arrival);
    } else {
        // Same code: it keeps its place among the products of that code.
        it->record = record;
        *it->place = record;
        CodeEntry& entry = *codes_.find(product.kod);
        memberAt(entry.members, it->arrival)->second = record;
        if (entry.first->id == product.id) entry.first = record;
    }
    // Done for all three cases, since join() does not set the exact answer.
    codes_[product.kod].exact = record;
}

void ProductIndex::remove(const QString& id)
{
    const auto it = byId_.find(id);
    if (it == byId_.end()) return;
    // The slot owns the record and the list position, so it is erased last.
    leave(*it->record, it->arrival);
    order_.erase(it->place);
    byId_.erase(it);
}

ProductRef ProductIndex::findByBarcode(const QString& code) const
{
    const std::optional<QString> matched =
        code_rule::match(code, prefixes_, [this](const QString& c) { return codes_.contains(c); });
    if (!matched) return nullptr;
    // The match was confirmed against codes_, so this look-up finds an entry. With the codes 8690
    // and 869012, scanning 8690123 tries length 6 before 4 and gives 869012.
    const auto entry = codes_.constFind(*matched);
    // The exact entry may have left with another product of the same code:
    // that code's first product still answers. A prefix match gives the first.
    if (*matched == code && entry->exact) return entry->exact;
    return entry->first;
}

ProductRef ProductIndex::findById(const QString& id) const
{
    const auto it = byId_.constFind(id);
    return it == byId_.constEnd() ? nullptr : it->record;
}

ProductRef ProductIndex::byCode(const QString& code) const
{
    const auto it = codes_.constFind(code);
    // Can be null for a known code too, once the product that last answered it has left.
    return it == codes_.constEnd() ? nullptr : it->exact;
}

QList<ProductRef> ProductIndex::products() const
{
    QList<ProductRef> out;
    out.reserve(qsizetype(order_.size()));
    for (const ProductRef& record : order_) out.append(record);
    return out;
}

QList<int> ProductIndex::codeLengthsUnder(const QString& prefix) const
{
    QList<int> out;
    // Keys are exactly four characters long, so a prefix of another length gives an empty list.
    // Lengths come longest first.
    const auto it = prefixes_.constFind(prefix);
    if (it != prefixes_.constEnd())
        for (const auto& [length, count] : *it) out.append(length);
    return out;
}
