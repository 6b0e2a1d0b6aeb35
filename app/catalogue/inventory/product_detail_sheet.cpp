/*
 * Shows one product group with its stock per barcode. The constructor builds the fixed header and
 * an empty scroll column, draws once from the stored figures, then starts an asynchronous load.
 * The result ends in onLoaded() or onFailed(), which store it, set state_ and redraw. renderList()
 * rebuilds the whole list part from state_, entries_, failedCodes_ and showAll_, so a change to
 * any of these needs another call to it.
 */
#include "product_detail_sheet.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/status_colors.h"
#include "core/translations.h"
#include "widgets/app_theme.h"
#include "widgets/glyphs.h"
#include "widgets/loading_skeleton.h"
#include "widgets/message_bar.h"

namespace {

constexpr int kCopiedMessageMs = 1000;

// Names, codes and error texts come from data; plain format shows characters such as < as they are
// instead of reading them as markup.
QLabel* plainText(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Zero already counts as out of stock: 0 gives the error tone, 1 the success tone.
QString badgeStyleTone(qint64 value) { return value <= 0 ? QStringLiteral("error") : QStringLiteral("success"); }

} // namespace

ProductDetailSheet::ProductDetailSheet(const ProductGroup& group, const QString& companyId, QWidget* parent)
    : QWidget(parent),
      group_(group),
      companyId_(companyId)
{
    setObjectName(QStringLiteral("ProductDetailSheet"));
    const ColorScheme& scheme = AppTheme::current().scheme;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 4, 20, 12);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(glyphIcon(Glyph::Inventory, scheme.primary, 32).pixmap(32, 32));
    header->addWidget(icon);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* name = plainText(group.name, this);
    setStyleRole(name, StyleRole::SheetTitle);
    auto* category = plainText(group.category, this);
    setStyleRole(category, StyleRole::Muted);
    titles->addWidget(name);
    titles->addWidget(category);
    header->addLayout(titles, 1);
    // Text and tone are left to renderHeaderTotal(), which runs again when the loaded total
    // arrives.
    total_ = new QLabel(this);
    total_->setObjectName(QStringLiteral("DetailTotal"));
    total_->setAlignment(Qt::AlignCenter);
    total_->setMinimumWidth(56);
    header->addWidget(total_);
    column->addLayout(header);

    // A group can hold several products of the same name, so the line lists the code of each, in
    // the group's order.
    QStringList codes;
    for (const InventoryRowPtr& row : group.rows) codes << row->kod;
    auto* codesLine = plainText(
        translate(QStringLiteral("inv_product_code")) + QStringLiteral(": ") + codes.join(QStringLiteral(", ")), this);
    codesLine->setWordWrap(true);
    setStyleRole(codesLine, StyleRole::Muted);
    column->addWidget(codesLine);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    setStyleRole(divider, StyleRole::Divider);
    column->addWidget(divider);
    auto* title = plainText(translate(QStringLiteral("inv_full_barcodes")), this);
    setStyleRole(title, StyleRole::SectionTitle);
    column->addWidget(title);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget(scroll);
    // This column stays for the life of the sheet; renderList() only swaps the one holder widget
    // inside it.
    listColumn_ = new QVBoxLayout(inner);
    listColumn_->setContentsMargins(0, 0, 0, 0);
    listColumn_->setSpacing(6);
    scroll->setWidget(inner);
    column->addWidget(scroll, 1);

    // Drawn before the load starts, so the sheet opens with the stored total instead of waiting
    // for the barcodes.
    renderHeaderTotal();
    renderList();
    start();
}

void ProductDetailSheet::start()
{
    // One code per product of the group. Both outcomes arrive through onLoaded(), which passes a
    // failure on to onFailed().
    QStringList codes;
    for (const InventoryRowPtr& row : group_.rows) codes << row->kod;
    // Shown only while the sheet is.
    QCoro::connect(loadBarcodeStock(codes, companyId_), this, [this](const BarcodeStock& stock) { onLoaded(stock); });
}

void ProductDetailSheet::onLoaded(const BarcodeStock& stock)
{
    // An error means the load failed as a whole. Single codes that failed arrive in failedCodes
    // and still leave entries to show.
    if (stock.error) return onFailed(*stock.error);
    entries_ = stock.entries;
    failedCodes_ = stock.failedCodes;
    realTotal_ = stock.realTotal;
    // Set before the redraws, since renderList() chooses its content by it.
    state_ = entries_.isEmpty() ? State::Empty : State::Entries;
    renderHeaderTotal();
    renderList();
    // Sent last, here and in onFailed(), so a receiver finds the widgets already showing the
    // result.
    emit loaded();
}

