/*
 * Builds the start form once and then keeps it in step with the controller. The constructor
 * creates the widgets without texts and ends in build(), which writes the translated texts,
 * selects the current type and shows or hides the optional rows; build() creates nothing, so it
 * can run again at any time. The text fields are bound to the controller's models, so
 * submitStartForm() reads the input from the controller and not from the widgets. A type picked by
 * the user goes out through the type action, and the rows follow it only when build() next reads
 * processType.
 */
#include "process_start_form.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "core/status_colors.h"
#include "core/text_field_model.h"
#include "core/translations.h"
#include "session/inventory_controller.h"
#include "session/records.h"
#include "widgets/app_theme.h"
#include "widgets/glyphs.h"
#include "widgets/line_edit_binding.h"
#include "widgets/plain_label.h"

namespace {

// A closed choice shows its arrow, so that it does not read as a text field.
class ChoiceBox : public QComboBox {
public:
    using QComboBox::QComboBox;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QComboBox::paintEvent(event);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::current().scheme.onSurfaceVariant);
        // The arrow sits in the middle of the last kArrowRoom pixels: in a box 200 wide its centre
        // is at 200 - 14 = 186, so the triangle spans 181 to 191.
        const QPointF centre(width() - kArrowRoom / 2.0, height() / 2.0);
        const QPolygonF arrow{centre + QPointF(-5, -2.5), centre + QPointF(5, -2.5), centre + QPointF(0, 3.5)};
        p.drawPolygon(arrow);
    }

private:
    static constexpr int kArrowRoom = 28; // the theme's drop-down width
};

// A label over its field, in one block that can be hidden as a whole.
QWidget* labelled(QLabel* label, QWidget* field, QWidget* parent)
{
    auto* block = new QWidget(parent);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // Adding to the layout makes the block the parent of both widgets, whatever parent they were
    // created with; hiding the block therefore hides label and field together.
    column->addWidget(label);
    column->addWidget(field);
    return block;
}

} // namespace

const QStringList& ProcessStartForm::typeKeys()
{
    // The constructor fills the combo box from this list and build() uses a position in the list
    // as a combo box index, so both must keep the same order.
    static const QStringList keys{process_type::kCount, process_type::kPurchase, process_type::kShipment,
                                  process_type::kReturn};
    return keys;
}

ProcessStartForm::ProcessStartForm(InventoryController* controller, StartAction onStart, TypeAction onTypeChosen,
                                   QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      onStart_(std::move(onStart)),
      onTypeChosen_(std::move(onTypeChosen))
{
    setObjectName(QStringLiteral("ProcessStartForm"));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 20);
    outer->setSpacing(16);
    outer->addStretch(1);

    auto* icon = new QLabel(this);
    icon->setPixmap(glyphPixmap(Glyph::BarcodeScanner, ThemeColor::hint(), 80, devicePixelRatioF()));
    outer->addWidget(icon, 0, Qt::AlignHCenter);

    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("ProcessStartTitle"));
    title_->setTextFormat(Qt::PlainText);
    title_->setAlignment(Qt::AlignCenter);
    setStyleRole(title_, StyleRole::PageTitle);
    outer->addWidget(title_);

    auto* card = new QFrame(this);
    card->setProperty("card", true);
    card->setMaximumWidth(kCardMaxWidth);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);

    typeLabel_ = plainLabel(QString(), StyleRole::FieldCaption, card);
    type_ = new ChoiceBox(card);
    type_->setObjectName(QStringLiteral("ProcessTypeChoice"));
    // The key is stored as item data and the text stays empty; build() derives the text from the
    // key, so a change of language leaves the data alone.
    for (const QString& key : typeKeys()) type_->addItem(QString(), key);
    column->addWidget(labelled(typeLabel_, type_, card));

    warehouseLabel_ = plainLabel(QString(), StyleRole::FieldCaption, card);
    warehouse_ = new QLineEdit(card);
    warehouse_->setObjectName(QStringLiteral("WarehouseField"));
    column->addWidget(labelled(warehouseLabel_, warehouse_, card));

    documentLabel_ = plainLabel(QString(), StyleRole::FieldCaption, card);
    document_ = new QLineEdit(card);
    document_->setObjectName(QStringLiteral("DocumentNoField"));
    documentRow_ = labelled(documentLabel_, document_, card);
    column->addWidget(documentRow_);

    targetLabel_ = plainLabel(QString(), StyleRole::FieldCaption, card);
    target_ = new QLineEdit(card);
    target_->setObjectName(QStringLiteral("TargetWarehouseField"));
    targetRow_ = labelled(targetLabel_, target_, card);
    column->addWidget(targetRow_);

    start_ = new QPushButton(card);
    start_->setObjectName(QStringLiteral("StartProcessButton"));
    start_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->addWidget(start_);
    outer->addWidget(card, 0, Qt::AlignHCenter);
    // Spare height is split one part above to two below: of 300 spare pixels, 100 go above the
    // icon and 200 under the card.
    outer->addStretch(2);

    bindLineEdit(warehouse_, controller_->warehouseInput);
    bindLineEdit(document_, controller_->documentNoInput);
    bindLineEdit(target_, controller_->targetWarehouseInput);
    // activated is emitted for a choice by the user and not for setCurrentIndex(), so build()
    // cannot set off the type action and loop back into itself.
    connect(type_, &QComboBox::activated, this, [this](int index) {
        if (onTypeChosen_) onTypeChosen_(type_->itemData(index).toString());
    });
    connect(start_, &QPushButton::clicked, this, &ProcessStartForm::submitStartForm);

    build();
}

