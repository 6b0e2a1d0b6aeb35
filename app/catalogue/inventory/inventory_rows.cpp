/*
 * Turns product documents into list rows, derives the summary figures and category names from
 * them, filters them and groups them for display. Rows get their lower-case texts and sort key
 * when built, so filtering and sorting compare ready values. Filtering and grouping pass on shared
 * pointers to the same rows and keep their order, which lets the stable sorts settle ties by the
 * order met. Grouping splits the rows by category, builds each category's product groups on its
 * own, then puts the categories in order.
 */
#include "inventory_rows.h"

#include <QSet>
#include <QtConcurrent/QtConcurrentMap>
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
    // The fallbacks below apply when the reader gives no value. A value that trims to nothing
    // stays an empty text.
    InventoryRow row;
    row.id = id;
    row.kod = fields.text(QStringLiteral("kod")).value_or(QString()).trimmed();
    row.ad = fixTurkishLetters(fields.text(QStringLiteral("ad")).value_or(undefinedName).trimmed());
    row.kat = fixTurkishLetters(fields.text(QStringLiteral("kat")).value_or(QStringLiteral("Tanımsız")).trimmed());
    row.stok = fields.wholeNumber(QStringLiteral("stok")).value_or(0);
    // Kept without a default, unlike the stock: critical() needs to know whether a minimum was
    // given at all.
    row.minStok = fields.wholeNumber(QStringLiteral("minStok"));
    // Derived last, from the trimmed and repaired texts, so searches and sorts agree with what is
    // shown.
    row.lowerKod = plainLowerCase(row.kod);
    row.lowerAd = plainLowerCase(row.ad);
    row.nameKey = turkishSortKey(row.ad);
    return row;
}

InventoryStats computeInventoryStats(const InventoryRows& rows)
{
    // Stocks of 7, 0 and -2 give a total of 7 and a zero count of 2: negative stock counts as none
    // but does not reduce the total.
    InventoryStats stats;
    stats.totalProducts = int(rows.size());
    for (const InventoryRowPtr& r : rows) {
        if (r->stok > 0) stats.totalStock += r->stok;
        if (r->stok <= 0) ++stats.zeroStock;
        if (r->critical()) ++stats.criticalStock;
    }
    return stats;
}

