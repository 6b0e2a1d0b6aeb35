#pragma once
// The inventory screen's view of the products, all in memory: one row per
// product document (texts repaired, stock read as a whole number), the
// summary figures, the filters, and the grouping by category and then by
// product name.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "catalogue/turkish_text.h"
#include "core/cloud_database.h"

struct InventoryRow {
    QString id;
    QString kod;
    QString ad;
    QString kat;
    qint64 stok = 0;
    std::optional<qint64> minStok;
    // Cached for the searches and sorts.
    QString lowerKod;
    QString lowerAd;
    TurkishSortKey nameKey;

    // A minimum is set, the stock is above 0 and at most the minimum.
    bool critical() const { return minStok && stok > 0 && *minStok >= stok; }
};

// Rows are shared, never copied: the list's groups and an open detail sheet
// hold the same rows, which stay valid while any of them holds them.
using InventoryRowPtr = std::shared_ptr<const InventoryRow>;
using InventoryRows = QList<InventoryRowPtr>;

InventoryRow inventoryRowFromDocument(const QString& id, const QVariantMap& data);
// The same with the name of a product without one given (for worker threads,
// where the translation tables are not read).
InventoryRow inventoryRowFromDocument(const QString& id, const QVariantMap& data, const QString& undefinedName);

struct InventoryStats {
    int totalProducts = 0;
    qint64 totalStock = 0; // of the rows above 0
    int zeroStock = 0;     // rows at 0 or below
    int criticalStock = 0;
};
InventoryStats computeInventoryStats(const InventoryRows& rows);

// Distinct categories in the Turkish order.
QStringList distinctCategories(const InventoryRows& rows);

enum class InventorySort { NameAsc, NameDesc, StockAsc, StockDesc };
enum class StockFilter { All, InStock, OutOfStock, Critical };

struct InventoryFilters {
    QString searchText; // not trimmed
    StockFilter stock = StockFilter::All;
    std::optional<QString> category;
};
InventoryRows applyInventoryFilters(const InventoryRows& rows, const InventoryFilters& filters);

struct ProductGroup {
    QString name;
    QString category;
    qint64 totalStock = 0;
    InventoryRows rows; // in the order met
    bool critical = false;
    bool hasNegative = false;
};

struct CategoryGroups {
    QString category;
    QList<ProductGroup> groups;
};

// Categories in the Turkish order; groups within each by the sort option.
QList<CategoryGroups> groupInventoryRows(const InventoryRows& shown, InventorySort sort);

// The same with the sort keys of the category names at hand (the list keeps
// them between rebuilds).
QList<CategoryGroups> groupInventoryRows(const InventoryRows& shown, InventorySort sort,
                                         const QHash<QString, TurkishSortKey>& categoryKeys);
