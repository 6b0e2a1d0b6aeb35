/*
 * Keeps one live query on the company's document summaries and shows the result as a searchable
 * list of cards. Changes of the controller or session lead to follow(), which opens the query
 * again only when the company, the staff address or the page limit differs, and then calls
 * render(). Snapshots and errors are stored first and drawn by render() too, so that one method
 * picks the page on show. Search text, day and limit live in the controller and are read anew each
 * time.
 */
#include "home_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "catalogue/file_chooser.h"
#include "catalogue/painted_list.h"
#include "core/async.h"
#include "core/cloud_errors.h"
#include "core/status_colors.h"
#include "core/translations.h"
#include "document_list.h"
#include "document_repository.h"
#include "session/inventory_controller.h"
#include "session/session_model.h"
#include "widgets/app_theme.h"
#include "widgets/glyphs.h"
#include "widgets/progress_spinner.h"
#include "widgets/search_field.h"

namespace {

// A calendar page: rings on top, a header band and a grid of days.
QIcon calendarIcon(const QColor& color)
{
    return gridIcon([color](QPainter& p) {
        p.setPen(QPen(color, 1.8));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(3.5, 5, 17, 15.5), 2, 2);
        p.fillRect(QRectF(3.5, 5, 17, 4), color);
        p.drawLine(QPointF(8, 2.5), QPointF(8, 7));
        p.drawLine(QPointF(16, 2.5), QPointF(16, 7));
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        // Two rows of three days: the squares start at x 6.5, 10.5 and 14.5 and at y 12 and 16,
        // below the header band that ends at 9.
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 3; ++c) p.drawRect(QRectF(6.5 + c * 4, 12 + r * 4, 2.2, 2.2));
    });
}

} // namespace

HomeScreen::HomeScreen(InventoryController* controller, SessionModel* session,
                       std::function<int(const QString&)> processTabIndex, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      session_(session),
      processTabIndex_(std::move(processTabIndex)),
      chooser_(std::make_shared<DialogFileChooser>(this))
{
    setObjectName(QStringLiteral("HomeScreen"));
    const ColorScheme& scheme = AppTheme::current().scheme;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 8);
    column->setSpacing(10);

    // Made before the search field, which takes the button as an argument.
    calendar_ = new QToolButton;
    calendar_->setObjectName(QStringLiteral("DocumentDateButton"));
    calendar_->setIcon(calendarIcon(scheme.primary));
    calendar_->setIconSize(QSize(22, 22));
    calendar_->setAutoRaise(true);
    calendar_->setFocusPolicy(Qt::NoFocus);
    calendar_->setToolTip(QStringLiteral("dd.MM.yyyy"));
    // The search callback holds the controller through a QPointer, which turns null when the
    // controller is destroyed, instead of a raw pointer left dangling.
    QPointer<InventoryController> owner(controller_);
    search_ = new SearchField(
        translate(QStringLiteral("search_file")), [owner](const QString& text) { setDocumentSearchText(owner, text); },
        calendar_);
    column->addWidget(search_);

    chip_ = new QPushButton;
    chip_->setObjectName(QStringLiteral("DocumentDateChip"));
    chip_->setProperty("chip", QStringLiteral("accent"));
    chip_->setCheckable(true);
    chip_->setChecked(true);
    chip_->setFocusPolicy(Qt::NoFocus);
    chip_->setIcon(glyphIcon(Glyph::Close, scheme.onPrimary, 14));
    chip_->setLayoutDirection(Qt::RightToLeft); // the delete mark after the day
    auto* chipLine = new QHBoxLayout;
    chipLine->addWidget(chip_);
    chipLine->addStretch(1);
    column->addLayout(chipLine);

    pages_ = new QStackedWidget;
    status_ = new QLabel;
    status_->setTextFormat(Qt::PlainText);
    status_->setAlignment(Qt::AlignCenter);
    status_->setWordWrap(true);
    setStyleRole(status_, StyleRole::StatusText);
    pages_->addWidget(status_);
    loading_ = new QWidget;
    auto* loadingColumn = new QVBoxLayout(loading_);
    loadingColumn->addWidget(new ProgressSpinner(scheme.primary), 0, Qt::AlignCenter);
    pages_->addWidget(loading_);
    listPage_ = new QWidget;
    auto* listColumn = new QVBoxLayout(listPage_);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(8);
    model_ = new DocumentListModel(this);
    list_ = paintedListView(QStringLiteral("DocumentList"), model_, listPage_);
    // A view does not take ownership of its item delegate, so the list is made its parent and
    // deletes it.
    delegate_ = new DocumentCardDelegate(list_);
    list_->setItemDelegate(delegate_);
    // The view then measures one row and uses that size for all; rows of differing heights would
    // need this switched off.
    list_->setUniformItemSizes(true);
    listColumn->addWidget(list_, 1);
    loadMore_ = new QPushButton;
    loadMore_->setObjectName(QStringLiteral("DocumentLoadMore"));
    loadMore_->setFocusPolicy(Qt::NoFocus);
    listColumn->addWidget(loadMore_);
    pages_->addWidget(listPage_);
    column->addWidget(pages_, 1);

    connect(calendar_, &QToolButton::clicked, this, &HomeScreen::pickDate);
    // A click on a checkable button toggles it, so the chip is checked again at once to keep its
    // accent look while the filter is cleared.
    connect(chip_, &QPushButton::clicked, this, [this] {
        chip_->setChecked(true);
        clearDocumentDateFilter(controller_);
    });
    connect(loadMore_, &QPushButton::clicked, this, [this] { loadMoreDocuments(controller_); });
    connect(delegate_, &DocumentCardDelegate::cardTapped, this, [this](int row) {
        // Checked against the model as it is now, because groupAt() needs a valid row.
        if (row < 0 || row >= model_->rowCount()) return;
        startDetached(openDocumentDetail(actionContext(), model_->groupAt(row)));
    });
    connect(delegate_, &DocumentCardDelegate::menuRequested, this,
            [this](int row, const QPoint& at) { openMenu(row, at); });
    if (controller_) connect(controller_, &InventoryController::changed, this, &HomeScreen::follow);
    if (session_) connect(session_, &SessionModel::changed, this, &HomeScreen::follow);
    // The signals only tell of later changes, so the first state is taken here. With no controller
    // or no profile this ends on the blank status page.
    follow();
}

