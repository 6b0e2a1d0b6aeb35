/*
 * Shows an account's notifications as a modal dialog that follows a live query, and sends the
 * user's reads and deletes to the notification service. Each snapshot replaces docs_, and render()
 * turns docs_ minus dismissed_ into row widgets, reusing those kept by id in rows_. Reads are not
 * applied locally: they come back as a new snapshot. A swiped row is hidden at once and returns if
 * its delete fails. The writes run as detached coroutines that may outlive the dialog, so they
 * keep their own copy of the service and guard widgets with QPointer.
 */
#include "notifications_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "core/async.h"
#include "core/dev_log.h"
#include "core/status_colors.h"
#include "core/translations.h"
#include "notification_row.h"
#include "widgets/app_theme.h"
#include "widgets/confirm_dialog.h"
#include "widgets/glyphs.h"
#include "widgets/message_bar.h"
#include "widgets/plain_label.h"
#include "widgets/progress_spinner.h"

namespace {

constexpr int kBodySide = 400;

// The dialog speaks Turkish in both languages: the tables hold no keys for
// its own texts (its error texts are pairs).
const QString kTitle = QStringLiteral("Bildirimler");
const QString kClose = QStringLiteral("Kapat");
const QString kReadAll = QStringLiteral("Tümünü Oku");
const QString kClearAll = QStringLiteral("Tümünü Temizle");
const QString kNoneYet = QStringLiteral("Henüz bildirim yok");
const QString kDeleteAllTitle = QStringLiteral("Tümünü Sil");
const QString kDeleteAllQuestion = QStringLiteral("Tüm bildirimler silinecek. Onaylıyor musunuz?");
const QString kCancel = QStringLiteral("İptal");
const QString kDelete = QStringLiteral("Sil");

// A free function with its parameters by value, because onMarkAll() closes the dialog while the
// write is still running: nothing here may refer to the dialog. Success is silent; a failure is
// reported on the shell behind it.
QCoro::Task<void> markAllAndReport(NotificationService service, QString accountId, QPointer<QWidget> shell)
{
    const bool ok = co_await service.markAllNotificationsRead(accountId);
    if (!ok) {
        showMessage(shell,
                    trEn(QStringLiteral("Bildirimler okundu olarak işaretlenemedi."),
                         QStringLiteral("Could not mark the notifications as read.")),
                    StatusColors::error());
    }
}

} // namespace

