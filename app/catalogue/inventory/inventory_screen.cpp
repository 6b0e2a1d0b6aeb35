/*
 * Builds the inventory page and keeps it in step with the session and the product stream. A
 * session change leads to follow(), which subscribes to the products of the current company;
 * snapshots go to the model, and its rebuilt signal leads to render(), which picks the page and
 * refreshes cards and controls. Sort, stock and category choices go straight to the model. Typed
 * searches go out through a callback, and the text used for filtering comes in through
 * setSearchText(). The company id, the loaded flag and the error text decide between loading,
 * error and data.
 */
#include "inventory_screen.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "catalogue/documents/document_repository.h"
#include "catalogue/painted_list.h"
#include "core/dev_log.h"
#include "core/status_colors.h"
#include "core/translations.h"
#include "inventory_list_model.h"
#include "inventory_row_delegate.h"
#include "product_detail_sheet.h"
#include "session/session_model.h"
#include "widgets/app_theme.h"
#include "widgets/bottom_sheet.h"
#include "widgets/glyphs.h"
#include "widgets/loading_skeleton.h"
#include "widgets/message_bar.h"
#include "widgets/progress_spinner.h"
#include "widgets/search_field.h"

namespace {

constexpr int kCopiedMessageMs = 1000;
// Used to work out how many cards fit in a row; it does not fix the width of a card.
constexpr int kCardWidth = 190;

// These are positions in the page stack, so they must follow the order of the addWidget calls in
// the constructor. state() also casts the position to State, whose values must keep the same
// order.
enum Page { NoProfilePage, ErrorPage, LoadingPage, DataPage };

QWidget* summaryCard(const QString& label, const QString& value, Glyph mark, const QColor& color, QWidget* parent)
{
    auto* card = new QFrame(parent);
    setStyleRole(card, StyleRole::SummaryCard);
    // The object names here and on the two labels are what summaryCards() searches by; renaming
    // one breaks that lookup.
    card->setObjectName(QStringLiteral("SummaryCard"));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(12, 10, 12, 10);
    auto* icon = new QLabel(card);
    icon->setPixmap(glyphIcon(mark, color, 28).pixmap(28, 28));
    row->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto* number = new QLabel(value, card);
    number->setObjectName(QStringLiteral("SummaryValue"));
    setStyleRole(number, StyleRole::SummaryValue);
    auto* caption = new QLabel(label, card);
    caption->setObjectName(QStringLiteral("SummaryLabel"));
    setStyleRole(caption, StyleRole::Muted);
    texts->addWidget(number);
    texts->addWidget(caption);
    row->addLayout(texts, 1);
    return card;
}

} // namespace