void ProductDetailSheet::onFailed(const QString& error)
{
    // The header is not redrawn on failure, so the total already shown there stays.
    error_ = error;
    state_ = State::Error;
    renderList();
    emit loaded();
}

void ProductDetailSheet::renderHeaderTotal()
{
    // Prefers the total counted from the barcodes and falls back to the stored one. With 12 stored
    // and a real total of 0, the badge changes from a green 12 to a 0 in the error tone.
    const qint64 value = realTotal_.value_or(group_.totalStock);
    total_->setText(QString::number(value));
    total_->setProperty("chip", badgeStyleTone(value));
    setStyleRole(total_, StyleRole::Badge);
    // A style sheet does not look again at a property changed after the first styling. Taking the
    // style off and putting it on makes the new chip tone visible.
    total_->style()->unpolish(total_);
    total_->style()->polish(total_);
}

void ProductDetailSheet::setShowAll(bool all)
{
    showAll_ = all;
    renderList();
}

// Uses the same test as the loop in renderList(), so that what is copied equals what is listed.
// Net stocks of 3, 0 and -1 give one barcode, or three with showAll_ set. Change both places
// together.
QStringList ProductDetailSheet::shownBarcodes() const
{
    QStringList out;
    for (const BarcodeStockEntry& e : entries_)
        if (showAll_ || e.net > 0) out << e.barcode;
    return out;
}

QString ProductDetailSheet::storedStockNote() const { return storedNote_ ? storedNote_->text() : QString(); }

// renderList() clears this pointer and sets it again only when the note is drawn, so it tells what
// the current list shows.
bool ProductDetailSheet::showsPartialNote() const { return partialNote_ != nullptr; }

void ProductDetailSheet::copyAllBarcodes()
{
    // Takes the barcodes of the current view, one per line; with the in-stock view chosen, those
    // at zero or below are left out.
    const QStringList barcodes = shownBarcodes();
    QApplication::clipboard()->setText(barcodes.join(QLatin1Char('\n')));
    showMessage(this,
                QString::number(barcodes.size()) + QLatin1Char(' ') + translate(QStringLiteral("inv_barcode_count"))
                    + QLatin1Char(' ') + translate(QStringLiteral("copied")).toLower(),
                StatusColors::success(), kCopiedMessageMs);
}

