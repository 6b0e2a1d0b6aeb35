#pragma once
// The inventory's rows kept by document id from the live query's changes,
// and the grouped list built from them: a category header followed by its
// group cards, for each category. Whatever changes (a snapshot, a filter,
// the sort, the search), the list is rebuilt at most once per turn of the
// event loop.

#include <QAbstractListModel>
#include <QHash>
#include <map>

#include "core/cloud_database.h"
#include "inventory_rows.h"

class InventoryListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { KindRole = Qt::UserRole + 1 };
    enum class Kind { Header, Card };

    struct Item {
        Kind kind = Kind::Header;
        QString category;
        int groupCount = 0;  // headers
        int groupIndex = -1; // cards: index into its category's groups
        int categoryIndex = -1;
    };

    explicit InventoryListModel(QObject* parent = nullptr);

    void applySnapshot(const QuerySnapshot& snapshot, bool first);
    void setSearchText(const QString& text);
    void setSort(InventorySort sort);
    void setStockFilter(StockFilter filter);
    void setCategory(std::optional<QString> category);

    const QString& searchText() const { return filters_.searchText; }
    InventorySort sort() const { return sort_; }
    StockFilter stockFilter() const { return filters_.stock; }
    const std::optional<QString>& category() const { return filters_.category; }

    // Builds now what a scheduled rebuild would (tests, benchmarks).
    void rebuildNow();
    bool rebuildPending() const { return pending_; }

    const InventoryStats& stats() const { return stats_; }
    const QStringList& categories() const { return categories_; }
    const QList<CategoryGroups>& groups() const { return groups_; }
    int shownGroupCount() const { return shownGroups_; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const Item& itemAt(int row) const { return items_.at(row); }
    const ProductGroup& groupOf(const Item& item) const
    {
        return groups_.at(item.categoryIndex).groups.at(item.groupIndex);
    }

signals:
    void rebuilt();

private:
    void schedule();

    std::map<QString, InventoryRowPtr> rows_; // by document id: a stable order without sorting
    // Recomputed only when the rows change, not for a filter or the sort.
    bool rowsChanged_ = true;
    InventoryRows byId_;
    QHash<QString, TurkishSortKey> categoryKeys_;
    InventoryFilters filters_;
    InventorySort sort_ = InventorySort::NameAsc;
    bool pending_ = false;
    InventoryStats stats_;
    QStringList categories_;
    QList<CategoryGroups> groups_;
    QList<Item> items_;
    int shownGroups_ = 0;
};
