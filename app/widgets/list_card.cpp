#include "list_card.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "app_theme.h"
#include "card_shadow.h"
#include "elided_label.h"

QPixmap tintedIcon(const QIcon& icon, const QColor& color, int size, qreal ratio)
{
    QPixmap pixmap = icon.pixmap(QSize(size, size), ratio);
    if (pixmap.isNull()) return pixmap;
    QPainter p(&pixmap);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(QRect(QPoint(0, 0), pixmap.size() / pixmap.devicePixelRatio()), color);
    return pixmap;
}

ListCard::ListCard(Content content, QWidget* parent)
    : QWidget(parent),
      card_(new QFrame(this)),
      icon_(new QLabel),
      title_(new ElidedLabel(content.title, 2)),
      subtitle_(new ElidedLabel(content.subtitle, 2)),
      onTap_(std::move(content.onTap))
{
    setObjectName(QStringLiteral("ListCard"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 4, 10, 4);
    outer->addWidget(card_);

    card_->setObjectName(QStringLiteral("ListCardBody"));
    card_->setAttribute(Qt::WA_StyledBackground);
    setStyleRole(card_, StyleRole::ListCard);

    auto* row = new QHBoxLayout(card_);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(16);

    icon_->setFixedSize(kIconSize, kIconSize);
    icon_->setPixmap(tintedIcon(content.icon, content.iconColor, kIconSize, devicePixelRatioF()));
    row->addWidget(icon_, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    title_->setObjectName(QStringLiteral("ListCardTitle"));
    subtitle_->setObjectName(QStringLiteral("ListCardSubtitle"));
    setStyleRole(subtitle_, StyleRole::Muted);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    row->addLayout(texts, 1);

    if (content.trailing) {
        row->addWidget(content.trailing, 0, Qt::AlignVCenter);
    } else {
        trailingText_ = new QLabel;
        trailingText_->setObjectName(QStringLiteral("ListCardTrailing"));
        trailingText_->setTextFormat(Qt::PlainText);
        trailingText_->setText(content.trailingText);
        row->addWidget(trailingText_, 0, Qt::AlignVCenter);
    }

    if (onTap_) card_->setCursor(Qt::PointingHandCursor);
    card_->installEventFilter(this);
}

void ListCard::paintEvent(QPaintEvent*)
{
    // Elevation 1, under the card.
    QPainter p(this);
    paintCardShadow(p, card_->geometry(),
                    CardShadow{.color = ThemeColor::cardShadow(), .cornerRadius = AppTheme::kCardRadius});
}

bool ListCard::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == card_) {
        if (event->type() == QEvent::MouseButtonPress) {
            pressed_ = onTap_ && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
            if (pressed_) return true;
        } else if (event->type() == QEvent::MouseButtonRelease) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            const bool tap =
                pressed_ && mouse->button() == Qt::LeftButton && card_->rect().contains(mouse->position().toPoint());
            pressed_ = false;
            if (tap) {
                emit tapped();
                if (onTap_) onTap_();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}
