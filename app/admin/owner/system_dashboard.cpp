/*
 * Builds a page of live collection counts above a searchable activity log. Each count comes from a
 * CountRefresher that watches its owner widget: showing the owner opens the subscription, hiding
 * it closes it, and changed() tells the owner to redraw its number. The log list works separately:
 * searchText_ and pageSize_ define one query, and a change to either goes through listen(), whose
 * snapshots make show() rebuild the rows. A finished log cleanup asks the counters to refresh,
 * which matters only to those without an active subscription.
 */
#include "system_dashboard.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/cloud_errors.h"
#include "core/dev_log.h"
#include "core/status_colors.h"
#include "core/translations.h"
#include "log_cleanup.h"
#include "owner_page.h"
#include "session/collections.h"
#include "widgets/app_theme.h"
#include "widgets/elided_label.h"
#include "widgets/plain_label.h"
#include "widgets/progress_spinner.h"

// The locale is fixed, so the grouping does not depend on the machine's settings: 1234567 gives
// "1,234,567" everywhere.
QString countFormat(qint64 value)
{
    QLocale en(QLocale::English, QLocale::UnitedStates);
    return en.toString(value);
}

Query logsQuery(const QString& searchText, int pageSize)
{
    const CollectionReference logs = CloudDatabase::instance().collection(collections::kLogs);
    if (searchText.isEmpty()) return logs.orderBy(QStringLiteral("zaman"), true).limit(pageSize);
    // Prefix search as a range: U+F8FF sorts after ordinary letters, so "Gir" matches each action
    // from "Gir" up to "Gir" plus that character, "Giriş" included. The comparison is
    // case-sensitive, so "gir" does not find "Giriş". Results are ordered by islem first, so
    // newest-first holds only among entries with the same action.
    return logs.where(QStringLiteral("islem"), QStringLiteral(">="), searchText)
        .where(QStringLiteral("islem"), QStringLiteral("<="), searchText + QChar(0xF8FF))
        .orderBy(QStringLiteral("islem"))
        .orderBy(QStringLiteral("zaman"), true)
        .limit(pageSize);
}

// ---- counts ----------------------------------------------------------------

CountRefresher::CountRefresher(QString collection, QWidget* owner) : QObject(owner), collection_(std::move(collection))
{
    // The refresher has no visibility of its own, so it learns from the owner's events when to
    // follow. Nothing is requested here; the first Show event does that.
    owner->installEventFilter(this);
    connect(&LogCleanup::instance(), &LogCleanup::finished, this, &CountRefresher::refresh);
}

bool CountRefresher::eventFilter(QObject*, QEvent* event)
{
    // value_ is left alone on Hide, so the owner keeps its last number until a new answer arrives
    // after the next Show.
    if (event->type() == QEvent::Show)
        refresh();
    else if (event->type() == QEvent::Hide)
        listener_.remove();
    // Returning false passes the event on, so the owner still handles its own show and hide.
    return false;
}

void CountRefresher::refresh()
{
    if (listener_.active()) return; // a live count needs no asking
    // The callbacks can arrive after this object is gone; the QPointer is null by then and the
    // answer is dropped.
    QPointer<CountRefresher> self(this);
    listener_ = CloudDatabase::instance()
                    .collection(collection_)
                    .countSnapshots(
                        [self](qint64 value) {
                            if (self) self->onCount(value);
                        },
                        [self](const CloudException& error) {
                            if (self) self->onError(error);
                        });
}

void CountRefresher::onCount(qint64 value)
{
    value_ = value;
    // Set after a failure too, since onError() ends here, so answered() means that an outcome
    // arrived and not that the count succeeded.
    answered_ = true;
    emit changed();
}

void CountRefresher::onError(const CloudException& error)
{
    devLog(QStringLiteral("Sayım hatası (") + collection_ + QStringLiteral("): ") + errorText(error));
    // Must be removed before anything else asks again: refresh() returns early while the listener
    // is active, and the next show would then not restart it.
    listener_.remove();
    // Reporting 0 through the normal path emits changed(), so waiting owners stop their spinner
    // instead of turning forever.
    onCount(0);
}

CollectionCountCard::CollectionCountCard(const QString& title, const QString& collection, Glyph icon,
                                         const QColor& color, QWidget* parent)
    : QFrame(parent),
      counter_(new CountRefresher(collection, this))
{
    setStyleRole(this, StyleRole::ListCard);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    auto* row = new QHBoxLayout;
    row->addWidget(glyphLabel(icon, color, 30, this));
    row->addStretch(1);
    spinner_ = new ProgressSpinner(color, 18, this);
    row->addWidget(spinner_);
    value_ = plainLabel(countFormat(0), 27, true, this);
    row->addWidget(value_);
    column->addLayout(row);
    column->addWidget(plainLabel(title, StyleRole::Muted, this));
    // Runs for each new count; hiding the spinner matters only the first time, as nothing here
    // shows it again.
    connect(counter_, &CountRefresher::changed, this, [this] {
        spinner_->hide();
        value_->setText(countFormat(counter_->value()));
    });
}

QString CollectionCountCard::valueText() const { return value_->text(); }

