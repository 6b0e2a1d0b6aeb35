#include "shell_bars.h"

#include <QHBoxLayout>
#include <QPainter>

#include "frame/notifications/notification_bell.h"
#include "shell_icons.h"
#include "widgets/app_theme.h"
#include "widgets/elided_label.h"

namespace {
constexpr int kIconSize = 24;
constexpr int kIndicatorWidth = 56;
constexpr int kIndicatorHeight = 32;
} // namespace

// ---- app bar ----------------------------------------------------------------

ShellAppBar::ShellAppBar(QWidget* parent)
    : QWidget(parent),
      title_(new ElidedLabel(QString(), 1, this)),
      bell_(new NotificationBell(6, this))
{
    setObjectName(QStringLiteral("ShellAppBar"));
    setFixedHeight(kHeight);
    title_->setColor(Qt::white);
    QFont f = title_->font();
    f.setPointSize(16);
    f.setBold(true);
    title_->setFont(f);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 4, 0);
    row->addWidget(title_, 1, Qt::AlignVCenter);
    row->addWidget(bell_, 0, Qt::AlignVCenter);
    connect(bell_, &QAbstractButton::clicked, this, &ShellAppBar::bellClicked);
}

void ShellAppBar::setTitle(const QString& title) { title_->setText(title); }
QString ShellAppBar::title() const { return title_->text(); }
void ShellAppBar::setUnreadCount(int count) { bell_->setCount(count); }

void ShellAppBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0x20, 0x42, 0x77));
}

// ---- one destination ----------------------------------------------------------

TabButton::TabButton(ShellTab tab, const Colors& colors, QWidget* parent)
    : QAbstractButton(parent),
      tab_(tab),
      colors_(colors)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setLabel(shellTabLabel(tab));
}

void TabButton::setSelectedTab(bool selected)
{
    if (selected == selected_) return;
    selected_ = selected;
    update();
}

void TabButton::setLabel(const QString& label)
{
    label_ = label;
    setAccessibleName(label);
    updateGeometry();
    update();
}

QSize TabButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {std::max(kIndicatorWidth + 8, metrics.horizontalAdvance(label_) + 8),
            kIndicatorHeight + 4 + metrics.height() + 8};
}

void TabButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = selected_ ? colors_.selected : colors_.unselected;
    const QFontMetrics metrics(font());
    const int contentHeight = kIndicatorHeight + 4 + metrics.height();
    const int top = (height() - contentHeight) / 2;
    const QRectF indicator((width() - kIndicatorWidth) / 2.0, top, kIndicatorWidth, kIndicatorHeight);
    if (selected_ && colors_.indicator.alpha() > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(colors_.indicator);
        p.drawRoundedRect(indicator, kIndicatorHeight / 2.0, kIndicatorHeight / 2.0);
    } else if (underMouse() || hasFocus()) {
        QColor hover = color;
        hover.setAlpha(28);
        p.setPen(Qt::NoPen);
        p.setBrush(hover);
        p.drawRoundedRect(indicator, kIndicatorHeight / 2.0, kIndicatorHeight / 2.0);
    }
    const QRectF icon(indicator.center().x() - kIconSize / 2.0, indicator.center().y() - kIconSize / 2.0, kIconSize,
                      kIconSize);
    p.drawPixmap(icon.topLeft(),
                 tabIcon(tab_, color, selected_, kIconSize).pixmap(kIconSize, kIconSize, QIcon::Normal));
    QFont f = font();
    f.setBold(selected_);
    p.setFont(f);
    p.setPen(color);
    const QRect text(0, int(indicator.bottom()) + 4, width(), metrics.height());
    p.drawText(text, Qt::AlignHCenter | Qt::AlignVCenter,
               QFontMetrics(f).elidedText(label_, Qt::ElideRight, width() - 4));
}

// ---- bottom bar ---------------------------------------------------------------

ShellBottomBar::ShellBottomBar(QWidget* parent) : QWidget(parent), row_(new QHBoxLayout(this))
{
    setObjectName(QStringLiteral("ShellBottomBar"));
    setFixedHeight(kHeight);
    row_->setContentsMargins(4, 0, 4, 0);
    row_->setSpacing(0);
}

void ShellBottomBar::setTabs(const QList<ShellTab>& tabs)
{
    if (tabs == tabs_) return;
    tabs_ = tabs;
    qDeleteAll(items_);
    items_.clear();
    const AppTheme& theme = AppTheme::current();
    const TabButton::Colors colors{BrandSwatch::primary(), theme.scheme.onSurfaceVariant, QColor(0, 0, 0, 0)};
    for (int i = 0; i < tabs.size(); ++i) {
        auto* item = new TabButton(tabs[i], colors, this);
        item->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        connect(item, &QAbstractButton::clicked, this, [this, i] { emit tabSelected(i); });
        row_->addWidget(item);
        items_ << item;
    }
    setSelectedIndex(selected_);
}

void ShellBottomBar::setSelectedIndex(int index)
{
    selected_ = index;
    for (int i = 0; i < items_.size(); ++i) items_[i]->setSelectedTab(i == index);
}

void ShellBottomBar::retranslate()
{
    for (TabButton* item : items_) item->setLabel(shellTabLabel(item->tab()));
}

void ShellBottomBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const AppTheme& theme = AppTheme::current();
    p.fillRect(rect(),
               theme.scheme.surfaceContainer.isValid() ? theme.scheme.surfaceContainer : palette().window().color());
    p.setPen(theme.scheme.outlineVariant.isValid() ? theme.scheme.outlineVariant : QColor(0, 0, 0, 30));
    p.drawLine(rect().topLeft(), rect().topRight());
}