// Ends the subscription with the page; the callbacks also hold the page by QPointer, so one that
// still arrives does nothing.
HomeScreen::~HomeScreen() { listener_.stop(); }

// Built anew for each action, so it carries the chooser that setFileChooser() set last.
DocumentActionContext HomeScreen::actionContext()
{
    return DocumentActionContext{controller_, this, processTabIndex_, chooser_};
}

QString HomeScreen::stateText() const { return status_->text(); }

// Brings the subscription in line with the controller and session, then redraws. It may run on
// every change signal: with an unchanged key the listener is left alone, and only the search text
// or day can alter what render() shows.
void HomeScreen::follow()
{
    const UserRecord* profile = session_ && session_->profile() ? &*session_->profile() : nullptr;
    if (!controller_ || !profile) {
        // Without a profile the key and snapshot go as well, so a later sign-in to the same
        // company opens the query again and starts from the loading page.
        listener_.stop();
        listenerKey_.clear();
        snapshot_.reset();
        state_ = State::NoProfile;
        render();
        return;
    }
    // Copied out of the profile because the opening function below keeps the values after this
    // method has returned.
    const QString companyId = profile->companyId;
    const QString email = controller_->currentUser ? controller_->currentUser->email : QString();
    const std::optional<QString> staffEmail = historyStaffEmail(profile->role, email);
    const int limit = controller_->documentPageLimit;
    // The parts are joined by a null character so they cannot run into each other: company "a1"
    // with limit 50 and company "a" with limit 150 would otherwise differ only by luck.
    const QString key = QStringList{companyId, staffEmail.value_or(QString()), QString::number(limit)}.join(QChar(0));
    if (key != listenerKey_) {
        listenerKey_ = key;
        // A longer page keeps what is shown until its first snapshot comes.
        const bool more = snapshot_.has_value();
        if (!more) snapshot_.reset();
        // Cleared with the new key, or render() would go on showing the failure of the old query.
        error_.clear();
        QPointer<HomeScreen> self(this);
        // The listener gets a function that opens the query, not an open registration. The page is
        // reached only through the QPointer, since a callback can come after it has been
        // destroyed.
        listener_.start([self, companyId, staffEmail, limit] {
            // Raised when the query is opened, not when a snapshot arrives.
            if (self) ++self->opens_;
            return DocumentRepository::instance().watchDocuments(
                companyId, staffEmail, limit,
                [self](const QuerySnapshot& s) {
                    if (self) self->onSnapshot(s);
                },
                [self](const CloudException& e) {
                    if (self) self->onError(e);
                });
        });
    }
    render();
}

// The whole result replaces the stored one, so removed or changed documents need no merging here.
void HomeScreen::onSnapshot(const QuerySnapshot& snapshot)
{
    listener_.succeeded();
    snapshot_ = snapshot.docs;
    error_.clear();
    render();
}

