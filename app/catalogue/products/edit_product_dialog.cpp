/*
 * Builds the dialog's widgets once, filled from a copy of the product record, and from then on
 * only reports clicks. Cancel rejects the dialog directly, while save just emits saveRequested and
 * leaves the dialog open, so the receiver reads the fields and decides when to close. The typed
 * texts are not checked here.
 */
#include "edit_product_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/translations.h"
#include "widgets/app_theme.h"

namespace {

// Adds a label and its field to the end of the column, so the order of the calls is the order on
// screen. The parent owns both widgets, and the label's text doubles as the field's accessible
// name.
QLineEdit* labelledField(QVBoxLayout* column, const QString& labelKey, const QString& text, QWidget* parent)
{
    auto* label = new QLabel(translate(labelKey), parent);
    setStyleRole(label, StyleRole::FieldLabel);
    auto* field = new QLineEdit(text, parent);
    field->setAccessibleName(label->text());
    column->addWidget(label);
    column->addWidget(field);
    column->addSpacing(6);
    return field;
}

} // namespace

EditProductDialog::EditProductDialog(const ProductRecord& product, QWidget* parent)
    : AppDialog(parent),
      product_(product)
{
    setObjectName(QStringLiteral("EditProductDialog"));
    setWindowTitle(translate(QStringLiteral("edit_product")));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(4);
    auto* title = new QLabel(translate(QStringLiteral("edit_product")), this);
    setStyleRole(title, StyleRole::DialogTitle);
    column->addWidget(title);
    column->addSpacing(10);
    barcode_ = labelledField(column, QStringLiteral("barcode"), product.kod, this);
    name_ = labelledField(column, QStringLiteral("product_name"), product.ad, this);
    category_ = labelledField(column, QStringLiteral("category"), product.kat, this);
    // A product without a minimum starts with an empty field, which shows the placeholder and
    // stays distinct from a minimum of 0, shown as "0".
    minStock_ = labelledField(column, QStringLiteral("min_stock_threshold"),
                              product.minStok ? QString::number(*product.minStok) : QString(), this);
    minStock_->setPlaceholderText(translate(QStringLiteral("min_stock_threshold_hint")));
    // This hint only steers on-screen keyboards; other text can still be typed or pasted, so the
    // reader of the field has to parse it.
    minStock_->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(translate(QStringLiteral("cancel")), this);
    cancel_->setProperty("variant", QStringLiteral("text"));
    save_ = new QPushButton(translate(QStringLiteral("save")), this);
    save_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(save_);
    column->addLayout(buttons);
    setMinimumWidth(380);
    connect(cancel_, &QPushButton::clicked, this, &EditProductDialog::reject);
    connect(save_, &QPushButton::clicked, this, &EditProductDialog::saveRequested);
}
