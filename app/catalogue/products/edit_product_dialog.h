#pragma once
// The dialog that edits one product: code, name, category and minimum,
// with cancel and save. Save hands the typed texts to the screen's action;
// the dialog stays open until that action closes it.

#include <QString>

#include "session/records.h"
#include "widgets/app_dialog.h"

class QLineEdit;
class QPushButton;

class EditProductDialog : public AppDialog {
    Q_OBJECT
public:
    EditProductDialog(const ProductRecord& product, QWidget* parent);

    const ProductRecord& product() const { return product_; }
    QLineEdit* barcodeField() const { return barcode_; }
    QLineEdit* nameField() const { return name_; }
    QLineEdit* categoryField() const { return category_; }
    QLineEdit* minStockField() const { return minStock_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }

signals:
    void saveRequested();

private:
    ProductRecord product_;
    QLineEdit* barcode_;
    QLineEdit* name_;
    QLineEdit* category_;
    QLineEdit* minStock_;
    QPushButton* cancel_;
    QPushButton* save_;
};
