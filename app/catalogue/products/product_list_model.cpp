/*
 * Holds each product as a shared entry in a sorted vector, with an index by id and a count per
 * code, and these three have to change together. The visible rows are plain pointers to the same
 * entries. Snapshots and search texts come in by separate ways, but both end in refilter, which
 * rebuilds the visible rows and resets the view.
 */
#include "product_list_model.h"

#include <QStringMatcher>
#include <algorithm>

ProductListModel::ProductListModel(QObject* parent) : QAbstractListModel(parent) {}
ProductListModel::~ProductListModel() = default;

// Computes the sort key and the lower-cased texts once, so sorting and searching do not repeat
// that work. The record is moved in last because the lines above still read it.
ProductListModel::EntryPtr ProductListModel::makeEntry(ProductRecord product)
{
    auto entry = std::make_shared<Entry>();
    entry->key = turkishSortKey(product.ad);
    entry->lowerName = plainLowerCase(product.ad);
    entry->lowerCode = plainLowerCase(product.kod);
    entry->lowerCategory = plainLowerCase(product.kat);
    entry->haystack = entry->lowerName + QChar(1) + entry->lowerCode + QChar(1) + entry->lowerCategory;
    entry->product = std::move(product);
    return entry;
}

// The id settles equal names, so every entry has exactly one place and a binary search finds it
// again.
bool ProductListModel::before(const EntryPtr& a, const EntryPtr& b)
{
    const int c = compareSortKeys(a->key, b->key);
    if (c != 0) return c < 0;
    return a->product.id < b->product.id;
}

void ProductListModel::insertSorted(const EntryPtr& entry)
{
    sorted_.insert(std::lower_bound(sorted_.begin(), sorted_.end(), entry, before), entry);
    byId_.insert(entry->product.id, entry);
    addCode(entry->product.kod);
}

// Needs the stored entry, not the changed record: its old key leads to its place. The pointer
// comparison keeps a neighbour from being erased instead.
void ProductListModel::eraseSorted(const EntryPtr& entry)
{
    const auto it = std::lower_bound(sorted_.begin(), sorted_.end(), entry, before);
    if (it != sorted_.end() && *it == entry) sorted_.erase(it);
    byId_.remove(entry->product.id);
    dropCode(entry->product.kod);
}

// Counted because two products may share a code. Removing one takes the count from 2 to 1, and the
// code still counts as taken.
void ProductListModel::addCode(const QString& code) { ++codes_[code]; }

void ProductListModel::dropCode(const QString& code)
{
    const auto it = codes_.find(code);
    if (it == codes_.end()) return;
    if (--it.value() <= 0) codes_.erase(it);
}

void ProductListModel::applySnapshot(const QuerySnapshot& snapshot, bool first)
{
    if (first) {
        byId_.clear();
        codes_.clear();
        sorted_.clear();
        sorted_.reserve(snapshot.docs.size());
        for (const DocumentSnapshot& doc : snapshot.docs) {
            EntryPtr entry = makeEntry(productFromMap(doc.data, doc.id));
            byId_.insert(entry->product.id, entry);
            addCode(entry->product.kod);
            sorted_.push_back(std::move(entry));
        }
        // One sort after loading avoids shifting the vector for every product inserted.
        std::sort(sorted_.begin(), sorted_.end(), before);
    } else {
        for (const DocumentChange& change : snapshot.docChanges) {
            // Added and modified products take the same path: the old entry goes and a new one is
            // inserted, so a renamed product moves to its new place and a known id is not listed
            // twice.
            if (const EntryPtr old = byId_.value(change.doc.id)) eraseSorted(old);
            if (change.type != DocumentChange::Type::Removed)
                insertSorted(makeEntry(productFromMap(change.doc.data, change.doc.id)));
        }
    }
    refilter();
    emit loaded();
}

void ProductListModel::setSearchText(const QString& text)
{
    if (text == search_) return;
    const QString lower = plainLowerCase(text);
    // Going from "sü" to "süt" can only lose rows, so the shown ones are enough; going back to
    // "sü" needs the full list.
    const bool narrowing = !lowerSearch_.isEmpty() && lower.contains(lowerSearch_);
    search_ = text;
    lowerSearch_ = lower;
    refilter(narrowing);
}

bool ProductListModel::matches(const Entry& entry) const
{
    return entry.lowerName.contains(lowerSearch_) || entry.lowerCode.contains(lowerSearch_)
           || entry.lowerCategory.contains(lowerSearch_);
}

// Narrowing reads the old visible pointers, so it is only allowed while their entries are alive.
// applySnapshot may have released some and therefore uses the full pass.
void ProductListModel::refilter(bool narrowing)
{
    beginResetModel();
    if (lowerSearch_.isEmpty()) {
        shown_.clear();
        shown_.reserve(sorted_.size());
        for (const EntryPtr& entry : sorted_) shown_.push_back(entry.get());
    } else if (lowerSearch_.contains(QChar(1))) {
        std::vector<const Entry*> next;
        for (const EntryPtr& entry : sorted_)
            if (matches(*entry)) next.push_back(entry.get());
        shown_ = std::move(next);
    } else {
        const QStringMatcher matcher(lowerSearch_);
        std::vector<const Entry*> next;
        next.reserve(narrowing ? shown_.size() : sorted_.size());
        if (narrowing) {
            for (const Entry* entry : shown_)
                if (matcher.indexIn(entry->haystack) >= 0) next.push_back(entry);
        } else {
            for (const EntryPtr& entry : sorted_)
                if (matcher.indexIn(entry->haystack) >= 0) next.push_back(entry.get());
        }
        shown_ = std::move(next);
    }
    endResetModel();
}

int ProductListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(shown_.size()); }

QVariant ProductListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(shown_.size())) return {};
    const ProductRecord& p = shown_[size_t(index.row())]->product;
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return p.ad;
    case ProductIdRole:
        return p.id;
    case CodeRole:
        return p.kod;
    case CategoryRole:
        return p.kat;
    default:
        return {};
    }
}

// The row counts visible products, not all loaded ones, and a row out of range throws.
const ProductRecord& ProductListModel::productAt(int row) const { return shown_.at(size_t(row))->product; }

// Also finds products hidden by the search. The pointer lasts only until a snapshot replaces or
// removes the entry, so copy the record before waiting.
const ProductRecord* ProductListModel::findById(const QString& id) const
{
    const EntryPtr entry = byId_.value(id);
    return entry ? &entry->product : nullptr;
}