NotificationsDialog::NotificationsDialog(QString accountId, int unreadCount, QWidget* parent,
                                         NotificationService service)
    : AppDialog(parent),
      accountId_(std::move(accountId)),
      unreadCount_(unreadCount),
      service_(std::move(service)),
      body_(new QStackedWidget),
      listContainer_(new QWidget),
      listLayout_(new QVBoxLayout(listContainer_)),
      errorDetail_(new QLabel),
      clearAll_(new QToolButton),
      close_(new QPushButton(kClose))
{
    setObjectName(QStringLiteral("NotificationsDialog"));
    setWindowTitle(kTitle);
    setModal(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 12);
    column->setSpacing(12);

    // Title row.
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    auto* bell = new QLabel;
    bell->setPixmap(glyphPixmap(Glyph::Notifications, StatusColors::info(), 24, devicePixelRatioF()));
    titleRow->addWidget(bell);
    auto* title = plainLabel(kTitle, StyleRole::DialogTitle, nullptr);
    titleRow->addWidget(title);
    titleRow->addStretch(1);
    // Decided once, from the count at opening: later snapshots neither add nor remove the button,
    // and markAll_ stays null when the count was 0.
    if (unreadCount_ > 0) {
        markAll_ = new QPushButton(kReadAll);
        markAll_->setProperty("variant", QStringLiteral("text"));
        titleRow->addWidget(markAll_);
        connect(markAll_, &QPushButton::clicked, this, &NotificationsDialog::onMarkAll);
    }
    clearAll_->setIcon(glyphIcon(Glyph::DeleteSweep, StatusColors::error(), 22));
    clearAll_->setIconSize(QSize(22, 22));
    clearAll_->setToolTip(kClearAll);
    clearAll_->setAccessibleName(kClearAll);
    titleRow->addWidget(clearAll_);
    connect(clearAll_, &QToolButton::clicked, this, &NotificationsDialog::onClearAll);
    column->addLayout(titleRow);

    // Body: 400 x 400, less where the window is smaller (fitContent).
    body_->setFixedSize(kBodySide, kBodySide);
    {
        // The four pages are added in the order of the State enum, Loading 0, Empty 1, Error 2 and
        // List 3, because setState() uses the enum's value as the page index. Reordering one means
        // reordering the other.
        auto* loading = new QWidget;
        auto* l = new QVBoxLayout(loading);
        l->addWidget(new ProgressSpinner(StatusColors::info(), 36), 0, Qt::AlignCenter);
        body_->addWidget(loading);
    }
    {
        auto* empty = new QWidget;
        auto* l = new QVBoxLayout(empty);
        l->addStretch(1);
        auto* icon = new QLabel;
        icon->setPixmap(glyphPixmap(Glyph::NotificationsOff, ThemeColor::hint(), 56, devicePixelRatioF()));
        l->addWidget(icon, 0, Qt::AlignHCenter);
        auto* text = plainLabel(kNoneYet, StyleRole::Hint, nullptr);
        text->setObjectName(QStringLiteral("EmptyText"));
        l->addWidget(text, 0, Qt::AlignHCenter);
        l->addStretch(1);
        body_->addWidget(empty);
    }
    {
        auto* error = new QWidget;
        auto* l = new QVBoxLayout(error);
        l->addStretch(1);
        auto* icon = new QLabel;
        icon->setPixmap(glyphPixmap(Glyph::ErrorOutline, StatusColors::error(), 48, devicePixelRatioF()));
        l->addWidget(icon, 0, Qt::AlignHCenter);
        auto* text = plainLabel(translate(QStringLiteral("notification_load_error")));
        text->setObjectName(QStringLiteral("ErrorTitle"));
        setTone(text, Tone::Error);
        text->setAlignment(Qt::AlignCenter);
        l->addWidget(text);
        errorDetail_->setObjectName(QStringLiteral("ErrorDetail"));
        errorDetail_->setTextFormat(Qt::PlainText);
        errorDetail_->setWordWrap(true);
        errorDetail_->setAlignment(Qt::AlignCenter);
        setStyleRole(errorDetail_, StyleRole::SmallHint);
        l->addWidget(errorDetail_);
        l->addStretch(1);
        body_->addWidget(error);
    }
    {
        auto* scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        listLayout_->setContentsMargins(0, 0, 4, 0);
        listLayout_->setSpacing(8);
        // The stretch takes the spare height and keeps a few rows at the top; render() puts it
        // back after each re-layout.
        listLayout_->addStretch(1);
        scroll->setWidget(listContainer_);
        body_->addWidget(scroll);
    }
    column->addWidget(body_);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    close_->setProperty("variant", QStringLiteral("text"));
    actions->addWidget(close_);
    connect(close_, &QPushButton::clicked, this, &QDialog::close);
    column->addLayout(actions);

    setState(State::Loading);
}

void NotificationsDialog::startLiveList()
{
    // Both callbacks hold a bare this, so they must not run once the dialog is gone; the
    // destructor removes the subscription for that reason.
    subscription_ = service_.listenToNotifications(
        accountId_, kListLimit, [this](const QuerySnapshot& s) { onSnapshot(s); },
        [this](const CloudException& e) { onError(e); });
}

void NotificationsDialog::fitContent(const QSize& room)
{
    // The title row stands above the body.
    const int titleRoom = body_->y() > 0 ? body_->y() : 48;
    // The width has no lower bound here, while the height does not go below 120. With the body at
    // y 56, a room of 360 x 300 gives 360 x 244, and one of 500 x 150 gives 400 x 120, since 150 -
    // 56 = 94 is raised to 120. While the body's y is still 0, before a layout has placed it, 48
    // is used for the title row.
    body_->setFixedSize(std::min(kBodySide, room.width()), std::clamp(room.height() - titleRoom, 120, kBodySide));
}

NotificationsDialog::~NotificationsDialog() { subscription_.remove(); }