// The key is kept on purpose of the check in follow(): further change signals with the same
// company, address and limit do not reopen a failed query. Dropping the snapshot makes the next
// opening start at the loading page.
void HomeScreen::onError(const CloudException& error)
{
    // Shown until the page opens its query again (a filter or the limit changes).
    listener_.stop();
    error_ = errorText(error);
    snapshot_.reset();
    render();
}

// The checks go from strongest to weakest: no profile, error, no snapshot yet, nothing to show,
// list. Each one returns, so just one page is chosen per call.
void HomeScreen::render()
{
    const std::optional<QDate> day = controller_ ? controller_->documentDateFilter : std::nullopt;
    // Set before the checks, so the day stays visible and can be cleared even while the page is
    // loading, empty or failed.
    chip_->setVisible(day.has_value());
    if (day) chip_->setText(day->toString(QStringLiteral("dd.MM.yyyy")));
    // The state alone is not enough: it still says NoProfile right after a profile appears, and
    // the second half lets such a call go on to the loading page.
    if (state_ == State::NoProfile && (!controller_ || !session_ || !session_->profile())) {
        status_->setText(QString());
        pages_->setCurrentWidget(status_);
        return;
    }
    if (!error_.isEmpty()) {
        state_ = State::Error;
        status_->setText(translate(QStringLiteral("error_prefix")) + QStringLiteral(": ") + error_);
        pages_->setCurrentWidget(status_);
        return;
    }
    if (!snapshot_) {
        state_ = State::Loading;
        pages_->setCurrentWidget(loading_);
        return;
    }
    const QString search = controller_ ? controller_->documentSearchText : QString();
    // Search and day are applied to the stored snapshot, so changing them needs no new query.
    const DocumentHistoryPage page = buildDocumentHistory(*snapshot_, search, day);
    if (page.groups.isEmpty()) {
        state_ = State::Empty;
        // Emptied so that model() does not keep cards that no longer match.
        model_->setGroups({});
        status_->setText(translate(QStringLiteral("no_records")));
        pages_->setCurrentWidget(status_);
        return;
    }
    state_ = State::List;
    // Load-more and live changes keep the place the user scrolled to.
    if (page.groups != model_->groups()) {
        const int scrolled = list_->verticalScrollBar()->value();
        model_->setGroups(page.groups);
        list_->verticalScrollBar()->setValue(scrolled);
    }
    // A full page suggests there may be more: with a limit of 50, 50 summaries show the button and
    // 49 hide it. Summaries are counted rather than cards, as several can merge into one group.
    const int limit = controller_ ? controller_->documentPageLimit : 0;
    loadMore_->setVisible(limit > 0 && page.summaries >= limit);
    loadMore_->setText(translate(QStringLiteral("load_more")) + QStringLiteral(" (") + QString::number(page.summaries)
                       + QLatin1Char(' ') + translate(QStringLiteral("records_count")) + QLatin1Char(')'));
    pages_->setCurrentWidget(listPage_);
}

// Returns the open menu, or nullptr for a row outside the model. popup() does not wait for a
// choice, so the caller gets the menu while it is still showing.
QMenu* HomeScreen::openMenu(int row, const QPoint& globalPos)
{
    if (row < 0 || row >= model_->rowCount()) return nullptr;
    // A copy, because a live snapshot can replace the model's groups while the menu is open; the
    // chosen action still applies to the card it was opened on.
    const DocumentSummaryGroup group = model_->groupAt(row);
    const QString role = session_ && session_->profile() ? session_->profile()->role : QString();
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("DocumentMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const ColorScheme& scheme = AppTheme::current().scheme;
    for (const DocumentMenuItem& item : documentMenuItems(role)) {
        const Glyph glyph = item.action == QLatin1String("open")    ? Glyph::Search
                            : item.action == QLatin1String("edit")  ? Glyph::Edit
                            : item.action == QLatin1String("excel") ? Glyph::Download
                                                                    : Glyph::Delete;
        QAction* action =
            menu->addAction(glyphIcon(glyph, item.destructive ? StatusColors::error() : scheme.primary, 18), item.text);
        action->setData(item.action);
        const QString name = item.action;
        connect(action, &QAction::triggered, this,
                [this, name, group] { handleDocumentAction(actionContext(), name, group.id, group.islem); });
    }
    // Opened towards the card, its right edge at the button.
    menu->popup(globalPos - QPoint(menu->sizeHint().width(), 0));
    return menu;
}

// When the picker gives no day, the current filter stays as it is.
void HomeScreen::pickDate()
{
    if (const std::optional<QDate> day = pickDocumentDate(this)) setDocumentDateFilter(controller_, *day);
}
