#include "notifications_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "core/cloud_database.h"
#include "core/dev_log.h"
#include "core/status_colors.h"
#include "core/translations.h"
#include "session/collections.h"
#include "session/field_reader.h"
#include "widgets/app_dialog.h"
#include "widgets/app_theme.h"
#include "widgets/elided_label.h"
#include "widgets/glyphs.h"
#include "widgets/message_bar.h"
#include "widgets/progress_spinner.h"

namespace {

struct Kind {
    QColor color;
    Glyph glyph;
};

Kind kindOf(const QString& type)
{
    if (type == notification_kinds::kNewRegistration) return {StatusColors::warning(), Glyph::PersonAdd};
    if (type == notification_kinds::kAccountApproved) return {StatusColors::success(), Glyph::CheckCircle};
    return {StatusColors::info(), Glyph::Notifications};
}

QLabel* plainLabel(const QString& text, QWidget* parent = nullptr)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QPixmap kindBadge(const Kind& kind, int size, qreal ratio)
{
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QColor disc = kind.color;
    disc.setAlphaF(0.15);
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    p.drawEllipse(QRectF(0, 0, size, size));
    paintGlyph(p, kind.glyph, QRectF(size * 0.22, size * 0.22, size * 0.56, size * 0.56), kind.color);
    return pixmap;
}

// The surface a row's content is drawn on: the dialog's own colour, with a
// light blue tint and a blue border while unread.
class RowContent : public QWidget {
public:
    explicit RowContent(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("NotificationContent")); }
    bool unread = false;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        path.addRoundedRect(box, 12, 12);
        p.fillPath(path, AppTheme::current().scheme.surfaceContainer);
        if (!unread) return;
        QColor tint = StatusColors::info();
        tint.setAlphaF(0.08);
        p.fillPath(path, tint);
        QColor border = StatusColors::info();
        border.setAlphaF(0.45);
        p.setPen(QPen(border, 1));
        p.drawPath(path);
    }
};

// "Tümünü Sil": İptal answers no, the red "Sil" yes.
class ConfirmDeleteAll : public AppDialog {
public:
    explicit ConfirmDeleteAll(QWidget* parent) : AppDialog(parent)
    {
        setObjectName(QStringLiteral("ConfirmDeleteAll"));
        setWindowTitle(QStringLiteral("Tümünü Sil"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(24, 20, 24, 16);
        column->setSpacing(16);
        auto* title = plainLabel(QStringLiteral("Tümünü Sil"));
        title->setStyleSheet(QStringLiteral("font-size: 15pt; font-weight: 600;"));
        column->addWidget(title);
        auto* text = plainLabel(QStringLiteral("Tüm bildirimler silinecek. Onaylıyor musunuz?"));
        text->setWordWrap(true);
        column->addWidget(text);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        auto* cancel = new QPushButton(QStringLiteral("İptal"));
        cancel->setProperty("variant", QStringLiteral("text"));
        auto* remove = new QPushButton(QStringLiteral("Sil"));
        remove->setProperty("variant", QStringLiteral("text"));
        remove->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(StatusColors::error())));
        buttons->addWidget(cancel);
        buttons->addWidget(remove);
        column->addLayout(buttons);
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        connect(remove, &QPushButton::clicked, this, &QDialog::accept);
    }
};

// Runs on after the dialog has closed; a failure is told to the shell.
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

std::optional<QDateTime> notificationTime(const QVariant& createdAt)
{
    if (cloudvalue::isTimestamp(createdAt)) return createdAt.value<CloudTimestamp>().toDateTime();
    if (createdAt.typeId() == QMetaType::QDateTime && createdAt.toDateTime().isValid())
        return createdAt.toDateTime().toLocalTime();
    if (createdAt.typeId() != QMetaType::QString) return std::nullopt;
    QString text = createdAt.toString().trimmed();
    // "2024-05-01 10:00" is read like "2024-05-01T10:00".
    if (text.size() > 10 && text.at(10) == QLatin1Char(' ')) text[10] = QLatin1Char('T');
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid()) time = QDateTime::fromString(text, Qt::ISODate);
    if (!time.isValid()) return std::nullopt;
    return time.timeSpec() == Qt::LocalTime ? time : time.toLocalTime();
}

// ---- row --------------------------------------------------------------------

