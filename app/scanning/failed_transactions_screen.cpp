/*
 * Shows the entries of the offline queue's failed store as a list and lets the user empty that
 * store. The constructor sets up three stacked views (spinner, empty notice, list) and starts a
 * detached load, which stores the entries and calls build() to pick the view and make the rows.
 * Clearing runs as a second coroutine: it asks first, empties the store, then drops the entries
 * and calls build() again. The screen can be destroyed while either coroutine waits, so both hold
 * a QPointer to it and check that before touching members.
 */
#include "failed_transactions_screen.h"

#include <QCoro/QCoroSignal>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/async.h"
#include "core/cloud_errors.h"
#include "core/dev_log.h"
#include "core/status_colors.h"
#include "core/translations.h"
#include "session/offline_queue.h"
#include "widgets/app_theme.h"
#include "widgets/confirm_dialog.h"
#include "widgets/elided_label.h"
#include "widgets/glyphs.h"
#include "widgets/message_bar.h"
#include "widgets/navigator.h"
#include "widgets/page_bar.h"
#include "widgets/plain_label.h"
#include "widgets/progress_spinner.h"

namespace {

constexpr int kErrorMessageMs = 4000;

// A member as text: texts as they are, other values in their JSON form;
// none when missing or null.
std::optional<QString> memberText(const QJsonObject& entry, const QString& name)
{
    const QJsonValue v = entry.value(name);
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Double: {
        const double d = v.toDouble();
        // Whole numbers are written without exponent or fraction: 3.0 gives "3", while 2.5 stays
        // "2.5". The bound keeps the cast within qint64 and within the range where a double holds
        // whole numbers exactly; from 1e15 on the general form is used, such as "1e+15".
        if (d == std::floor(d) && std::abs(d) < 1e15) return QString::number(qint64(d));
        return QString::number(d);
    }
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    default:
        return std::nullopt;
    }
}

// Missing and unparsable text both give no value, so a caller can simply try its next source.
std::optional<QDateTime> dateTimeOf(const std::optional<QString>& text)
{
    if (!text) return std::nullopt;
    const QDateTime t = QDateTime::fromString(*text, Qt::ISODateWithMs);
    if (!t.isValid()) return std::nullopt;
    return t;
}

// The fixed locale keeps the output independent of the system's language settings. The time is
// written in the zone it was parsed with, without conversion to local time.
QString shownTime(const QDateTime& t)
{
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(t, QStringLiteral("dd.MM.yyyy HH:mm"));
}

