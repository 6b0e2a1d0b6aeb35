#pragma once
// The add form of the definitions screen: barcode, name, category and
// minimum stock. Over 500 logical pixels wide it is one row ending in a
// green add button; narrower it is a column ending in a green "save"
// button. Its fields keep their text while the screen lives.

#include <QWidget>
#include <functional>

class QGridLayout;
class QLineEdit;
class QPushButton;
class QToolButton;

class AddProductForm : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWideAbove = 500;

    explicit AddProductForm(QWidget* parent = nullptr);

    QLineEdit* barcodeField() const { return barcode_; }
    QLineEdit* nameField() const { return name_; }
    QLineEdit* categoryField() const { return category_; }
    QLineEdit* minStockField() const { return minStock_; }
    QToolButton* addButton() const { return add_; }
    QPushButton* saveButton() const { return save_; }
    bool isWide() const { return wide_; }
    void clear();

signals:
    // The add or save button (or Enter in a field).
    void submitted();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange(bool wide);

    QLineEdit* barcode_;
    QLineEdit* name_;
    QLineEdit* category_;
    QLineEdit* minStock_;
    QToolButton* add_;
    QPushButton* save_;
    QGridLayout* grid_;
    bool wide_ = false;
    bool arranged_ = false;
};