InventoryScreen::InventoryScreen(SessionModel* session, const QString& searchText, QWidget* parent)
    : QWidget(parent),
      session_(session),
      model_(new InventoryListModel(this))
{
    setObjectName(QStringLiteral("InventoryScreen"));
    // Done before the rebuilt signal is connected: render() uses widgets that do not exist yet at
    // this point.
    model_->setSearchText(searchText);
    const ColorScheme& scheme = AppTheme::current().scheme;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    pages_ = new QStackedWidget(this);
    outer->addWidget(pages_);

    // Added first, so this is position 0, NoProfilePage. The error label, the skeleton and the
    // data page follow in the order of Page.
    auto* waiting = new QWidget(pages_);
    auto* waitingLayout = new QVBoxLayout(waiting);
    waitingLayout->addWidget(new ProgressSpinner(scheme.primary, 36, waiting), 0, Qt::AlignCenter);
    pages_->addWidget(waiting);

    errorLabel_ = new QLabel(pages_);
    // The label shows text from a caught error, which must not be read as markup.
    errorLabel_->setTextFormat(Qt::PlainText);
    errorLabel_->setAlignment(Qt::AlignCenter);
    errorLabel_->setWordWrap(true);
    pages_->addWidget(errorLabel_);
    pages_->addWidget(new SkeletonList(6, pages_));

    auto* data = new QWidget(pages_);
    auto* column = new QVBoxLayout(data);
    column->setContentsMargins(12, 12, 12, 0);
    column->setSpacing(8);
    cardsHolder_ = new QWidget(data);
    cards_ = new QGridLayout(cardsHolder_);
    cards_->setContentsMargins(0, 0, 0, 0);
    cards_->setSpacing(8);
    column->addWidget(cardsHolder_);

    auto* trailing = new QWidget(data);
    auto* trailingRow = new QHBoxLayout(trailing);
    trailingRow->setContentsMargins(0, 0, 4, 0);
    results_ = new QLabel(trailing);
    setStyleRole(results_, StyleRole::Muted);
    clear_ = new QToolButton(trailing);
    clear_->setIcon(glyphIcon(Glyph::CancelCircle, scheme.onSurfaceVariant, 20));
    export_ = new QPushButton(glyphIcon(Glyph::Download, scheme.onPrimary, 18), QString(), trailing);
    export_->setProperty("variant", QStringLiteral("success"));
    trailingRow->addWidget(results_);
    trailingRow->addWidget(clear_);
    trailingRow->addWidget(export_);
    // Starting a running timer begins its wait again, so a burst of typing leads to one search
    // after the last change.
    search_ = new SearchField(
        translate(QStringLiteral("search_inventory")), [this](const QString&) { searchDebounce_.start(); }, trailing,
        data);
    search_->input()->setPlaceholderText(QStringLiteral("Ürün adı veya barkod kodu..."));
    search_->input()->setText(searchText);
    column->addWidget(search_);

    auto* barScroll = new QScrollArea(data);
    barScroll->setWidgetResizable(true);
    barScroll->setFrameShape(QFrame::NoFrame);
    barScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    barScroll->setFixedHeight(54);
    auto* bar = new QWidget(barScroll);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(0, 2, 0, 2);
    barRow->setSpacing(8);
    sort_ = new QComboBox(bar);
    // The entries stand in the order of InventorySort, because the chosen index is cast to it
    // below.
    for (const char* key : {"inv_sort_name_asc", "inv_sort_name_desc", "inv_sort_stock_asc", "inv_sort_stock_desc"})
        sort_->addItem(translate(QString::fromLatin1(key)));
    barRow->addWidget(sort_);
    // In the order of StockFilter: the loop index becomes the filter value on a click. The tone
    // goes into the chip's style property.
    const struct {
        const char* key;
        const char* tone;
    } chipSpecs[] = {{"inv_filter_all", "accent"},
                     {"inv_filter_in_stock", "success"},
                     {"inv_filter_out_stock", "error"},
                     {"inv_filter_critical", "warning"}};
    for (int i = 0; i < 4; ++i) {
        auto* chip = new QPushButton(translate(QString::fromLatin1(chipSpecs[i].key)), bar);
        chip->setProperty("chip", QString::fromLatin1(chipSpecs[i].tone));
        chip->setCheckable(true);
        // Works among buttons with the same parent, so all chips must stay children of bar for one
        // click to release the others.
        chip->setAutoExclusive(true);
        chip->setChecked(i == 0);
        connect(chip, &QPushButton::clicked, this, [this, i] { model_->setStockFilter(StockFilter(i)); });
        chips_ << chip;
        barRow->addWidget(chip);
    }
    category_ = new QComboBox(bar);
    category_->setMinimumWidth(180);
    barRow->addWidget(category_);
    barRow->addStretch(1);
    barScroll->setWidget(bar);
    column->addWidget(barScroll);

    // A second stack for the list alone, so the cards, search and filters stay in view when
    // nothing matches and the user can change them.
    listPages_ = new QStackedWidget(data);
    list_ = paintedListView(QStringLiteral("InventoryList"), model_, listPages_);
    delegate_ = new InventoryRowDelegate(model_, list_);
    list_->setItemDelegate(delegate_);
    listPages_->addWidget(list_);
    empty_ = new QLabel(listPages_);
    empty_->setTextFormat(Qt::PlainText);
    empty_->setAlignment(Qt::AlignCenter);
    setStyleRole(empty_, StyleRole::EmptyText);
    listPages_->addWidget(empty_);
    column->addWidget(listPages_, 1);
    pages_->addWidget(data);

    searchDebounce_.setSingleShot(true);
    searchDebounce_.setInterval(kSearchDelayMs);
    // The typed text is not applied to the model here. It goes to the callback, and the filter
    // changes when setSearchText() is called.
    connect(&searchDebounce_, &QTimer::timeout, this, [this] {
        if (onSearchChanged) onSearchChanged(search_->text());
    });
    connect(clear_, &QToolButton::clicked, this, [this] {
        if (onSearchCleared) onSearchCleared();
    });
    connect(export_, &QPushButton::clicked, this, [this] {
        if (onExport) onExport();
    });
    // activated comes only from a user's choice, not from setCurrentIndex(), so renderControls()
    // can set the box without setting off another rebuild.
    connect(sort_, &QComboBox::activated, this, [this](int index) { model_->setSort(InventorySort(index)); });
    connect(category_, &QComboBox::activated, this, [this](int index) {
        // Entry 0 is "all categories" and clears the filter; the others carry the category name as
        // their text.
        model_->setCategory(index <= 0 ? std::nullopt : std::optional<QString>(category_->itemText(index)));
    });
    connect(model_, &InventoryListModel::rebuilt, this, &InventoryScreen::render);
    // The view gives a row number; the model turns it into an item and then into the product
    // group.
    connect(delegate_, &InventoryRowDelegate::groupOpened, this,
            [this](int row) { openProductDetailSheet(model_->groupOf(model_->itemAt(row))); });
    connect(delegate_, &InventoryRowDelegate::copyRequested, this, &InventoryScreen::copyCode);
    if (session_) connect(session_, &SessionModel::changed, this, &InventoryScreen::follow);
    // Last, because it renders at once and needs every widget and connection above.
    follow();
}