// ---- log list ---------------------------------------------------------------

LogRow::LogRow(const QVariantMap& entry, bool shaded, QWidget* parent) : QWidget(parent), shaded_(shaded)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    row->addWidget(glyphLabel(Glyph::List, StatusColors::info(), 20, this));
    const QVariant islem = entry.value(QStringLiteral("islem"));
    // The type is checked because toString() would also turn a number into text; a missing or
    // non-string action gets the translated fallback instead.
    action_ =
        islem.metaType().id() == QMetaType::QString ? islem.toString() : translate(QStringLiteral("unknown_operation"));
    const QVariant detay = entry.value(QStringLiteral("detay"));
    auto* text = new QVBoxLayout;
    auto* title = new ElidedLabel(action_, 1, this);
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    text->addWidget(title);
    auto* detail = new ElidedLabel(detay.metaType().id() == QMetaType::QString ? detay.toString() : QString(), 1, this);
    detail->setColor(ThemeColor::hint());
    text->addWidget(detail);
    row->addLayout(text, 1);
    const QVariant zaman = entry.value(QStringLiteral("zaman"));
    // Without a readable ISO text the row gets no time column and time_ stays empty; the rest of
    // the row is unaffected.
    if (zaman.metaType().id() == QMetaType::QString) {
        QDateTime t = QDateTime::fromString(zaman.toString(), Qt::ISODateWithMs);
        if (t.isValid()) {
            const QLocale en(QLocale::English, QLocale::UnitedStates);
            auto* times = new QVBoxLayout;
            const QString hm = en.toString(t, QStringLiteral("HH:mm"));
            const QString day = en.toString(t, QStringLiteral("dd.MM.yy"));
            time_ = hm + QLatin1Char(' ') + day;
            times->addWidget(plainLabel(hm, 13, true, this), 0, Qt::AlignRight);
            times->addWidget(plainLabel(day, StyleRole::SmallHint, this), 0, Qt::AlignRight);
            row->addLayout(times);
        }
    }
}

void LogRow::paintEvent(QPaintEvent*)
{
    // Unshaded rows paint nothing and let the background show through. The colour is read at each
    // paint, so a repaint picks up the current theme.
    if (!shaded_) return;
    QPainter p(this);
    p.fillRect(rect(), AppTheme::current().scheme.surfaceVariant);
}

LogCountHeader::LogCountHeader(QWidget* parent)
    : QWidget(parent),
      counter_(new CountRefresher(collections::kLogs, this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    chip_ = plainLabel(QString(), StyleRole::CountBadge, this);
    chip_->hide();
    delete_ = new QToolButton(this);
    delete_->setIcon(glyphIcon(Glyph::DeleteSweep, StatusColors::error()));
    delete_->setToolTip(translate(QStringLiteral("clean_old_logs_tooltip")));
    delete_->hide();
    row->addWidget(chip_);
    row->addWidget(delete_);
    // Chip and delete button stay hidden until the first outcome, so no made-up count is seen. A
    // failed count shows them as well, with 0.
    connect(counter_, &CountRefresher::changed, this, [this] {
        chip_->setText(countFormat(counter_->value()) + QLatin1Char(' ') + translate(QStringLiteral("log_count")));
        chip_->show();
        delete_->show();
    });
    connect(delete_, &QToolButton::clicked, this, [this] { deleteLogsOlderThan(this); });
}

RecentActivitiesPanel::RecentActivitiesPanel(QWidget* parent) : QFrame(parent)
{
    setStyleRole(this, StyleRole::ListCard);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 12);
    auto* head = new QHBoxLayout;
    head->addWidget(plainLabel(translate(QStringLiteral("recent_activities")), 16, true, this));
    head->addStretch(1);
    countHeader_ = new LogCountHeader(this);
    head->addWidget(countHeader_);
    column->addLayout(head);
    auto* searchRow = new QHBoxLayout;
    input_ = new QLineEdit(this);
    input_->setPlaceholderText(QStringLiteral("Arama (İşlem)..."));
    input_->addAction(glyphIcon(Glyph::Search, ThemeColor::hint()), QLineEdit::LeadingPosition);
    setStyleRole(input_, StyleRole::SearchInput);
    clear_ = new QToolButton(this);
    clear_->setIcon(glyphIcon(Glyph::Close, ThemeColor::hint()));
    clear_->hide();
    searchButton_ = new QPushButton(QStringLiteral("ARA"), this);
    setStyleRole(searchButton_, StyleRole::AccentButton);
    setTone(searchButton_, Tone::Info);
    searchRow->addWidget(input_, 1);
    searchRow->addWidget(clear_);
    searchRow->addWidget(searchButton_);
    column->addLayout(searchRow);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    spinner_ = new ProgressSpinner(AppTheme::current().scheme.primary, 28, this);
    column->addWidget(spinner_, 0, Qt::AlignHCenter);
    empty_ = plainLabel(QString(), StyleRole::StatusText, this);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->hide();
    column->addWidget(empty_);
    list_ = new QWidget(this);
    listColumn_ = new QVBoxLayout(list_);
    listColumn_->setContentsMargins(0, 0, 0, 0);
    listColumn_->setSpacing(0);
    column->addWidget(list_);
    more_ = new QPushButton(QStringLiteral("DAHA FAZLA YÜKLE"), this);
    more_->setProperty("variant", QStringLiteral("outlined"));
    more_->hide();
    column->addWidget(more_);

    connect(input_, &QLineEdit::returnPressed, this, [this] { applySearch(input_->text()); });
    connect(searchButton_, &QPushButton::clicked, this, [this] { applySearch(input_->text()); });
    // Clearing the field does not emit returnPressed, so the empty search has to be applied
    // explicitly.
    connect(clear_, &QToolButton::clicked, this, [this] {
        input_->clear();
        applySearch(QString());
    });
    connect(more_, &QPushButton::clicked, this, &RecentActivitiesPanel::loadMore);
    // Comes last because a snapshot leads to show(), which uses the spinner, the empty text, the
    // list and the more button created above.
    listen();
}