NotificationsDialog* NotificationsDialog::openFor(QWidget* parent, const QString& accountId, int unreadCount)
{
    auto* dialog = new NotificationsDialog(accountId, unreadCount, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    dialog->startLiveList();
    return dialog;
}

QStringList NotificationsDialog::rowIds() const
{
    QStringList ids;
    for (int i = 0; i < listLayout_->count(); ++i) {
        // The closing stretch is a layout item without a widget: the cast of null gives null and
        // it is skipped.
        if (auto* row = qobject_cast<NotificationRow*>(listLayout_->itemAt(i)->widget())) ids << row->id();
    }
    return ids;
}

QString NotificationsDialog::errorText() const { return errorDetail_->text(); }

void NotificationsDialog::setState(State state)
{
    state_ = state;
    body_->setCurrentIndex(int(state));
}

void NotificationsDialog::onSnapshot(const QuerySnapshot& snapshot)
{
    docs_ = snapshot.docs;
    // A swiped row whose document is gone needs no more hiding.
    QSet<QString> present;
    for (const DocumentSnapshot& doc : docs_) present.insert(doc.id);
    // Keeps only the ids still in the snapshot: with a and b dismissed and a snapshot of b and c,
    // a is forgotten and b stays hidden while its delete is under way.
    dismissed_.intersect(present);
    render();
}

void NotificationsDialog::onError(const CloudException& error)
{
    devLog(QStringLiteral("Bildirim listesi hatası: ") + error.text());
    // The rows and docs_ are left as they are; a later snapshot renders again and so leaves the
    // error page.
    errorDetail_->setText(error.text());
    setState(State::Error);
}

void NotificationsDialog::render()
{
    QList<NotificationRow*> ordered;
    QSet<QString> shown;
    for (const DocumentSnapshot& doc : docs_) {
        // Left out of both ordered and shown, so the sweep below removes a row already made for
        // it.
        if (dismissed_.contains(doc.id)) continue;
        NotificationRow* row = rows_.value(doc.id);
        if (row) {
            row->setDocument(doc);
        } else {
            row = new NotificationRow(doc, listContainer_);
            rows_.insert(doc.id, row);
            connect(row, &NotificationRow::tapped, this, &NotificationsDialog::onRowTapped);
            connect(row, &NotificationRow::dismissed, this, &NotificationsDialog::onRowDismissed);
        }
        ordered << row;
        shown.insert(doc.id);
    }
    for (auto it = rows_.begin(); it != rows_.end();) {
        if (!shown.contains(it.key())) {
            // Deleted later rather than at once, because render() can run inside this very row's
            // dismissed signal, through onRowDismissed(). It is hidden first, as the widget lives
            // on until the event loop deletes it.
            it.value()->hide();
            it.value()->deleteLater();
            it = rows_.erase(it);
        } else {
            ++it;
        }
    }
    // Re-place the rows in the snapshot's order, the stretch last.
    while (listLayout_->count() > 0) delete listLayout_->takeAt(0);
    // Only the layout items were deleted above; the row widgets belong to listContainer_ and are
    // added again here.
    for (NotificationRow* row : ordered) listLayout_->addWidget(row);
    listLayout_->addStretch(1);
    for (NotificationRow* row : ordered) row->show();

    // Empty also when the snapshot's documents have all been swiped away: two documents, both in
    // dismissed_, show the empty page before the cloud has deleted either.
    setState(ordered.isEmpty() ? State::Empty : State::List);
}

void NotificationsDialog::onRowTapped(const QString& id)
{
    NotificationRow* row = rows_.value(id);
    if (!row || !row->isUnread()) return;
    // The live list shows it read once the write lands.
    startDetached(service_.markNotificationRead(id));
}

void NotificationsDialog::onRowDismissed(const QString& id)
{
    // The id must be in dismissed_ before render(), which would otherwise keep the row. The row
    // goes before the cloud answers; deleteRow() undoes this on failure.
    dismissed_.insert(id);
    render();
    startDetached(deleteRow(id));
}

QCoro::Task<void> NotificationsDialog::deleteRow(QString id)
{
    QPointer<NotificationsDialog> self(this);
    // A copy in the coroutine's frame: the dialog, and service_ with it, may be destroyed during
    // the await.
    NotificationService service = service_;
    const bool ok = co_await service.deleteNotification(id);
    // On success the id stays in dismissed_ until a snapshot without the document arrives;
    // removing it here could bring the row back for a moment.
    if (ok || !self) co_return;
    // Not deleted: the row comes back.
    self->dismissed_.remove(id);
    self->render();
}

void NotificationsDialog::onMarkAll()
{
    startDetached(markAllAndReport(service_, accountId_, parentWidget()));
    close();
}

void NotificationsDialog::onClearAll()
{
    // İptal answers no, the red Sil yes.
    auto* confirm = new ConfirmDialog(kDeleteAllTitle, kDeleteAllQuestion, kCancel, kDelete,
                                      ConfirmDialog::Action::Destructive, this);
    confirm->setObjectName(QStringLiteral("ConfirmDeleteAll"));
    confirm->setAttribute(Qt::WA_DeleteOnClose);
    connect(confirm, &QDialog::accepted, this, [this] { startDetached(deleteAllThenClose()); });
    confirm->open();
}

QCoro::Task<void> NotificationsDialog::deleteAllThenClose()
{
    QPointer<NotificationsDialog> self(this);
    // Taken before the await, since a failure is shown on the parent and parentWidget() cannot be
    // asked once the dialog is gone.
    QPointer<QWidget> shell = parentWidget();
    NotificationService service = service_;
    const QString accountId = accountId_;
    const bool ok = co_await service.deleteAllNotifications(accountId);
    if (!ok) {
        showMessage(
            shell,
            trEn(QStringLiteral("Bildirimler silinemedi."), QStringLiteral("Could not delete the notifications.")),
            StatusColors::error());
    }
    // Reached after success and failure alike. The dialog may have been closed, or deleted, during
    // the await, so both are checked.
    if (self && self->isVisible()) self->close();
}
