#include "inventory_list_model.h"

#include <QTimer>

InventoryListModel::InventoryListModel(QObject* parent) : QAbstractListModel(parent) {}

void InventoryListModel::applySnapshot(const QuerySnapshot& snapshot, bool first)
{
    if (first) {
        rows_.clear();
        rows_.reserve(snapshot.docs.size());
        for (const DocumentSnapshot& doc : snapshot.docs)
            rows_.insert(doc.id, inventoryRowFromDocument(doc.id, doc.data));
    } else {
        for (const DocumentChange& change : snapshot.docChanges) {
            if (change.type == DocumentChange::Type::Removed)
                rows_.remove(change.doc.id);
            else
                rows_.insert(change.doc.id, inventoryRowFromDocument(change.doc.id, change.doc.data));
        }
    }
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
    QTimer::singleShot(0, this, [this] {
        if (pending_) rebuildNow();
    });
}

void InventoryListModel::rebuildNow()
{
    pending_ = false;
    QList<const InventoryRow*> all;
    all.reserve(rows_.size());
    for (const InventoryRow& row : std::as_const(rows_)) all.append(&row);
    // Document ids give a stable order whatever the hash does.
    std::sort(all.begin(), all.end(), [](const InventoryRow* a, const InventoryRow* b) { return a->id < b->id; });
    stats_ = computeInventoryStats(all);
    categories_ = distinctCategories(all);
    // A category that no longer occurs would hide everything: cleared first.
    if (filters_.category && !categories_.contains(*filters_.category)) filters_.category.reset();
    const QList<const InventoryRow*> shown = applyInventoryFilters(all, filters_);
    beginResetModel();
    groups_ = groupInventoryRows(shown, sort_);
    items_.clear();
    shownGroups_ = 0;
    for (int c = 0; c < groups_.size(); ++c) {
        const CategoryGroups& category = groups_.at(c);
        items_.append(Item{Kind::Header, category.category, int(category.groups.size()), -1, c});
        for (int g = 0; g < category.groups.size(); ++g) items_.append(Item{Kind::Card, category.category, 0, g, c});
        shownGroups_ += int(category.groups.size());
    }
    endResetModel();
    emit rebuilt();
}

int InventoryListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(items_.size()); }

QVariant InventoryListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= items_.size()) return {};
    const Item& item = items_.at(index.row());
    if (role == KindRole) return int(item.kind);
    if (role == Qt::DisplayRole) return item.kind == Kind::Header ? item.category : groupOf(item).name;
    return {};
}