void ProductDetailSheet::renderList()
{
    // Absent on the first call. Later calls can come from a chip inside the old holder, through
    // setShowAll(), so the holder is deleted later: deleting it now would destroy the button
    // during its own click.
    if (listHolder_) {
        listColumn_->removeWidget(listHolder_);
        listHolder_->deleteLater();
    }
    // These pointed into the old holder. Each is set again below only if its widget is drawn, and
    // null means not shown.
    inStockChip_ = allChip_ = copyAll_ = nullptr;
    storedNote_ = nullptr;
    partialNote_ = nullptr;
    listHolder_ = new QWidget(this);
    auto* column = new QVBoxLayout(listHolder_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    listColumn_->addWidget(listHolder_);
    const ColorScheme& scheme = AppTheme::current().scheme;

    // Stands above the content whatever the state is, because the total and the entries then lack
    // the codes that could not be loaded.
    if (!failedCodes_.isEmpty()) {
        auto* note = new QFrame(listHolder_);
        setStyleRole(note, StyleRole::NoteBox);
        setTone(note, Tone::Error);
        auto* row = new QHBoxLayout(note);
        auto* text = plainText(translate(QStringLiteral("inv_partial_total")), note);
        text->setWordWrap(true);
        setStyleRole(text, StyleRole::ErrorText);
        row->addWidget(text);
        column->addWidget(note);
        partialNote_ = note;
    }

    switch (state_) {
    case State::Loading:
        column->addWidget(new SkeletonList(3, listHolder_));
        break;
    case State::Error: {
        auto* text = plainText(translate(QStringLiteral("error_prefix")) + QStringLiteral(": ") + error_, listHolder_);
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        column->addWidget(text);
        break;
    }
    case State::Empty: {
        auto* icon = new QLabel(listHolder_);
        icon->setPixmap(glyphIcon(Glyph::Barcode, StatusColors::neutral(), 56).pixmap(56, 56));
        icon->setAlignment(Qt::AlignCenter);
        column->addWidget(icon);
        auto* text = plainText(translate(QStringLiteral("inv_no_transactions")), listHolder_);
        text->setAlignment(Qt::AlignCenter);
        setStyleRole(text, StyleRole::EmptyText);
        column->addWidget(text);
        // Explains a mismatch: without entries the counted stock is 0, so a stored stock of 7
        // reads 7 → 0. A stored 0 agrees with that and needs no note.
        if (group_.totalStock != 0) {
            auto* box = new QFrame(listHolder_);
            setStyleRole(box, StyleRole::NoteBox);
            auto* row = new QHBoxLayout(box);
            storedNote_ = plainText(QStringLiteral("Kayıtlı stok: ") + QString::number(group_.totalStock)
                                        + QStringLiteral(" → Gerçek stok: 0"),
                                    box);
            row->addWidget(storedNote_);
            column->addWidget(box);
        }
        break;
    }
    case State::Entries: {
        int positive = 0;
        // The comparison adds 1 for true and 0 for false.
        for (const BarcodeStockEntry& e : entries_) positive += e.net > 0;
        const QStringList shown = shownBarcodes();
        auto* top = new QHBoxLayout;
        // Without entries at or below zero both views would be the same, so the chips are left
        // out. Of 5 entries with 3 above zero, the chips read (3) and (5). If none is above zero,
        // the in-stock view is empty and the second chip is the way to the records.
        if (positive != entries_.size()) {
            inStockChip_ = new QPushButton(translate(QStringLiteral("inv_in_stock")) + QStringLiteral(" (")
                                               + QString::number(positive) + QLatin1Char(')'),
                                           listHolder_);
            inStockChip_->setProperty("chip", QStringLiteral("success"));
            inStockChip_->setCheckable(true);
            // Taken from showAll_, not from the click. A click on the chip already checked would
            // switch it off, but the rebuild that follows draws both chips afresh with the right
            // one checked.
            inStockChip_->setChecked(!showAll_);
            allChip_ = new QPushButton(translate(QStringLiteral("inv_all_records")) + QStringLiteral(" (")
                                           + QString::number(entries_.size()) + QLatin1Char(')'),
                                       listHolder_);
            allChip_->setProperty("chip", QStringLiteral("accent"));
            allChip_->setCheckable(true);
            allChip_->setChecked(showAll_);
            connect(inStockChip_, &QPushButton::clicked, this, [this] { setShowAll(false); });
            connect(allChip_, &QPushButton::clicked, this, [this] { setShowAll(true); });
            top->addWidget(inStockChip_);
            top->addWidget(allChip_);
        }
        top->addStretch(1);
        // A single barcode has its own copy button in its row.
        if (shown.size() > 1) {
            copyAll_ = new QPushButton(glyphIcon(Glyph::Copy, scheme.primary, 18),
                                       translate(QStringLiteral("inv_copy_all")), listHolder_);
            copyAll_->setProperty("variant", QStringLiteral("text"));
            connect(copyAll_, &QPushButton::clicked, this, &ProductDetailSheet::copyAllBarcodes);
            top->addWidget(copyAll_);
        }
        column->addLayout(top);
        // A fixed-width font keeps digits aligned from row to row, which makes long barcodes
        // easier to compare.
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPixelSize(13);
        for (const BarcodeStockEntry& e : entries_) {
            // The same test as in shownBarcodes(), on the full entries because the net stock is
            // needed for the badge.
            if (!showAll_ && e.net <= 0) continue;
            auto* row = new QFrame(listHolder_);
            row->setProperty("card", true);
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(12, 6, 6, 6);
            auto* icon = new QLabel(row);
            icon->setPixmap(glyphIcon(Glyph::Barcode, scheme.onSurfaceVariant, 20).pixmap(20, 20));
            line->addWidget(icon);
            auto* code = plainText(e.barcode, row);
            code->setFont(mono);
            code->setTextInteractionFlags(Qt::TextSelectableByMouse);
            line->addWidget(code, 1);
            auto* badge = plainText(QString::number(e.net), row);
            setStyleRole(badge, StyleRole::Badge);
            // Entries at or below zero are neutral here, unlike the header total, which turns to
            // the error tone.
            badge->setProperty("chip", e.net > 0 ? QStringLiteral("success") : QStringLiteral("neutral"));
            badge->setAlignment(Qt::AlignCenter);
            badge->setMinimumWidth(44);
            line->addWidget(badge);
            auto* copy = new QToolButton(row);
            copy->setIcon(glyphIcon(Glyph::Copy, scheme.onSurfaceVariant, 18));
            copy->setToolTip(translate(QStringLiteral("copied")));
            // A copy of its own for the click handler: e refers to an element of entries_, and the
            // reference ends with this loop.
            const QString barcode = e.barcode;
            connect(copy, &QToolButton::clicked, this, [this, barcode] {
                QApplication::clipboard()->setText(barcode);
                showMessage(this, translate(QStringLiteral("copied")) + QStringLiteral(": ") + barcode,
                            StatusColors::success(), kCopiedMessageMs);
            });
            line->addWidget(copy);
            column->addWidget(row);
        }
        break;
    }
    }
    // Takes up the spare height, so the content of every state sits at the top instead of being
    // spread out.
    column->addStretch(1);
}