NotificationRow::NotificationRow(const DocumentSnapshot& doc, QWidget* parent)
    : QWidget(parent),
      id_(doc.id),
      content_(new RowContent(this)),
      icon_(new QLabel),
      title_(new ElidedLabel(QString(), 3)),
      message_(new ElidedLabel(QString(), 2)),
      time_(new QLabel),
      delete_(new QToolButton)
{
    setObjectName(QStringLiteral("NotificationRow"));
    auto* holder = new QGridLayout(this);
    holder->setContentsMargins(0, 0, 0, 0);
    holder->addWidget(content_, 0, 0);

    auto* row = new QHBoxLayout(content_);
    row->setContentsMargins(12, 10, 6, 10);
    row->setSpacing(12);
    icon_->setFixedSize(40, 40);
    row->addWidget(icon_, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    title_->setObjectName(QStringLiteral("NotificationTitle"));
    message_->setObjectName(QStringLiteral("NotificationMessage"));
    message_->setColor(AppTheme::current().scheme.onSurfaceVariant);
    time_->setObjectName(QStringLiteral("NotificationTime"));
    time_->setTextFormat(Qt::PlainText);
    time_->setStyleSheet(QStringLiteral("color: #9E9E9E; font-size: 8.5pt;"));
    texts->addWidget(title_);
    texts->addWidget(message_);
    texts->addWidget(time_);
    row->addLayout(texts, 1);
    delete_->setIcon(glyphIcon(Glyph::Delete, QColor(0x9E, 0x9E, 0x9E), 20));
    delete_->setToolTip(trEn(QStringLiteral("Sil"), QStringLiteral("Delete")));
    delete_->setCursor(Qt::PointingHandCursor);
    row->addWidget(delete_, 0, Qt::AlignTop);
    connect(delete_, &QToolButton::clicked, this, [this] {
        if (!leaving_) slideTo(-width(), true);
    });
    setDocument(doc);
}

void NotificationRow::setDocument(const DocumentSnapshot& doc)
{
    const QVariantMap& data = doc.data;
    unread_ = !data.value(QStringLiteral("isRead")).toBool();
    const Kind kind = kindOf(textOr(data.value(QStringLiteral("type"))));
    kindColor_ = kind.color;
    icon_->setPixmap(kindBadge(kind, 40, devicePixelRatioF()));
    title_->setText(textOr(data.value(QStringLiteral("title"))));
    QFont font = title_->font();
    font.setBold(unread_);
    title_->setFont(font);
    message_->setText(textOr(data.value(QStringLiteral("message"))));
    const auto time = notificationTime(data.value(QStringLiteral("createdAt")));
    time_->setText(
        time ? QLocale(QLocale::English, QLocale::UnitedStates).toString(*time, QStringLiteral("dd.MM.yyyy HH:mm"))
             : QString());
    time_->setVisible(time.has_value());
    static_cast<RowContent*>(content_)->unread = unread_;
    setCursor(unread_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
    content_->update();
}

QString NotificationRow::title() const { return title_->text(); }
QString NotificationRow::message() const { return message_->text(); }
QString NotificationRow::timeText() const { return time_->isVisibleTo(content_) ? time_->text() : QString(); }

void NotificationRow::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || leaving_) return QWidget::mousePressEvent(e);
    pressed_ = true;
    dragging_ = false;
    pressAt_ = e->position().toPoint();
    if (slide_) slide_->stop();
    e->accept();
}

void NotificationRow::mouseMoveEvent(QMouseEvent* e)
{
    if (!pressed_) return;
    const int dx = e->position().toPoint().x() - pressAt_.x();
    // Only towards the start (left here) counts as a swipe.
    if (!dragging_ && dx < -8) dragging_ = true;
    if (dragging_) {
        content_->move(qMin(0, dx), 0);
        update();
    }
}

void NotificationRow::mouseReleaseEvent(QMouseEvent* e)
{
    if (!pressed_) return;
    pressed_ = false;
    if (dragging_) {
        dragging_ = false;
        const bool far = -content_->x() >= kDismissShare * width();
        slideTo(far ? -width() : 0, far);
        return;
    }
    if (rect().contains(e->position().toPoint())) emit tapped(id_);
}

void NotificationRow::slideTo(int x, bool thenDismiss)
{
    if (thenDismiss) leaving_ = true;
    if (!slide_) slide_ = new QVariantAnimation(this);
    slide_->stop();
    slide_->disconnect(this, nullptr);
    connect(slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        content_->move(v.toInt(), 0);
        update();
    });
    if (thenDismiss) connect(slide_, &QVariantAnimation::finished, this, [this] { emit dismissed(id_); });
    slide_->setStartValue(content_->x());
    slide_->setEndValue(x);
    slide_->setDuration(200);
    slide_->setEasingCurve(QEasingCurve::OutCubic);
    slide_->start();
}

void NotificationRow::paintEvent(QPaintEvent*)
{
    if (content_->x() >= 0) return;
    // Behind the swiped content: red, with a white bin at the end.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 12, 12);
    p.fillPath(path, StatusColors::error());
    paintGlyph(p, Glyph::Delete, QRectF(width() - 44, height() / 2.0 - 12, 24, 24), Qt::white);
}

