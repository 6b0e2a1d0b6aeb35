#pragma once
// The definitions list: the company's products kept sorted by name in the
// Turkish order (each with its sort key and its lower-cased name, code and
// category cached), fed by the live query's changes, and the search over
// them. A keystroke is one pass over the products; a change of one product
// moves one entry.

#include <QAbstractListModel>
#include <QHash>
#include <memory>
#include <vector>

#include "catalogue/turkish_text.h"
#include "core/cloud_database.h"
#include "product_repository.h"

class ProductListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { ProductIdRole = Qt::UserRole + 1, CodeRole, NameRole, CategoryRole };

    explicit ProductListModel(QObject* parent = nullptr);
    ~ProductListModel() override;

    // The first snapshot of a listener replaces everything; later ones apply
    // their changes.
    void applySnapshot(const QuerySnapshot& snapshot, bool first);
    // Trimmed by the caller; empty shows every product.
    void setSearchText(const QString& text);
    const QString& searchText() const { return search_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const ProductRecord& productAt(int row) const;
    const ProductRecord* findById(const QString& id) const;
    int loadedCount() const { return int(sorted_.size()); }
    const ProductCodes& codes() const { return codes_; }

signals:
    void loaded(); // after every snapshot

private:
    struct Entry {
        ProductRecord product;
        TurkishSortKey key;
        QString lowerName, lowerCode, lowerCategory;
        // The three lower-cased texts joined by U+0001, which a search
        // never holds: one scan per product instead of three.
        QString haystack;
    };
    using EntryPtr = std::shared_ptr<const Entry>;

    static EntryPtr makeEntry(ProductRecord product);
    static bool before(const EntryPtr& a, const EntryPtr& b);
    void insertSorted(const EntryPtr& entry);
    void eraseSorted(const EntryPtr& entry);
    void addCode(const QString& code);
    void dropCode(const QString& code);
    bool matches(const Entry& entry) const;
    // narrowing: the new search holds the old one, so only the products
    // shown now can match.
    void refilter(bool narrowing = false);

    QHash<QString, EntryPtr> byId_;
    std::vector<EntryPtr> sorted_; // by sort key, then id
    std::vector<const Entry*> shown_;
    ProductCodes codes_;
    QString search_;
    QString lowerSearch_;
};