// Both the timer and the listener hold callbacks that use this object, so they are stopped before
// its members go.
InventoryScreen::~InventoryScreen()
{
    searchDebounce_.stop();
    listener_.stop();
}

void InventoryScreen::follow()
{
    // Empty when there is no session or no profile, which below means: stop listening.
    const QString companyId = session_ && session_->profile() ? session_->profile()->companyId : QString();
    // The session can change without the company changing. Then the running subscription is kept
    // and only the page is refreshed. The same company without an active listener goes on to
    // subscribe again.
    if (companyId == companyId_ && (listener_.isListening() || companyId.isEmpty())) return render();
    companyId_ = companyId;
    // Reset before subscribing, so the new company does not start with the data page or error of
    // the previous one.
    loaded_ = false;
    error_.clear();
    if (companyId.isEmpty()) {
        listener_.stop();
        return render();
    }
    listener_.start([this, companyId] {
        // Made inside the function given to the listener, so each run of it marks its own first
        // snapshot. It is shared because copies of the callback must see the same flag.
        auto first = std::make_shared<bool>(true);
        return DocumentRepository::instance().watchProducts(
            companyId,
            [this, first](const QuerySnapshot& snapshot) {
                // The error and loaded flags are set before the model gets the snapshot, so a
                // render that follows from it already sees them. No render is called here: it
                // comes with the model's rebuilt signal.
                listener_.succeeded();
                error_.clear();
                loaded_ = true;
                model_->applySnapshot(snapshot, *first);
                *first = false;
            },
            [this](const CloudException& error) {
                devLog(QStringLiteral("Envanter stream hatası: ") + error.text());
                // Set before render(), which shows the error page as long as this text is not
                // empty, even if products were loaded earlier.
                error_ = error.text();
                listener_.failed();
                render();
            });
    });
    render();
}

// Reaches the model only; the text in the search field is not touched here.
void InventoryScreen::setSearchText(const QString& text) { model_->setSearchText(text); }

InventoryScreen::State InventoryScreen::state() const { return State(pages_->currentIndex()); }

QString InventoryScreen::errorText() const { return errorLabel_->text(); }

// Tests the conditions by rank: no profile, then an error, then waiting, then data. Called again
// after each session change and rebuild, so it must give the right page from the fields alone.
void InventoryScreen::render()
{
    if (!session_ || !session_->profile()) return pages_->setCurrentIndex(NoProfilePage);
    if (!error_.isEmpty()) {
        errorLabel_->setText(translate(QStringLiteral("error_prefix")) + QStringLiteral(": ") + error_);
        return pages_->setCurrentIndex(ErrorPage);
    }
    // Before the first snapshot the skeleton shows. Later, during a rebuild, the current page is
    // left standing, which avoids a flicker; the rebuilt signal brings the call that updates it.
    if (!loaded_ || model_->rebuildPending()) {
        if (!loaded_) pages_->setCurrentIndex(LoadingPage);
        return;
    }
    renderCards();
    renderControls();
    // Only the inner stack switches here. The wording depends on whether a search is active.
    if (model_->rowCount() == 0) {
        empty_->setText(translate(model_->searchText().isEmpty() ? QStringLiteral("empty_inventory")
                                                                 : QStringLiteral("inv_no_results")));
        listPages_->setCurrentWidget(empty_);
    } else {
        listPages_->setCurrentWidget(list_);
    }
    pages_->setCurrentIndex(DataPage);
}