void ProcessStartForm::build()
{
    title_->setText(translate(QStringLiteral("start_process")));
    typeLabel_->setText(translate(QStringLiteral("process_type")));
    warehouseLabel_->setText(translate(QStringLiteral("warehouse_name")));
    documentLabel_->setText(translate(QStringLiteral("doc_no")));
    targetLabel_->setText(translate(QStringLiteral("target_warehouse")));
    start_->setText(translate(QStringLiteral("start_btn")));
    {
        // Changing the current index from code would emit currentIndexChanged; the blocker keeps a
        // mere refresh from looking like a choice to anyone listening to the box.
        const QSignalBlocker quiet(type_);
        for (int i = 0; i < type_->count(); ++i) type_->setItemText(i, translate(type_->itemData(i).toString()));
        // indexOf() gives -1 for a type that is not offered; the first entry is then shown, while
        // processType itself is left unchanged.
        const int chosen = typeKeys().indexOf(controller_->processType);
        type_->setCurrentIndex(chosen < 0 ? 0 : chosen);
    }
    const QString type = controller_->processType;
    // Hiding a row does not clear its model, so text typed earlier is back when the row is shown
    // again.
    documentRow_->setVisible(type != process_type::kCount);
    targetRow_->setVisible(type == process_type::kShipment);
}

void ProcessStartForm::submitStartForm()
{
    const QString type = controller_->processType;
    // Taken as typed: a field of blanks counts as filled.
    const QString warehouse = controller_->warehouseInput->text();
    const QString documentNo = controller_->documentNoInput->text();
    // The fields are checked one at a time, warehouse first, so a single message is shown even
    // when both are empty.
    if (warehouse.isEmpty()) {
        controller_->showMessage(translate(QStringLiteral("warehouse_name_required")), StatusColors::error(),
                                 kRequiredMessageMs);
        return;
    }
    // This is the same condition under which build() shows the document row. Change both together,
    // or the form would demand a field the user cannot see.
    if (type != process_type::kCount && documentNo.isEmpty()) {
        controller_->showMessage(translate(QStringLiteral("doc_no_required")), StatusColors::error(),
                                 kRequiredMessageMs);
        return;
    }
    // The target text is passed for every type, hidden row or not, and may be empty but is never
    // nullopt; the type, not the presence of a target, tells a shipment apart.
    if (onStart_) onStart_(type, warehouse, documentNo, controller_->targetWarehouseInput->text());
}