// Builds one row from the texts of failedRowTexts. The row belongs to parent and its labels to the
// row, so deleting the list frees everything.
QWidget* rowFor(const QJsonObject& entry, QWidget* parent)
{
    const FailedRowTexts texts = failedRowTexts(entry);
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("FailedRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->setSpacing(14);

    auto* lead = new QLabel(row);
    lead->setFixedSize(40, 40);
    // The disc fills the 24-unit square and the glyph takes its middle 12 units, leaving a margin
    // of 6 on each side.
    lead->setPixmap(gridPixmap(
        [](QPainter& p) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(StatusColors::error());
            p.drawEllipse(QRectF(0, 0, 24, 24));
            paintGlyph(p, Glyph::CloudOff, QRectF(6, 6, 12, 12), ThemeColor::onColor());
        },
        40, row->devicePixelRatioF()));
    layout->addWidget(lead, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* title = new ElidedLabel(texts.title, 1, row);
    title->setObjectName(QStringLiteral("FailedTitle"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    column->addWidget(title);
    auto* type = new ElidedLabel(texts.typeLine, 1, row);
    QFont small = type->font();
    small.setPointSize(10);
    type->setFont(small);
    column->addWidget(type);
    if (texts.email) {
        auto* email = new ElidedLabel(*texts.email, 1, row);
        email->setColor(ThemeColor::hint());
        column->addWidget(email);
    }
    auto* time = new ElidedLabel(texts.timeLine, 1, row);
    time->setColor(ThemeColor::hint());
    column->addWidget(time);
    layout->addLayout(column, 1);

    layout->addWidget(plainLabel(texts.retries, StyleRole::Hint, row), 0, Qt::AlignVCenter);
    return row;
}

} // namespace

// Puts placeholders where members are missing, so rowFor can show every text unchecked except the
// email, which stays unset and then gets no label.
FailedRowTexts failedRowTexts(const QJsonObject& entry)
{
    FailedRowTexts out;
    // With name "Box" and code "123" the title is "Box  (123)". A missing or empty name leaves the
    // code alone, and with no code either the title is "-".
    const std::optional<QString> code = memberText(entry, QStringLiteral("barkod"));
    const std::optional<QString> name = memberText(entry, QStringLiteral("urunAdi"));
    if (name && !name->isEmpty())
        out.title = *name + QStringLiteral("  (") + code.value_or(QString()) + QLatin1Char(')');
    else
        out.title = code.value_or(QStringLiteral("-"));

    // The stored type serves as the translation key; the document after the bullet is shown
    // untranslated.
    const std::optional<QString> type = memberText(entry, QStringLiteral("formSecilenIslem"));
    const QString typeText = type && !type->isEmpty() ? translate(*type) : QStringLiteral("-");
    out.typeLine = typeText + QStringLiteral("  •  ")
                   + memberText(entry, QStringLiteral("aktifEvrak")).value_or(QStringLiteral("-"));

    const std::optional<QString> email = memberText(entry, QStringLiteral("userEmail"));
    if (email && !email->isEmpty()) out.email = *email;

    // The time of failure wins. If it is missing or does not parse, the time of queueing is used
    // under its own label, and "-" stands in when neither can be read.
    if (const auto failed = dateTimeOf(memberText(entry, QStringLiteral("failedAt"))))
        out.timeLine =
            translate(QStringLiteral("failed_transactions_failed_at")) + QStringLiteral(": ") + shownTime(*failed);
    else if (const auto enqueued = dateTimeOf(memberText(entry, QStringLiteral("enqueuedAt"))))
        out.timeLine =
            translate(QStringLiteral("failed_transactions_enqueued_at")) + QStringLiteral(": ") + shownTime(*enqueued);
    else
        out.timeLine = QStringLiteral("-");

    out.retries = QStringLiteral("×") + memberText(entry, QStringLiteral("retries")).value_or(QStringLiteral("0"));
    return out;
}

FailedTransactionsScreen::FailedTransactionsScreen(OfflineTransactionQueue* queue, QWidget* parent)
    : QWidget(parent),
      queue_(queue),
      bar_(new PageBar(translate(QStringLiteral("failed_transactions_title")), this)),
      clear_(new QToolButton),
      body_(new QStackedWidget(this))
{
    setObjectName(QStringLiteral("FailedTransactionsScreen"));
    clear_->setObjectName(QStringLiteral("ClearFailed"));
    clear_->setIcon(glyphIcon(Glyph::DeleteSweep, ThemeColor::onColor(), 24));
    clear_->setToolTip(translate(QStringLiteral("failed_transactions_clear")));
    bar_->addAction(clear_);
    clear_->hide();
    connect(clear_, &QToolButton::clicked, this, &FailedTransactionsScreen::confirmClearFailedTransactions);

    // The three views are made without a parent; adding them to body_ below hands them over to it.
    progress_ = new QWidget;
    auto* centre = new QVBoxLayout(progress_);
    centre->addWidget(new ProgressSpinner(AppTheme::current().scheme.primary, 36, progress_), 0, Qt::AlignCenter);

    empty_ = new QWidget;
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->addStretch(1);
    emptyColumn->addWidget(glyphLabel(Glyph::CheckCircle, StatusColors::success(), 64, empty_), 0, Qt::AlignCenter);
    auto* emptyText = plainLabel(translate(QStringLiteral("failed_transactions_empty")), StyleRole::Hint, empty_);
    emptyText->setAlignment(Qt::AlignCenter);
    emptyText->setWordWrap(true);
    emptyColumn->addWidget(emptyText);
    emptyColumn->addStretch(1);

    scroll_ = new QScrollArea;
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);

    body_->addWidget(progress_);
    body_->addWidget(empty_);
    body_->addWidget(scroll_);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(bar_);
    page->addWidget(body_, 1);
    // Shows the spinner, since loading_ is still true. The load has to start last: a QCoro task
    // runs at once up to its first real wait, and with no queue there is none, so build() would
    // already need all the views.
    build();
    startDetached(loadFailedTransactions());
}

// Can be true only after loading has ended, because build() keeps the spinner up until then.
bool FailedTransactionsScreen::showsEmptyView() const { return body_->currentWidget() == empty_; }

QCoro::Task<void> FailedTransactionsScreen::loadFailedTransactions()
{
    QPointer<FailedTransactionsScreen> self(this);
    QList<QJsonObject> entries;
    try {
        if (queue_) entries = co_await queue_->readFailedStoreObjects();
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Başarısız işlemler okunamadı: ") + errorText(e));
    }
    // The screen may have been closed during the read. Up to here only locals are used; members
    // are reached through self afterwards.
    if (!self) co_return;
    // The page promises newest first, so this relies on the queue handing out the oldest entry
    // first.
    std::reverse(entries.begin(), entries.end());
    self->entries_ = entries;
    // Must be cleared before build(), which would otherwise show the spinner again.
    self->loading_ = false;
    self->build();
    emit self->loaded();
}

// Remakes the view from loading_ and entries_ alone, so it can be called after any change to them.
// The clear button is visible only when there are loaded entries to remove.
void FailedTransactionsScreen::build()
{
    // These are plain pointers into the old list, so they are dropped before it goes.
    rows_.clear();
    if (list_) list_->deleteLater();
    list_ = nullptr;
    clear_->setVisible(!loading_ && !entries_.isEmpty());
    if (loading_) {
        body_->setCurrentWidget(progress_);
        return;
    }
    if (entries_.isEmpty()) {
        body_->setCurrentWidget(empty_);
        return;
    }
    list_ = new QWidget;
    auto* column = new QVBoxLayout(list_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (const QJsonObject& entry : std::as_const(entries_)) {
        // A divider goes before every row but the first: three rows get two dividers.
        if (!rows_.isEmpty()) {
            auto* divider = new QFrame(list_);
            divider->setFrameShape(QFrame::HLine);
            divider->setFrameShadow(QFrame::Plain);
            column->addWidget(divider);
        }
        QWidget* row = rowFor(entry, list_);
        column->addWidget(row);
        rows_ << row;
    }
    // Takes up the spare height, so a short list stays at the top instead of spreading out.
    column->addStretch(1);
    // The scroll area takes ownership and deletes the list it held before. The deleteLater() above
    // is still needed for the case where the entries are gone and no new list replaces the old
    // one.
    scroll_->setWidget(list_);
    body_->setCurrentWidget(scroll_);
}

// Returns at once; the question and the clearing go on in the detached coroutine.
void FailedTransactionsScreen::confirmClearFailedTransactions() { startDetached(clearAfterConfirmation()); }

QCoro::Task<void> FailedTransactionsScreen::clearAfterConfirmation()
{
    QPointer<FailedTransactionsScreen> self(this);
    auto* dialog = new ConfirmDialog(translate(QStringLiteral("failed_transactions_clear")),
                                     translate(QStringLiteral("failed_transactions_clear_confirm")),
                                     translate(QStringLiteral("cancel_btn")), translate(QStringLiteral("delete_btn")),
                                     ConfirmDialog::Action::Destructive, this);
    dialog->setObjectName(QStringLiteral("ConfirmClearFailed"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // open() does not block, so the coroutine can wait for finished while the event loop runs on.
    // The dialog deletes itself after closing, and only the answer is used from then on.
    dialog->open();
    const int answer = co_await qCoro(dialog, &QDialog::finished);
    // Screen and queue are checked again because either may have gone while the dialog was open.
    if (answer != QDialog::Accepted || !self || !self->queue_) co_return;
    try {
        co_await self->queue_->clearFailedStore();
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Başarısız işlemler silinemedi: ") + errorText(e));
        // The list stays as it is: nothing was removed.
        if (self) showMessage(self, translate(QStringLiteral("err_unknown")), StatusColors::error(), kErrorMessageMs);
        co_return;
    }
    if (!self) co_return;
    // Reached only when the store was emptied without an error, so the page does not need to read
    // it again.
    self->entries_.clear();
    self->build();
    showMessage(self, translate(QStringLiteral("failed_transactions_cleared")), StatusColors::success(),
                kClearedMessageMs);
    emit self->cleared();
}
