#pragma once
// The company's live products in memory, for barcode look-ups on the path of
// every scan: by exact code, else by the longest product code (of at least
// four characters) that begins the scanned text, and by document id.
//
// Every look-up and every change costs a few hash look-ups, whatever the
// number of products: products are grouped by code, the groups are reached
// through their code, and the four-character prefixes only say which code
// lengths exist under them, so a look-up never walks a list of products.
// Records are shared read-only with the screens; a change replaces a record,
// never alters one that was handed out.

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVarLengthArray>
#include <QVariantMap>
#include <list>
#include <map>
#include <memory>
#include <optional>

#include "records.h"

using ProductRef = std::shared_ptr<const ProductRecord>;

// Which product code a scanned text stands for: the text itself when it is a
// code, else the longest code of at least four characters that begins it.
// The scan path and the stock resynchronisation both follow it.
namespace code_rule {
inline constexpr int kPrefixLength = 4;
// Under one four-character prefix: how many codes have each length (longest first).
using LengthCounts = std::map<int, int, std::greater<int>>;
using Prefixes = QHash<QString, LengthCounts>;
void addCode(Prefixes& prefixes, const QString& code);
void dropCode(Prefixes& prefixes, const QString& code);
// isCode(text) tells whether a code is known; gives the matching code.
template <typename IsCode>
std::optional<QString> match(const QString& barcode, const Prefixes& prefixes, const IsCode& isCode)
{
    if (barcode.isEmpty()) return std::nullopt;
    if (isCode(barcode)) return barcode;
    if (barcode.size() < kPrefixLength) return std::nullopt;
    const auto prefix = prefixes.constFind(barcode.left(kPrefixLength));
    if (prefix == prefixes.constEnd()) return std::nullopt;
    for (const auto& [length, count] : *prefix) {
        if (length >= barcode.size()) continue;
        const QString code = barcode.left(length);
        if (isCode(code)) return code;
    }
    return std::nullopt;
}
} // namespace code_rule

// Bare codes under the rule above (no products attached).
class CodeMatcher {
public:
    // Empty codes are left out.
    void add(const QString& code);
    std::optional<QString> match(const QString& barcode) const;
    int size() const { return int(codes_.size()); }

private:
    QSet<QString> codes_;
    code_rule::Prefixes prefixes_;
};

// A product document made into a record, or none when a field holds a value
// the record cannot take: the texts (kod, ad, kat, uid) must be texts, stok
// and minStok whole or real numbers (real ones are truncated) within the
// 64-bit range. Absent and null fields take the record's defaults.
std::optional<ProductRecord> productFromDocument(const QVariantMap& data, const QString& id, QString* why = nullptr);

class ProductIndex {
public:
    static constexpr int kPrefixLength = code_rule::kPrefixLength;

    // Replaces the whole content by the products in this order; of several
    // products with one code, the later one answers the exact look-up.
    void reset(const QList<ProductRecord>& products);
    void reset(const QList<ProductRef>& products);
    void clear();

    // A product seen for the first time goes to the end of the list; a known
    // one keeps its place. The exact look-up of its code gives it from now on.
    void upsert(const ProductRecord& product);
    void upsert(ProductRef record);
    // Nothing when the id is unknown.
    void remove(const QString& id);

    // The exact code first, else the longest product code of at least four
    // characters that begins the code; among products of one code, the one
    // that came first. An empty code gives none.
    ProductRef findByBarcode(const QString& code) const;
    ProductRef findById(const QString& id) const;
    // The entry of the exact-code map alone: the product last inserted or
    // replaced under that code, none once that one has left the code.
    ProductRef byCode(const QString& code) const;

    int size() const { return int(byId_.size()); }
    bool isEmpty() const { return byId_.isEmpty(); }
    // In list order: first-snapshot order, later arrivals appended.
    QList<ProductRef> products() const;
    // Code lengths present under a four-character prefix (tests, tools).
    QList<int> codeLengthsUnder(const QString& prefix) const;

private:
    struct Slot {
        ProductRef record;
        std::list<ProductRef>::iterator place; // in order_
        quint64 arrival = 0;                   // when it joined its current code
    };
    // Everything under one code, reached with one hash look-up: the entry of
    // the exact look-up (the product last inserted or replaced under the
    // code, none once it has left), and the products of the code in the
    // order they joined it, with the first of them at hand.
    struct CodeEntry {
        ProductRef exact;
        ProductRef first;
        // By arrival; most codes have one product, kept in place.
        QVarLengthArray<std::pair<quint64, ProductRef>, 1> members;
    };
    void join(const ProductRef& record, quint64 arrival);
    void leave(const ProductRecord& record, quint64 arrival);
    // reset() of many products with distinct ids; false (and nothing kept)
    // when two share an id.
    bool fill(const QList<ProductRef>& products);

    QHash<QString, Slot> byId_;
    std::list<ProductRef> order_;
    QHash<QString, CodeEntry> codes_;
    code_rule::Prefixes prefixes_;
    quint64 nextArrival_ = 0;
};
