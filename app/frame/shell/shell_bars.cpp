/*
 * Draws the narrow window's two bars and the tab buttons that a bar's group manages. A click
 * travels from a button through the group's callback to the bar's tabSelected signal and changes
 * no highlight by itself; that moves when setSelectedIndex is called. The group keeps the chosen
 * index apart from the buttons, so a new set of buttons can take it over. Buttons and bars paint
 * themselves from stored state, and setters that alter that state ask for a repaint.
 */
#include "shell_bars.h"

#include <QHBoxLayout>
#include <QPainter>

#include "frame/notifications/notification_bell.h"
#include "widgets/app_theme.h"
#include "widgets/elided_label.h"
#include "widgets/glyphs.h"

namespace {
constexpr int kIconSize = 24;
constexpr int kIndicatorWidth = 56;
constexpr int kIndicatorHeight = 32;
constexpr int kLabelInset = 4;
} // namespace

// ---- app bar ----------------------------------------------------------------

ShellAppBar::ShellAppBar(QWidget* parent)
    : QWidget(parent),
      title_(new ElidedLabel(QString(), 1, this)),
      bell_(new NotificationBell(6, this))
{
    setObjectName(QStringLiteral("ShellAppBar"));
    setFixedHeight(kHeight);
    title_->setColor(ThemeColor::onColor());
    QFont f = AppTheme::sizedFont(20, QFont::Bold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, -0.3);
    title_->setFont(f);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 4, 0);
    // The stretch gives the title all the room the bell leaves, so a long title is cut instead of
    // pushing the bell out.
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
    p.fillRect(rect(), ThemeColor::appBar());
}

// ---- one destination ----------------------------------------------------------

TabButton::TabButton(ShellTab tab, const Colors& colors, QWidget* parent)
    : QAbstractButton(parent),
      tab_(tab),
      colors_(colors)
{
    setCursor(Qt::PointingHandCursor);
    // Reachable with the Tab key, but a mouse click takes no focus, so the focus tint in
    // paintEvent does not stay behind after a click.
    setFocusPolicy(Qt::TabFocus);
    setLabel(shellTabLabel(tab));
}

void TabButton::setSelectedTab(bool selected)
{
    if (selected == selected_) return;
    selected_ = selected;
    // A repaint is enough: sizeHint() does not depend on the selection.
    update();
}

void TabButton::setLabel(const QString& label)
{
    label_ = label;
    setAccessibleName(label);
    // The label's width goes into sizeHint(), so the layout has to ask again, for instance after a
    // language change.
    updateGeometry();
    update();
}

void TabButton::setLabelFonts(const QFont& selected, const QFont& unselected)
{
    selectedFont_ = selected;
    unselectedFont_ = unselected;
    updateGeometry();
    update();
}

// Each state falls back on its own to the button's font, made bold when selected.
QFont TabButton::labelFont() const
{
    if (selected_ && selectedFont_) return *selectedFont_;
    if (!selected_ && unselectedFont_) return *unselectedFont_;
    QFont f = font();
    f.setBold(selected_);
    return f;
}

QSize TabButton::sizeHint() const
{
    // Measured with the selected font, if set, in either state, so choosing a tab does not shift
    // its neighbours. A label 40 px wide gives max(64, 48) = 64, one of 70 px gives 78.
    const QFontMetrics metrics(selectedFont_ ? *selectedFont_ : font());
    return {std::max(kIndicatorWidth + 8, metrics.horizontalAdvance(label_) + 8),
            kIndicatorHeight + 4 + metrics.height() + 8};
}

void TabButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = selected_ ? colors_.selected : colors_.unselected;
    const QFont f = labelFont();
    const QFontMetrics metrics(f);
    const int contentHeight = kIndicatorHeight + 4 + metrics.height();
    // Centres icon and label as one block: in a button 72 px high with a 15 px label the block is
    // 51 px and starts at 10.
    const int top = (height() - contentHeight) / 2;
    const QRectF indicator((width() - kIndicatorWidth) / 2.0, top, kIndicatorWidth, kIndicatorHeight);
    // A transparent indicator counts as none, so a selected button without one still gets the
    // hover and focus tint of the next branch, while a visible indicator replaces that tint.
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
    p.drawPixmap(
        icon.topLeft(),
        glyphIcon(shellTabGlyph(tab_, selected_), color, kIconSize).pixmap(kIconSize, kIconSize, QIcon::Normal));
    p.setFont(f);
    p.setPen(color);
    // A few pixels clear of the bar's edges, however narrow the window.
    const QRect text(kLabelInset, int(indicator.bottom()) + 4, width() - 2 * kLabelInset, metrics.height());
    p.drawText(text, Qt::AlignHCenter | Qt::AlignVCenter, metrics.elidedText(label_, Qt::ElideRight, text.width()));
}

ShellBottomBar::ShellBottomBar(QWidget* parent) : QWidget(parent), row_(new QHBoxLayout(this))
{
    setObjectName(QStringLiteral("ShellBottomBar"));
    setFixedHeight(kHeight);
    row_->setContentsMargins(4, 0, 4, 0);
    row_->setSpacing(0);
}

// ---- a bar's destinations ------------------------------------------------------

void TabButtonGroup::setTabs(const QList<ShellTab>& tabs, const TabButton::Colors& colors, QWidget* bar,
                             QBoxLayout* layout, const std::function<void(int)>& onClicked)
{
    // An unchanged list keeps the existing buttons along with their colours and callback; those
    // passed in this call are then ignored.
    if (tabs == tabs_) return;
    tabs_ = tabs;
    // The buttons are deleted at once, which also takes them out of the layout. A changed list
    // must therefore not be set from inside the click of one of them.
    qDeleteAll(buttons_);
    buttons_.clear();
    for (int i = 0; i < tabs.size(); ++i) {
        auto* button = new TabButton(tabs[i], colors, bar);
        // The index and the callback are captured by value, since the loop variable and the
        // reference are gone when a click arrives.
        QObject::connect(button, &QAbstractButton::clicked, bar, [onClicked, i] { onClicked(i); });
        layout->addWidget(button);
        buttons_ << button;
    }
    // New buttons start unselected, so the remembered index is applied again. An index beyond a
    // shorter list is kept but selects no button until another is set.
    setSelectedIndex(selected_);
}

void TabButtonGroup::setSelectedIndex(int index)
{
    selected_ = index;
    for (int i = 0; i < buttons_.size(); ++i) buttons_[i]->setSelectedTab(i == index);
}

void TabButtonGroup::retranslate()
{
    for (TabButton* button : buttons_) button->setLabel(shellTabLabel(button->tab()));
}

// ---- bottom bar ---------------------------------------------------------------

void ShellBottomBar::setTabs(const QList<ShellTab>& tabs)
{
    const AppTheme& theme = AppTheme::current();
    const TabButton::Colors colors{theme.scheme.primary, theme.scheme.onSurfaceVariant, Qt::transparent};
    items_.setTabs(tabs, colors, this, row_, [this](int i) { emit tabSelected(i); });
    for (TabButton* item : items_.buttons()) {
        // The group leaves size policy and fonts to the bar. Expanding both ways, the items share
        // the whole width and fill the height, which makes the full area clickable.
        item->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        item->setLabelFonts(AppTheme::sizedFont(12, QFont::DemiBold), AppTheme::sizedFont(11));
    }
}

void ShellBottomBar::setSelectedIndex(int index) { items_.setSelectedIndex(index); }

void ShellBottomBar::retranslate() { items_.retranslate(); }

void ShellBottomBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const AppTheme& theme = AppTheme::current();
    p.fillRect(rect(), theme.scheme.surfaceContainer);
    p.setPen(theme.scheme.outlineVariant);
    // Drawn after the fill, which would otherwise cover this one line along the top edge.
    p.drawLine(rect().topLeft(), rect().topRight());
}