// Children are returned in creation order, which is the display order because show() deletes the
// old rows before adding new ones.
QList<LogRow*> RecentActivitiesPanel::rows() const { return list_->findChildren<LogRow*>(); }

void RecentActivitiesPanel::applySearch(const QString& text)
{
    // Text of blanks only becomes empty, which means no search and hides the clear button.
    searchText_ = text.trimmed();
    // A new search starts again from the first page; both fields must be set before listen(),
    // which builds the query from them.
    pageSize_ = 10;
    clear_->setVisible(!searchText_.isEmpty());
    listen();
}

void RecentActivitiesPanel::loadMore()
{
    // There is no cursor: the query is repeated with a larger limit, 10 then 20 then 30, so
    // earlier entries are fetched again and the whole list stays live.
    pageSize_ += 10;
    listen();
}

void RecentActivitiesPanel::listen()
{
    const Query query = logsQuery(searchText_, pageSize_);
    // start() receives a function that opens the subscription, not an open one. The query is
    // captured by value, so calling the function again asks for the same search and page size.
    listener_.start([this, query] {
        return query.snapshots(
            [this](const QuerySnapshot& s) {
                listener_.succeeded();
                show(s);
            },
            [this](const CloudException& e) {
                // A failure is only logged and reported to listener_; rows already on screen stay.
                devLog(QStringLiteral("Log listesi hatası: ") + e.text());
                listener_.failed();
            });
    });
}

void RecentActivitiesPanel::show(const QuerySnapshot& snapshot)
{
    loaded_ = true;
    spinner_->hide();
    // Deleted at once and not with deleteLater(), because rows() searches the children and would
    // otherwise return old and new rows together.
    for (LogRow* r : rows()) delete r;
    empty_->setVisible(snapshot.empty());
    empty_->setText(searchText_.isEmpty() ? QStringLiteral("Henüz log kaydı yok") : QStringLiteral("Sonuç bulunamadı"));
    for (int i = 0; i < snapshot.size(); ++i)
        listColumn_->addWidget(new LogRow(snapshot.docs.at(i).data, i % 2, list_));
    // A full page is taken as a sign of more. With exactly 10 entries the button appears, and one
    // press raises the limit to 20, where 10 < 20 hides it.
    more_->setVisible(snapshot.size() >= pageSize_);
}

SystemDashboard::SystemDashboard(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SystemDashboard"));
    QWidget* page = nullptr;
    // Fills in page, which is the parent of the widgets below, so it has to run before they are
    // created.
    auto* column = ownerPageColumn(this, 14, &page);
    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(glyphLabel(Glyph::Chip, AppTheme::current().scheme.primary, 26, page));
    titleRow->addWidget(plainLabel(translate(QStringLiteral("system_health")), StyleRole::PageTitle, page));
    auto* live = plainLabel(QStringLiteral("CANLI"), StyleRole::CountBadge, page);
    setTone(live, Tone::Success);
    titleRow->addWidget(live);
    titleRow->addStretch(1);
    column->addLayout(titleRow);
    auto* grid = new QGridLayout;
    grid->setSpacing(12);
    // The order here is both the order of cards_ and the place in the grid, so inserting an entry
    // shifts the later ones.
    const struct {
        const char* key;
        QString collection;
        Glyph icon;
        QColor color;
    } counters[] = {
        {"total_transactions", collections::kLines, Glyph::Barcode, StatusColors::info()},
        {"total_products", collections::kProducts, Glyph::Box, StatusColors::success()},
        {"total_users", collections::kUsers, Glyph::People, StatusColors::warning()},
        {"system_logs", collections::kLogs, Glyph::List, ThemeColor::superAdmin()},
    };
    int i = 0;
    for (const auto& c : counters) {
        auto* card =
            new CollectionCountCard(translate(QString::fromLatin1(c.key)), c.collection, c.icon, c.color, page);
        cards_ << card;
        // Two cards per row: indexes 0 and 1 fill the first row, 2 and 3 the second.
        grid->addWidget(card, i / 2, i % 2);
        ++i;
    }
    column->addLayout(grid);
    activities_ = new RecentActivitiesPanel(page);
    column->addWidget(activities_);
    column->addStretch(1);
}
