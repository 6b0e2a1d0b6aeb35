#pragma once
// The sheet of one product group: its name, category and codes, and the
// net quantity of every scanned barcode that begins with one of its codes,
// computed once from the transaction lines when the sheet opens.

#include <QWidget>
#include <optional>

#include "barcode_stock.h"
#include "inventory_rows.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

class ProductDetailSheet : public QWidget {
    Q_OBJECT
public:
    ProductDetailSheet(const ProductGroup& group, const QString& companyId, QWidget* parent = nullptr);

    const std::optional<qint64>& realTotal() const { return realTotal_; }
    bool showAll() const { return showAll_; }
    void setShowAll(bool all);
    // The barcodes of the entries shown, in order.
    QStringList shownBarcodes() const;
    void copyAllBarcodes();

    enum class State { Loading, Error, Empty, Entries };
    State state() const { return state_; }
    QLabel* totalBadge() const { return total_; }
    QPushButton* inStockChip() const { return inStockChip_; }
    QPushButton* allChip() const { return allChip_; }
    QPushButton* copyAllButton() const { return copyAll_; }
    // The box under "no transactions" when a stock is stored (or empty).
    QString storedStockNote() const;
    bool showsPartialNote() const;

signals:
    void loaded();

private:
    void start();
    void onLoaded(const BarcodeStock& stock);
    void onFailed(const QString& error);
    void renderList();
    void renderHeaderTotal();

    ProductGroup group_;
    QString companyId_;
    State state_ = State::Loading;
    QList<BarcodeStockEntry> entries_;
    QStringList failedCodes_;
    std::optional<qint64> realTotal_;
    bool showAll_ = false;
    QString error_;

    QLabel* total_;
    QVBoxLayout* listColumn_;
    QWidget* listHolder_ = nullptr;
    QPushButton* inStockChip_ = nullptr;
    QPushButton* allChip_ = nullptr;
    QPushButton* copyAll_ = nullptr;
    QLabel* storedNote_ = nullptr;
    QWidget* partialNote_ = nullptr;
};