// ---- dialog -----------------------------------------------------------------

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
      close_(new QPushButton(QStringLiteral("Kapat")))
{
    setObjectName(QStringLiteral("NotificationsDialog"));
    setWindowTitle(QStringLiteral("Bildirimler"));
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
    auto* title = plainLabel(QStringLiteral("Bildirimler"));
    title->setStyleSheet(QStringLiteral("font-size: 15pt; font-weight: 600;"));
    titleRow->addWidget(title);
    titleRow->addStretch(1);
    if (unreadCount_ > 0) {
        markAll_ = new QPushButton(QStringLiteral("Tümünü Oku"));
        markAll_->setProperty("variant", QStringLiteral("text"));
        titleRow->addWidget(markAll_);
        connect(markAll_, &QPushButton::clicked, this, &NotificationsDialog::onMarkAll);
    }
    clearAll_->setIcon(glyphIcon(Glyph::DeleteSweep, StatusColors::error(), 22));
    clearAll_->setIconSize(QSize(22, 22));
    clearAll_->setToolTip(QStringLiteral("Tümünü Temizle"));
    clearAll_->setAccessibleName(QStringLiteral("Tümünü Temizle"));
    titleRow->addWidget(clearAll_);
    connect(clearAll_, &QToolButton::clicked, this, &NotificationsDialog::onClearAll);
    column->addLayout(titleRow);

    // Body: 400 x 400.
    body_->setFixedSize(400, 400);
    {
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
        icon->setPixmap(glyphPixmap(Glyph::NotificationsOff, QColor(0x9E, 0x9E, 0x9E), 56, devicePixelRatioF()));
        l->addWidget(icon, 0, Qt::AlignHCenter);
        auto* text = plainLabel(QStringLiteral("Henüz bildirim yok"));
        text->setObjectName(QStringLiteral("EmptyText"));
        text->setStyleSheet(QStringLiteral("color: #9E9E9E;"));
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
        text->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(StatusColors::error())));
        text->setAlignment(Qt::AlignCenter);
        l->addWidget(text);
        errorDetail_->setObjectName(QStringLiteral("ErrorDetail"));
        errorDetail_->setTextFormat(Qt::PlainText);
        errorDetail_->setWordWrap(true);
        errorDetail_->setAlignment(Qt::AlignCenter);
        errorDetail_->setStyleSheet(QStringLiteral("color: #9E9E9E; font-size: 8.5pt;"));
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
    subscription_ = CloudDatabase::instance()
                        .collection(collections::kNotifications)
                        .where(QStringLiteral("toUid"), QStringLiteral("=="), accountId_)
                        .orderBy(QStringLiteral("createdAt"), true)
                        .limit(kListLimit)
                        .snapshots([this](const QuerySnapshot& s) { onSnapshot(s); },
                                   [this](const CloudException& e) { onError(e); });
}

NotificationsDialog::~NotificationsDialog() { subscription_.remove(); }

NotificationsDialog* NotificationsDialog::openFor(QWidget* parent, const QString& accountId, int unreadCount)
{
    auto* dialog = new NotificationsDialog(accountId, unreadCount, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

QStringList NotificationsDialog::rowIds() const
{
    QStringList ids;
    for (int i = 0; i < listLayout_->count(); ++i) {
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
    dismissed_.intersect(present);
    render();
}

void NotificationsDialog::onError(const CloudException& error)
{
    devLog(QStringLiteral("Bildirim listesi hatası: ") + error.text());
    errorDetail_->setText(error.text());
    setState(State::Error);
}

void NotificationsDialog::render()
{
    QList<NotificationRow*> ordered;
    QSet<QString> shown;
    for (const DocumentSnapshot& doc : docs_) {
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
            it.value()->hide();
            it.value()->deleteLater();
            it = rows_.erase(it);
        } else {
            ++it;
        }
    }
    // Re-place the rows in the snapshot's order, the stretch last.
    while (listLayout_->count() > 0) delete listLayout_->takeAt(0);
    for (NotificationRow* row : ordered) listLayout_->addWidget(row);
    listLayout_->addStretch(1);
    for (NotificationRow* row : ordered) row->show();

    setState(ordered.isEmpty() ? State::Empty : State::List);
}

void NotificationsDialog::onRowTapped(const QString& id)
{
    NotificationRow* row = rows_.value(id);
    if (!row || !row->isUnread()) return;
    // The live list shows it read once the write lands.
    auto task = service_.markNotificationRead(id);
    Q_UNUSED(task);
}

void NotificationsDialog::onRowDismissed(const QString& id)
{
    dismissed_.insert(id);
    render();
    auto task = deleteRow(id);
    Q_UNUSED(task);
}

QCoro::Task<void> NotificationsDialog::deleteRow(QString id)
{
    QPointer<NotificationsDialog> self(this);
    NotificationService service = service_;
    const bool ok = co_await service.deleteNotification(id);
    if (ok || !self) co_return;
    // Not deleted: the row comes back.
    self->dismissed_.remove(id);
    self->render();
}

void NotificationsDialog::onMarkAll()
{
    auto task = markAllAndReport(service_, accountId_, parentWidget());
    Q_UNUSED(task);
    close();
}

void NotificationsDialog::onClearAll()
{
    auto* confirm = new ConfirmDeleteAll(this);
    confirm->setAttribute(Qt::WA_DeleteOnClose);
    connect(confirm, &QDialog::accepted, this, [this] {
        auto task = deleteAllThenClose();
        Q_UNUSED(task);
    });
    confirm->open();
}

QCoro::Task<void> NotificationsDialog::deleteAllThenClose()
{
    QPointer<NotificationsDialog> self(this);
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
    if (self && self->isVisible()) self->close();
}
