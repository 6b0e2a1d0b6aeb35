#include "already_running_app.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/status_colors.h"
#include "core/translations.h"
#include "widgets/app_theme.h"

namespace {
// A round warning mark, drawn so it needs no icon font.
QPixmap warningIcon(int size, const QColor& color)
{
    const qreal dpr = 2.0;
    QPixmap pm(int(size * dpr), int(size * dpr));
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, size * 0.085);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    const qreal m = size * 0.08;
    p.drawEllipse(QRectF(m, m, size - 2 * m, size - 2 * m));
    p.drawLine(QPointF(size / 2.0, size * 0.28), QPointF(size / 2.0, size * 0.58));
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QPointF(size / 2.0, size * 0.72), size * 0.055, size * 0.055);
    return pm;
}
} // namespace

AlreadyRunningPage::AlreadyRunningPage(std::function<void()> closeApplication, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PageBackground"));
    setAttribute(Qt::WA_StyledBackground);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addStretch();

    auto* icon = new QLabel(this);
    icon->setPixmap(warningIcon(80, StatusColors::warning()));
    icon->setAlignment(Qt::AlignCenter);
    outer->addWidget(icon);
    outer->addSpacing(24);

    auto* title = new QLabel(translate(QStringLiteral("already_open_title")), this);
    title->setObjectName(QStringLiteral("alreadyOpenTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    QFont tf = title->font();
    tf.setPointSize(24);
    tf.setBold(true);
    title->setFont(tf);
    outer->addWidget(title);
    outer->addSpacing(16);

    auto* message = new QLabel(translate(QStringLiteral("already_open_msg")), this);
    message->setObjectName(QStringLiteral("alreadyOpenMessage"));
    message->setTextFormat(Qt::PlainText);
    message->setAlignment(Qt::AlignCenter);
    message->setWordWrap(true);
    QFont mf = message->font();
    mf.setPointSize(16);
    message->setFont(mf);
    message->setStyleSheet(QStringLiteral("color: #616161;"));
    outer->addWidget(message);
    outer->addSpacing(32);

    auto* close = new QPushButton(translate(QStringLiteral("close")).toUpper(), this);
    close->setObjectName(QStringLiteral("alreadyOpenClose"));
    close->setCursor(Qt::PointingHandCursor);
    connect(close, &QPushButton::clicked, this, [closeApplication] {
        if (closeApplication) closeApplication();
    });
    outer->addWidget(close, 0, Qt::AlignHCenter);
    outer->addStretch();
}

void startAlreadyRunningApp(QWidget* view, std::function<void()> closeApplication)
{
    AppTheme::light().apply();
    auto* layout = view->layout() ? view->layout() : new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new AlreadyRunningPage(std::move(closeApplication), view));
}
