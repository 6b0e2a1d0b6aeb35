#pragma once
// The inventory screen's view of the products, all in memory: one row per
// product document (texts repaired, stock read as a whole number), the
// summary figures, the filters, and the grouping by category and then by
// product name.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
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
InventoryStats computeInventoryStats(const QList<const InventoryRow*>& rows);

// Distinct categories in the Turkish order.
QStringList distinctCategories(const QList<const InventoryRow*>& rows);

enum class InventorySort { NameAsc, NameDesc, StockAsc, StockDesc };
enum class StockFilter { All, InStock, OutOfStock, Critical };

struct InventoryFilters {
    QString searchText; // not trimmed
    StockFilter stock = StockFilter::All;
    std::optional<QString> category;
};
QList<const InventoryRow*> applyInventoryFilters(const QList<const InventoryRow*>& rows,
                                                 const InventoryFilters& filters);

struct ProductGroup {
    QString name;
    QString category;
    qint64 totalStock = 0;
    QList<InventoryRow> rows; // in the order met
    bool critical = false;
    bool hasNegative = false;
};

struct CategoryGroups {
    QString category;
    QList<ProductGroup> groups;
};

// Categories in the Turkish order; groups within each by the sort option.
QList<CategoryGroups> groupInventoryRows(const QList<const InventoryRow*>& shown, InventorySort sort);

// The same with the sort keys of the category names at hand (the list keeps
// them between rebuilds).
QList<CategoryGroups> groupInventoryRows(const QList<const InventoryRow*>& shown, InventorySort sort,
                                         const QHash<QString, TurkishSortKey>& categoryKeys);
