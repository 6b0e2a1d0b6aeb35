/*
 * Turns snapshots into rows, and rows into the flat list of headers and cards that a view shows.
 * Snapshots and setters only change the inputs and call schedule(); rebuildNow() then does the
 * work on the next pass of the event loop. It refreshes what depends on the rows alone if they
 * changed, then filters, groups and flattens. Items hold indexes into groups_, so the two must be
 * replaced together, inside one model reset.
 */
#include "inventory_list_model.h"

#include <QTimer>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>
#include <utility>

#include "core/translations.h"

namespace {

// Frees a list the model no longer shows on a worker thread: 100,000 rows
// take the UI thread about a tenth of a second to free. Rows an open detail
// sheet still holds stay with it.
template <typename T> void releaseElsewhere(T&& old)
{
    (void)QtConcurrent::run([held = std::forward<T>(old)]() mutable { held = std::decay_t<T>(); });
}

} // namespace

InventoryListModel::InventoryListModel(QObject* parent) : QAbstractListModel(parent) {}

void InventoryListModel::applySnapshot(const QuerySnapshot& snapshot, bool first)
{
    if (first) {
        releaseElsewhere(std::exchange(rows_, {}));
        // Made in parallel: 100,000 rows are most of a first snapshot's work.
        const QString undefinedName = translate(QStringLiteral("undefined_product"));
        // The pointers lead into snapshot.docs, which outlives the blocking map below. The vector
        // is filled before the map starts and each job writes only its own slot, so no lock is
        // needed.
        std::vector<std::pair<const DocumentSnapshot*, InventoryRowPtr>> made;
        made.reserve(size_t(snapshot.docs.size()));
        for (const DocumentSnapshot& doc : snapshot.docs) made.push_back({&doc, nullptr});
        QtConcurrent::blockingMap(made, [&undefinedName](std::pair<const DocumentSnapshot*, InventoryRowPtr>& job) {
            job.second =
                std::make_shared<InventoryRow>(inventoryRowFromDocument(job.first->id, job.first->data, undefinedName));
        });
        // The cloud hands the documents over ordered by id: each goes at the end.
        for (const auto& [doc, row] : made) {
            // Ids a, b, c each append at the hinted end without a search. An id out of order or
            // repeated takes the other branch, where the later row replaces the earlier one.
            if (rows_.empty() || std::prev(rows_.end())->first < row->id)
                rows_.emplace_hint(rows_.end(), row->id, row);
            else
                rows_.insert_or_assign(row->id, row);
        }
    } else {
        for (const DocumentChange& change : snapshot.docChanges) {
            // Added and modified documents both get a newly made row, so a holder of the old
            // pointer keeps the old values.
            if (change.type == DocumentChange::Type::Removed)
                rows_.erase(change.doc.id);
            else
                rows_.insert_or_assign(change.doc.id, std::make_shared<InventoryRow>(
                                                          inventoryRowFromDocument(change.doc.id, change.doc.data)));
        }
    }
    rowsChanged_ = true;
    schedule();
}

void InventoryListModel::setSearchText(const QString& text)
{
    if (text == filters_.searchText) return;
    filters_.searchText = text;
    schedule();
}

void InventoryListModel::setSort(InventorySort sort)
{
    sort_ = sort;
    schedule();
}

void InventoryListModel::setStockFilter(StockFilter filter)
{
    filters_.stock = filter;
    schedule();
}

void InventoryListModel::setCategory(std::optional<QString> category)
{
    filters_.category = std::move(category);
    schedule();
}

void InventoryListModel::schedule()
{
    if (pending_) return;
    pending_ = true;
    // Passing this as the context drops the call if the model is destroyed first. A direct
    // rebuildNow() in the meantime clears pending_, and the timer then does nothing.
    QTimer::singleShot(0, this, [this] {
        if (pending_) rebuildNow();
    });
}

void InventoryListModel::rebuildNow()
{
    pending_ = false;
    if (rowsChanged_) {
        rowsChanged_ = false;
        byId_.clear();
        byId_.reserve(rows_.size());
        for (const auto& [id, row] : rows_) byId_.append(row);
        stats_ = computeInventoryStats(byId_);
        categories_ = distinctCategories(byId_);
        categoryKeys_.clear();
        for (const QString& c : std::as_const(categories_)) categoryKeys_.insert(c, turkishSortKey(c));
    }
    // A category that no longer occurs would hide everything: cleared first.
    if (filters_.category && !categories_.contains(*filters_.category)) filters_.category.reset();
    // Grouped before the reset begins, so the slow part runs while the view still has a consistent
    // list.
    QList<CategoryGroups> grouped = groupInventoryRows(applyInventoryFilters(byId_, filters_), sort_, categoryKeys_);
    beginResetModel();
    releaseElsewhere(std::exchange(groups_, std::move(grouped)));
    items_.clear();
    shownGroups_ = 0;
    // Two categories with 2 and 1 groups give header, card, card, header, card: five items, and
    // shownGroups_ is 3.
    for (int c = 0; c < groups_.size(); ++c) {
        const CategoryGroups& category = groups_.at(c);
        items_.append(Item{Kind::Header, category.category, int(category.groups.size()), -1, c});
        for (int g = 0; g < category.groups.size(); ++g) items_.append(Item{Kind::Card, category.category, 0, g, c});
        shownGroups_ += int(category.groups.size());
    }
    endResetModel();
    // Emitted after the reset has ended, so listeners can already read the new items, groups and
    // statistics.
    emit rebuilt();
}

int InventoryListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(items_.size()); }

QVariant InventoryListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= items_.size()) return {};
    const Item& item = items_.at(index.row());
    if (role == KindRole) return int(item.kind);
    // The kind is checked first because a header's groupIndex is -1, which groupOf() would use as
    // a list index.
    if (role == Qt::DisplayRole) return item.kind == Kind::Header ? item.category : groupOf(item).name;
    return {};
}
