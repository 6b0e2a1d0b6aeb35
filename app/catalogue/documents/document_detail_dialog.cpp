/*
 * Builds a dialog that lists a document's lines, with a copy button on each row and three buttons
 * below. The constructor does all the work once: it resolves each line to a name and subtitle, has
 * lineRow make the widget, and records the texts in rows_ and the button in copyButtons_, so equal
 * positions in both lists belong to the same line. Closing rejects the dialog, while Excel and
 * edit accept it and then emit actionChosen, leaving the action itself to the receiver.
 */
#include "document_detail_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/status_colors.h"
#include "core/translations.h"
#include "session/field_reader.h"
#include "session/records.h"
#include "widgets/app_theme.h"
#include "widgets/elided_label.h"
#include "widgets/glyphs.h"
#include "widgets/message_bar.h"

// The lookup is used only while the rows are built and is not stored; later product changes do not
// reach an open dialog.
DocumentDetailDialog::DocumentDetailDialog(const DocumentSummaryGroup& group, const QList<DocumentSnapshot>& lines,
                                           std::function<ProductRef(const QString&)> lookupProduct, QWidget* parent)
    : AppDialog(parent),
      close_(new QPushButton(translate(QStringLiteral("close")))),
      excel_(new QPushButton(QStringLiteral("Excel"))),
      edit_(new QPushButton(translate(QStringLiteral("edit"))))
{
    setObjectName(QStringLiteral("DocumentDetailDialog"));
    setWindowTitle(group.id);
    const ColorScheme& scheme = AppTheme::current().scheme;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(10);
    heading->addWidget(glyphLabel(Glyph::Folder, scheme.primary, 24));
    auto* title = new QLabel;
    // Set before the text, because a QLabel by default guesses the format and could render a
    // document number containing tags as rich text.
    title->setTextFormat(Qt::PlainText);
    title->setText(group.id);
    setStyleRole(title, StyleRole::DialogTitle);
    heading->addWidget(title, 1);
    column->addLayout(heading);

    auto* content = new QWidget;
    auto* list = new QVBoxLayout(content);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    for (const DocumentSnapshot& line : lines) {
        const QString barcode = textOr(line.get(QStringLiteral("barkod")));
        // Without a lookup function the product is null, and the name falls back to the line's own
        // urun and then to "-".
        const ProductRef product = lookupProduct ? lookupProduct(barcode) : nullptr;
        QString name = product ? product->ad : QString();
        if (name.isEmpty()) name = textOr(line.get(QStringLiteral("urun")));
        if (name.isEmpty()) name = QStringLiteral("-");
        const QVariant quantity = line.get(QStringLiteral("miktar"));
        // A missing quantity is shown as 1; other values appear as stored, without a check that
        // they are numbers. A quantity of 12 ends the subtitle in "12x".
        const QString amount = quantity.isValid() && !quantity.isNull() ? quantity.toString() : QStringLiteral("1");
        const QString subtitle = barcode + QStringLiteral(" • ") + amount + QStringLiteral("x");
        // rows_ doubles as the marker for the first row, so it must be appended to only after this
        // test; three lines get two dividers.
        if (!rows_.isEmpty()) {
            auto* divider = new QFrame;
            divider->setFrameShape(QFrame::HLine);
            divider->setProperty("role", QStringLiteral("divider"));
            list->addWidget(divider);
        }
        list->addWidget(lineRow(name, subtitle, barcode));
        rows_ << std::make_pair(name, subtitle);
    }
    if (lines.isEmpty()) {
        auto* empty = new QLabel;
        empty->setTextFormat(Qt::PlainText);
        empty->setText(translate(QStringLiteral("no_records")));
        setStyleRole(empty, StyleRole::StatusText);
        list->addWidget(empty);
    }
    // Takes up the spare height, so that a few rows stay together at the top.
    list->addStretch(1);
    auto* scroll = new QScrollArea;
    // Lets the content follow the width of the scroll area; with the horizontal bar off, wider
    // rows could not be reached.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    scroll->setMaximumHeight(kMaxContentHeight);
    scroll->setMinimumWidth(420);
    column->addWidget(scroll, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (QPushButton* b : {close_, excel_, edit_}) {
        b->setProperty("variant", QStringLiteral("text"));
        buttons->addWidget(b);
    }
    column->addLayout(buttons);
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    // Accepting first means the dialog is already closed when the receiver runs, so it can open
    // another window. The handlers below copy this lambda because it is local to the constructor.
    const auto choose = [this](const QString& action) {
        accept();
        emit actionChosen(action);
    };
    connect(excel_, &QPushButton::clicked, this, [choose] { choose(QStringLiteral("excel")); });
    connect(edit_, &QPushButton::clicked, this, [choose] { choose(QStringLiteral("edit")); });
}

// Returns the row without a parent; adding it to the list layout in the constructor hands over
// ownership.
QWidget* DocumentDetailDialog::lineRow(const QString& title, const QString& subtitle, const QString& barcode)
{
    const ColorScheme& scheme = AppTheme::current().scheme;
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 8, 4, 8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = new ElidedLabel(title);
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    texts->addWidget(name);
    auto* detail = new ElidedLabel(subtitle);
    setStyleRole(detail, StyleRole::SmallHint);
    texts->addWidget(detail);
    layout->addLayout(texts, 1);
    auto* copy = new QPushButton(glyphIcon(Glyph::Copy, scheme.primary, 20), QString());
    copy->setProperty("variant", QStringLiteral("text"));
    copy->setToolTip(translate(QStringLiteral("copied")));
    // Clicking copy leaves the keyboard focus where it was.
    copy->setFocusPolicy(Qt::NoFocus);
    // The barcode is captured by value, since the reference points to a variable of the
    // constructor's loop that is gone when the click comes.
    connect(copy, &QPushButton::clicked, this, [this, barcode] {
        QApplication::clipboard()->setText(barcode);
        showMessage(this, translate(QStringLiteral("copied")) + QStringLiteral(": ") + barcode, StatusColors::success(),
                    kCopiedMessageMs);
    });
    copyButtons_ << copy;
    layout->addWidget(copy);
    return row;
}