QStringList distinctCategories(const InventoryRows& rows)
{
    // The set finds repeats quickly while the list keeps the order met; each sort key is computed
    // once per category instead of in every comparison.
    QSet<QString> seen;
    QList<std::pair<TurkishSortKey, QString>> keyed;
    for (const InventoryRowPtr& r : rows)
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

InventoryRows applyInventoryFilters(const InventoryRows& rows, const InventoryFilters& filters)
{
    // Lowered in the same way as the cached row texts, or the matches below would miss. An empty
    // search lets every row through.
    const QString search = plainLowerCase(filters.searchText);
    InventoryRows out;
    out.reserve(rows.size());
    for (const InventoryRowPtr& r : rows) {
        if (!search.isEmpty() && !r->lowerAd.contains(search) && !r->lowerKod.contains(search)) continue;
        // Inside the switch, break goes on to the category test, while continue drops the row.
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

QList<CategoryGroups> groupInventoryRows(const InventoryRows& shown, InventorySort sort)
{
    return groupInventoryRows(shown, sort, {});
}

namespace {

// Below this many rows the categories are grouped one after the other.
constexpr qsizetype kParallelGroupingFrom = 4096;

// One category's groups by product name, ordered by the sort option; rows
// and groups in the order met.
QList<ProductGroup> groupCategory(const QList<const InventoryRowPtr*>& rows, InventorySort sort)
{
    // The hash holds positions, not pointers, because appending to groups can move its elements.
    QList<ProductGroup> groups;
    QHash<QString, qsizetype> byName;
    byName.reserve(rows.size());
    for (const InventoryRowPtr* row : rows) {
        const InventoryRow& r = **row;
        auto gi = byName.find(r.ad);
        if (gi == byName.end()) {
            gi = byName.insert(r.ad, groups.size());
            groups.append(ProductGroup{r.ad, r.kat, 0, {}, false, false});
        }
        // Taken only after a possible append. A group gets its row right here, so no group is ever
        // empty and rows.first() below is valid.
        ProductGroup& group = groups[*gi];
        group.rows.append(*row);
        // Negative stock is subtracted: rows of 5 and -2 give 3, with hasNegative set. The summary
        // figures would count 5 for the same rows.
        group.totalStock += r.stok;
        group.critical = group.critical || r.critical();
        group.hasNegative = group.hasNegative || r.stok < 0;
    }
    if (sort == InventorySort::NameAsc || sort == InventorySort::NameDesc) {
        // Sorts light pairs of key and position instead of whole groups. Equally named rows share
        // one group, so the first row's key serves for all of them.
        QList<std::pair<const TurkishSortKey*, qsizetype>> names;
        names.reserve(groups.size());
        for (qsizetype i = 0; i < groups.size(); ++i) names.append({&groups.at(i).rows.first()->nameKey, i});
        // Descending order tests cmp > 0 rather than reversing the ascending result, so groups
        // with equal keys keep the order met both ways.
        std::stable_sort(names.begin(), names.end(), [sort](const auto& a, const auto& b) {
            const int cmp = compareSortKeys(*a.first, *b.first);
            return sort == InventorySort::NameAsc ? cmp < 0 : cmp > 0;
        });
        QList<ProductGroup> ordered;
        ordered.reserve(groups.size());
        for (const auto& [key, i] : names) ordered.append(std::move(groups[i]));
        return ordered;
    }
    std::stable_sort(groups.begin(), groups.end(), [sort](const ProductGroup& a, const ProductGroup& b) {
        return sort == InventorySort::StockAsc ? a.totalStock < b.totalStock : a.totalStock > b.totalStock;
    });
    return groups;
}

} // namespace

QList<CategoryGroups> groupInventoryRows(const InventoryRows& shown, InventorySort sort,
                                         const QHash<QString, TurkishSortKey>& categoryKeys)
{
    // The rows of each category, in the order met; then each category on
    // its own (a large list on the worker threads).
    QHash<QString, qsizetype> categoryIndex;
    // Points at the elements of shown, which stays alive and unchanged until this function
    // returns.
    QList<std::pair<QString, QList<const InventoryRowPtr*>>> categories;
    for (const InventoryRowPtr& row : shown) {
        auto ci = categoryIndex.find(row->kat);
        if (ci == categoryIndex.end()) {
            ci = categoryIndex.insert(row->kat, categories.size());
            categories.append({row->kat, {}});
        }
        categories[*ci].second.append(&row);
    }
    const auto group = [sort](const std::pair<QString, QList<const InventoryRowPtr*>>& category) {
        return CategoryGroups{category.first, groupCategory(category.second, sort)};
    };
    QList<CategoryGroups> grouped;
    // 4095 rows are grouped here in turn, 4096 on the thread pool. The blocking call returns
    // results in input order, so both ways give the same list.
    if (shown.size() >= kParallelGroupingFrom) {
        grouped = QtConcurrent::blockingMapped<QList<CategoryGroups>>(categories, group);
    } else {
        grouped.reserve(categories.size());
        for (const auto& category : categories) grouped.append(group(category));
    }

    QList<std::pair<TurkishSortKey, qsizetype>> keyed;
    keyed.reserve(grouped.size());
    for (qsizetype i = 0; i < grouped.size(); ++i) {
        const auto known = categoryKeys.constFind(grouped.at(i).category);
        // A category missing from the given keys gets its key computed here, so an empty hash
        // works too, only with more effort.
        keyed.append({known != categoryKeys.cend() ? *known : turkishSortKey(grouped.at(i).category), i});
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return compareSortKeys(a.first, b.first) < 0; });
    QList<CategoryGroups> out;
    out.reserve(keyed.size());
    // Each position occurs once in keyed, so no group list is moved from twice.
    for (const auto& [key, i] : keyed) out.append(std::move(grouped[i]));
    return out;
}
