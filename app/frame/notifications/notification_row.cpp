/*
 * Shows one notification as a row that can be tapped, swiped away to the left or deleted with a
 * button. setDocument fills the labels and the unread look from a snapshot. The mouse handlers
 * move the content widget over the row, which paints a red strip in the uncovered part, and both
 * swipe and button end in slideTo. The row does not remove itself: it emits tapped or dismissed
 * with its document id.
 */
#include "notification_row.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "core/status_colors.h"
#include "core/translations.h"
#include "session/field_reader.h"
#include "session/notification_service.h"
#include "widgets/app_theme.h"
#include "widgets/elided_label.h"
#include "widgets/glyphs.h"

namespace {

struct Kind {
    QColor color;
    Glyph glyph;
};

Kind kindOf(const QString& type)
{
    if (type == notification_kinds::kNewRegistration) return {StatusColors::warning(), Glyph::PersonAdd};
    if (type == notification_kinds::kAccountApproved) return {StatusColors::success(), Glyph::CheckCircle};
    // Any other type, including an empty one, gets the neutral bell.
    return {StatusColors::info(), Glyph::Notifications};
}

QPixmap kindBadge(const Kind& kind, int size, qreal ratio)
{
    // The pixmap holds device pixels but is painted in logical ones: size 40 at a ratio of 1.5
    // makes 60 by 60 pixels.
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap has undefined content, so it must be cleared before the translucent disc is
    // drawn.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QColor disc = kind.color;
    disc.setAlphaF(0.15);
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    p.drawEllipse(QRectF(0, 0, size, size));
    // The margins of 0.22 on both sides and the 0.56 glyph add up to the full size; at 40 that is
    // 8.8 and 22.4.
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
        // The half-pixel inset centres the one-pixel border on whole pixels and keeps it inside
        // the widget.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        path.addRoundedRect(box, 12, 12);
        // This fill comes first and is needed for read rows too, as it covers the red the row
        // paints behind a swiped content.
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

} // namespace

// Accepts a cloud timestamp, a QDateTime or ISO text. Other types, invalid dates and unreadable
// text give no value, and the row then hides its time label.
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
    // Text without a zone is already local and stays as it is. Text ending in Z is UTC: 10:00Z
    // becomes 13:00 on a device three hours ahead.
    return time.timeSpec() == Qt::LocalTime ? time : time.toLocalTime();
}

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

    // The labels were created without a parent; adding them to this layout makes content_ own
    // them, so they move along with a swipe.
    auto* row = new QHBoxLayout(content_);
    row->setContentsMargins(12, 10, 6, 10);
    row->setSpacing(12);
    icon_->setFixedSize(40, 40);
    row->addWidget(icon_, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    title_->setObjectName(QStringLiteral("NotificationTitle"));
    message_->setObjectName(QStringLiteral("NotificationMessage"));
    setStyleRole(message_, StyleRole::Muted);
    time_->setObjectName(QStringLiteral("NotificationTime"));
    time_->setTextFormat(Qt::PlainText);
    setStyleRole(time_, StyleRole::SmallHint);
    texts->addWidget(title_);
    texts->addWidget(message_);
    texts->addWidget(time_);
    row->addLayout(texts, 1);
    delete_->setIcon(glyphIcon(Glyph::Delete, ThemeColor::hint(), 20));
    delete_->setToolTip(trEn(QStringLiteral("Sil"), QStringLiteral("Delete")));
    delete_->setCursor(Qt::PointingHandCursor);
    row->addWidget(delete_, 0, Qt::AlignTop);
    connect(delete_, &QToolButton::clicked, this, [this] {
        // The check keeps a second click during the slide from starting the dismissal again.
        if (!leaving_) slideTo(-width(), true);
    });
    setDocument(doc);
}

// Can be called again for a newer snapshot of the same notification. It does not touch id_, so a
// document with another id would leave the signals naming the old one.
void NotificationRow::setDocument(const DocumentSnapshot& doc)
{
    const QVariantMap& data = doc.data;
    // A missing isRead converts to false, so such a notification counts as unread.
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
    // The fixed English locale keeps the digits the same on every system, for example 01.05.2024
    // 10:00.
    time_->setText(
        time ? QLocale(QLocale::English, QLocale::UnitedStates).toString(*time, QStringLiteral("dd.MM.yyyy HH:mm"))
             : QString());
    time_->setVisible(time.has_value());
    // The cast holds because the constructor creates content_ as a RowContent.
    static_cast<RowContent*>(content_)->unread = unread_;
    setCursor(unread_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
    content_->update();
}

QString NotificationRow::title() const { return title_->text(); }
QString NotificationRow::message() const { return message_->text(); }
// Asks about visibility relative to content_, so the answer is right even before the row is on
// screen.
QString NotificationRow::timeText() const { return time_->isVisibleTo(content_) ? time_->text() : QString(); }

void NotificationRow::mousePressEvent(QMouseEvent* e)
{
    // A row that is sliding away takes no new press, so it can be neither tapped nor dragged.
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
        // Once a drag has begun the content follows the pointer, but not past its resting place: a
        // dx of -30 moves it to -30, a dx of 5 to 0.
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
        // x is zero or negative here, so the minus sign turns it into the distance swiped, which
        // is measured against a share of the row's width.
        const bool far = -content_->x() >= kDismissShare * width();
        slideTo(far ? -width() : 0, far);
        return;
    }
    // Releasing outside the row cancels the tap.
    if (rect().contains(e->position().toPoint())) emit tapped(id_);
}

void NotificationRow::slideTo(int x, bool thenDismiss)
{
    // Set before the animation starts, so presses and delete clicks are blocked for the whole
    // slide.
    if (thenDismiss) leaving_ = true;
    if (!slide_) slide_ = new QVariantAnimation(this);
    slide_->stop();
    // The animation object is reused. Without this, each call would add another set of handlers,
    // and an old finished handler could emit dismissed after a slide back.
    slide_->disconnect(this, nullptr);
    connect(slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        content_->move(v.toInt(), 0);
        update();
    });
    if (thenDismiss) connect(slide_, &QVariantAnimation::finished, this, [this] { emit dismissed(id_); });
    // Starts from where the content is now, so letting go in mid-swipe causes no jump.
    slide_->setStartValue(content_->x());
    slide_->setEndValue(x);
    slide_->setDuration(200);
    slide_->setEasingCurve(QEasingCurve::OutCubic);
    slide_->start();
}

void NotificationRow::paintEvent(QPaintEvent*)
{
    // At rest the content covers the row and there is nothing to paint behind it.
    if (content_->x() >= 0) return;
    // Behind the swiped content: red, with a white bin at the end.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 12, 12);
    p.fillPath(path, StatusColors::error());
    // The 24-pixel bin starts 44 pixels from the right edge, which leaves a margin of 20, and is
    // centred vertically.
    paintGlyph(p, Glyph::Delete, QRectF(width() - 44, height() / 2.0 - 12, 24, 24), ThemeColor::onColor());
}