void InventoryScreen::renderCards()
{
    // Deleted later rather than at once, so a card still handling an event is not destroyed under
    // it.
    for (QWidget* w : cardWidgets_) w->deleteLater();
    cardWidgets_.clear();
    const InventoryStats& s = model_->stats();
    cardWidgets_ << summaryCard(translate(QStringLiteral("inv_total_products")), QString::number(s.totalProducts),
                                Glyph::Inventory, AppTheme::current().scheme.primary, cardsHolder_);
    cardWidgets_ << summaryCard(translate(QStringLiteral("inv_total_stock")), QString::number(s.totalStock),
                                Glyph::Barcode, StatusColors::info(), cardsHolder_);
    // The two warning cards appear only with something to report, so the number of cards varies
    // from two to four.
    if (s.criticalStock > 0)
        cardWidgets_ << summaryCard(translate(QStringLiteral("inv_critical_stock")), QString::number(s.criticalStock),
                                    Glyph::Warning, StatusColors::warning(), cardsHolder_);
    if (s.zeroStock > 0)
        cardWidgets_ << summaryCard(translate(QStringLiteral("inv_zero_stock")), QString::number(s.zeroStock),
                                    Glyph::Warning, StatusColors::error(), cardsHolder_);
    // At a width of 500, 500 / 190 gives 2 per row, and the third card (i = 2) lands in row 1,
    // column 0. The lower limit of 1 avoids dividing by zero on a screen narrower than 190.
    const int perRow = std::max(1, width() / kCardWidth);
    for (int i = 0; i < cardWidgets_.size(); ++i) cards_->addWidget(cardWidgets_.at(i), i / perRow, i % perRow);
}

void InventoryScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Rebuilds the cards only when the column count can change: from 500 to 560 both give 2 and
    // nothing happens, at 580 it is 3. Without cards there is no data yet, and render() will lay
    // them out.
    if (event->oldSize().width() / kCardWidth != event->size().width() / kCardWidth && !cardWidgets_.isEmpty())
        renderCards();
}

QList<std::pair<QString, QString>> InventoryScreen::summaryCards() const
{
    QList<std::pair<QString, QString>> out;
    // Relies on every card coming from summaryCard(), which names both labels; the lookup result
    // is used without a null test.
    for (QWidget* card : cardWidgets_)
        out.append({card->findChild<QLabel*>(QStringLiteral("SummaryLabel"))->text(),
                    card->findChild<QLabel*>(QStringLiteral("SummaryValue"))->text()});
    return out;
}

void InventoryScreen::renderControls()
{
    const bool searching = !model_->searchText().isEmpty();
    results_->setText(QString::number(model_->shownGroupCount()) + QLatin1Char(' ')
                      + translate(QStringLiteral("inv_results_found")));
    results_->setVisible(searching);
    clear_->setVisible(searching);
    // Hidden during a search, and also when no export callback is set. The callback is looked at
    // on each render, so it may be set after construction.
    export_->setVisible(!searching && bool(onExport));
    sort_->setCurrentIndex(int(model_->sort()));
    // The choice lists the categories only when there is more than one.
    const QStringList& categories = model_->categories();
    category_->setVisible(categories.size() > 1);
    // Refilled on each render, which loses the selection, so it is restored from the model below.
    category_->clear();
    category_->addItem(translate(QStringLiteral("inv_all_categories")));
    category_->addItems(categories);
    // The +1 skips the "all categories" entry: the second category has index 1 and becomes entry
    // 2. A name not in the list gives -1 + 1 = 0, the first entry.
    category_->setCurrentIndex(model_->category() ? int(categories.indexOf(*model_->category())) + 1 : 0);
}

void InventoryScreen::copyCode(int row)
{
    const ProductGroup& group = model_->groupOf(model_->itemAt(row));
    // A group stands for at least one row, so first() is valid. With several rows, the code of the
    // first one met is copied.
    const QString code = group.rows.first()->kod;
    QApplication::clipboard()->setText(code);
    showMessage(this, translate(QStringLiteral("copied")) + QStringLiteral(": ") + code, StatusColors::success(),
                kCopiedMessageMs);
}

void InventoryScreen::openProductDetailSheet(const ProductGroup& group)
{
    // The sheet needs the company id to load its barcodes, and the profile may have gone since the
    // list was drawn.
    if (!session_ || !session_->profile()) return;
    // Its parent is the top-level window rather than this tab, so it is not bound to the tab's
    // area.
    auto* sheet = new BottomSheet(window());
    sheet->setObjectName(QStringLiteral("ProductDetailBottomSheet"));
    sheet->setContent(new ProductDetailSheet(group, session_->profile()->companyId, sheet));
}
