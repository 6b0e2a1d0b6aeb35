#include "inventory_rows.h"

#include <QSet>
#include <algorithm>

#include "core/translations.h"
#include "session/field_reader.h"

InventoryRow inventoryRowFromDocument(const QString& id, const QVariantMap& data)
{
    return inventoryRowFromDocument(id, data, translate(QStringLiteral("undefined_product")));
}

InventoryRow inventoryRowFromDocument(const QString& id, const QVariantMap& data, const QString& undefinedName)
{
    // What is shown and counted: a damaged field must not hide the product.
    FieldReader fields(data, FieldMode::Lenient);
    InventoryRow row;
    row.id = id;
    row.kod = fields.text(QStringLiteral("kod")).value_or(QString()).trimmed();
    row.ad = fixTurkishLetters(fields.text(QStringLiteral("ad")).value_or(undefinedName).trimmed());
    row.kat = fixTurkishLetters(fields.text(QStringLiteral("kat")).value_or(QStringLiteral("Tanımsız")).trimmed());
    row.stok = fields.wholeNumber(QStringLiteral("stok")).value_or(0);
    row.minStok = fields.wholeNumber(QStringLiteral("minStok"));
    row.lowerKod = plainLowerCase(row.kod);
    row.lowerAd = plainLowerCase(row.ad);
    row.nameKey = turkishSortKey(row.ad);
    return row;
}

InventoryStats computeInventoryStats(const QList<const InventoryRow*>& rows)
{
    InventoryStats stats;
    stats.totalProducts = int(rows.size());
    for (const InventoryRow* r : rows) {
        if (r->stok > 0) stats.totalStock += r->stok;
        if (r->stok <= 0) ++stats.zeroStock;
        if (r->critical()) ++stats.criticalStock;
    }
    return stats;
}

QStringList distinctCategories(const QList<const InventoryRow*>& rows)
{
    QSet<QString> seen;
    QList<std::pair<TurkishSortKey, QString>> keyed;
    for (const InventoryRow* r : rows)
        if (!seen.contains(r->kat)) {
            seen.insert(r->kat);
            keyed.append({turkishSortKey(r->kat), r->kat});
        }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return compareSortKeys(a.first, b.first) < 0; });
    QStringList out;
    out.reserve(keyed.size());
    for (const auto& [key, name] : keyed) out << name;
    return out;
}

QList<const InventoryRow*> applyInventoryFilters(const QList<const InventoryRow*>& rows,
                                                 const InventoryFilters& filters)
{
    const QString search = plainLowerCase(filters.searchText);
    QList<const InventoryRow*> out;
    out.reserve(rows.size());
    for (const InventoryRow* r : rows) {
        if (!search.isEmpty() && !r->lowerAd.contains(search) && !r->lowerKod.contains(search)) continue;
        switch (filters.stock) {
        case StockFilter::All:
            break;
        case StockFilter::InStock:
            if (r->stok <= 0) continue;
            break;
        case StockFilter::OutOfStock:
            if (r->stok >= 0) continue;
            break;
        case StockFilter::Critical:
            if (!r->critical()) continue;
            break;
        }
        if (filters.category && r->kat != *filters.category) continue;
        out.append(r);
    }
    return out;
}

QList<CategoryGroups> groupInventoryRows(const QList<const InventoryRow*>& shown, InventorySort sort)
{
    return groupInventoryRows(shown, sort, {});
}

QList<CategoryGroups> groupInventoryRows(const QList<const InventoryRow*>& shown, InventorySort sort,
                                         const QHash<QString, TurkishSortKey>& categoryKeys)
{
    struct Category {
        QString name;
        QList<ProductGroup> groups;
        QHash<QString, int> byName;
    };
    QList<Category> categories;
    QHash<QString, int> categoryIndex;
    for (const InventoryRow* r : shown) {
        auto ci = categoryIndex.find(r->kat);
        if (ci == categoryIndex.end()) {
            ci = categoryIndex.insert(r->kat, int(categories.size()));
            categories.append(Category{r->kat, {}, {}});
        }
        Category& category = categories[*ci];
        auto gi = category.byName.find(r->ad);
        if (gi == category.byName.end()) {
            gi = category.byName.insert(r->ad, int(category.groups.size()));
            category.groups.append(ProductGroup{r->ad, r->kat, 0, {}, false, false});
            category.groups.last().rows.reserve(2);
        }
        ProductGroup& group = category.groups[*gi];
        group.rows.append(*r);
        group.totalStock += r->stok;
        group.critical = group.critical || r->critical();
        group.hasNegative = group.hasNegative || r->stok < 0;
    }

    QList<std::pair<TurkishSortKey, CategoryGroups>> keyed;
    keyed.reserve(categories.size());
    for (Category& c : categories) {
        QList<ProductGroup>& groups = c.groups;
        if (sort == InventorySort::NameAsc || sort == InventorySort::NameDesc) {
            QList<std::pair<const TurkishSortKey*, int>> names;
            names.reserve(groups.size());
            for (int i = 0; i < groups.size(); ++i) names.append({&groups.at(i).rows.first().nameKey, i});
            std::stable_sort(names.begin(), names.end(), [sort](const auto& a, const auto& b) {
                const int cmp = compareSortKeys(*a.first, *b.first);
                return sort == InventorySort::NameAsc ? cmp < 0 : cmp > 0;
            });
            QList<ProductGroup> ordered;
            ordered.reserve(groups.size());
            for (const auto& [key, i] : names) ordered.append(std::move(groups[i]));
            groups = std::move(ordered);
        } else {
            std::stable_sort(groups.begin(), groups.end(), [sort](const ProductGroup& a, const ProductGroup& b) {
                return sort == InventorySort::StockAsc ? a.totalStock < b.totalStock : a.totalStock > b.totalStock;
            });
        }
        const auto known = categoryKeys.constFind(c.name);
        keyed.append({known != categoryKeys.cend() ? *known : turkishSortKey(c.name),
                      CategoryGroups{c.name, std::move(groups)}});
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return compareSortKeys(a.first, b.first) < 0; });
    QList<CategoryGroups> out;
    out.reserve(keyed.size());
    for (auto& [key, c] : keyed) out.append(std::move(c));
    return out;
}
