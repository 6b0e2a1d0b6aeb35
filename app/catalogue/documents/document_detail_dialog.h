#pragma once
// The lines of one document and type (at most 500, every recorder's): the
// product's name, the barcode and quantity, and a copy button per line;
// Excel and edit lead back to the history's card actions.

#include <QList>
#include <QString>
#include <functional>

#include "core/cloud_database.h"
#include "document_history.h"
#include "session/product_index.h"
#include "widgets/app_dialog.h"

class QPushButton;
class QVBoxLayout;

class DocumentDetailDialog : public AppDialog {
    Q_OBJECT
public:
    static constexpr int kMaxContentHeight = 500;
    static constexpr int kCopiedMessageMs = 1000;

    DocumentDetailDialog(const DocumentSummaryGroup& group, const QList<DocumentSnapshot>& lines,
                         std::function<ProductRef(const QString&)> lookupProduct, QWidget* parent = nullptr);

    // Title and subtitle of each row, in order.
    QList<std::pair<QString, QString>> rows() const { return rows_; }
    QList<QPushButton*> copyButtons() const { return copyButtons_; }
    QPushButton* closeButton() const { return close_; }
    QPushButton* excelButton() const { return excel_; }
    QPushButton* editButton() const { return edit_; }

signals:
    // "excel" or "edit", after the dialog has closed.
    void actionChosen(const QString& action);

private:
    QWidget* lineRow(const QString& title, const QString& subtitle, const QString& barcode);

    QList<std::pair<QString, QString>> rows_;
    QList<QPushButton*> copyButtons_;
    QPushButton* close_;
    QPushButton* excel_;
    QPushButton* edit_;
};
