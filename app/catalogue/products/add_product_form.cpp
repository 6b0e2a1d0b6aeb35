/*
 * Creates one set of input fields with two submit buttons and moves them between a single row and
 * a stacked grid as the width changes. The widgets are only repositioned, so typed text survives
 * the switch. Both buttons and the Enter key lead to the same signal, which carries no data: the
 * text is read through the field accessors.
 */
#include "add_product_form.h"

#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>

#include "core/status_colors.h"
#include "core/translations.h"
#include "widgets/app_theme.h"
#include "widgets/glyphs.h"

// The form is the parent of each widget and deletes it. The order of creation is also the default
// Tab order: barcode, name, category, minimum stock, then the buttons.
AddProductForm::AddProductForm(QWidget* parent)
    : QWidget(parent),
      barcode_(new QLineEdit(this)),
      name_(new QLineEdit(this)),
      category_(new QLineEdit(this)),
      minStock_(new QLineEdit(this)),
      add_(new QToolButton(this)),
      save_(new QPushButton(this)),
      grid_(new QGridLayout(this))
{
    setObjectName(QStringLiteral("AddProductForm"));
    barcode_->setPlaceholderText(translate(QStringLiteral("barcode")));
    name_->setPlaceholderText(translate(QStringLiteral("product_name")));
    category_->setPlaceholderText(translate(QStringLiteral("category")));
    minStock_->setPlaceholderText(translate(QStringLiteral("min_stock_threshold")));
    minStock_->setInputMethodHints(Qt::ImhFormattedNumbersOnly); // any text can still be typed
    // Has to follow the placeholder calls, whose texts it copies for screen readers.
    for (QLineEdit* field : {barcode_, name_, category_, minStock_}) field->setAccessibleName(field->placeholderText());
    add_->setIcon(glyphIcon(Glyph::AddCircle, StatusColors::success(), 36));
    add_->setIconSize(QSize(36, 36));
    add_->setToolTip(translate(QStringLiteral("save")));
    save_->setText(translate(QStringLiteral("save")));
    save_->setProperty("variant", QStringLiteral("success"));
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(10);
    grid_->setVerticalSpacing(10);
    connect(add_, &QToolButton::clicked, this, &AddProductForm::submitted);
    connect(save_, &QPushButton::clicked, this, &AddProductForm::submitted);
    for (QLineEdit* field : {barcode_, name_, category_, minStock_})
        connect(field, &QLineEdit::returnPressed, this, &AddProductForm::submitted);
    // Starts stacked; a resize to more than the limit switches to the row.
    arrange(false);
}

void AddProductForm::clear()
{
    for (QLineEdit* field : {barcode_, name_, category_, minStock_}) field->clear();
}

// Rearranges only when the limit is crossed: at 500 the form is stacked, at 501 it is a row.
void AddProductForm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const bool wide = event->size().width() > kWideAbove;
    if (wide != wide_ || !arranged_) arrange(wide);
}

void AddProductForm::arrange(bool wide)
{
    wide_ = wide;
    arranged_ = true;
    while (grid_->count() > 0) grid_->takeAt(0);
    // Stretch factors stay with the grid when its items go. Without this reset, column 1 would
    // keep its 3 from the row and outweigh column 0 in the stacked form.
    for (int c = 0; c < 6; ++c) grid_->setColumnStretch(c, 0);
    if (wide) {
        grid_->addWidget(barcode_, 0, 0);
        grid_->addWidget(name_, 0, 1);
        grid_->addWidget(category_, 0, 2);
        grid_->addWidget(minStock_, 0, 3);
        grid_->addWidget(add_, 0, 4);
        grid_->setColumnStretch(0, 3);
        grid_->setColumnStretch(1, 3);
        grid_->setColumnStretch(2, 3);
        grid_->setColumnStretch(3, 2);
        add_->show();
        save_->hide();
    } else {
        grid_->addWidget(barcode_, 0, 0, 1, 2);
        grid_->addWidget(name_, 1, 0, 1, 2);
        grid_->addWidget(category_, 2, 0, 1, 2);
        grid_->addWidget(minStock_, 3, 0);
        grid_->addWidget(save_, 3, 1);
        grid_->setColumnStretch(0, 1);
        add_->hide();
        save_->show();
    }
}
