/*
 * Stacks logo, company name, role badge, bell and tab buttons in one fixed-width column on the
 * rail colour. Name, badge and unread count are pushed in through setters, while clicks leave as
 * the signals bellClicked and tabSelected. A tab click does not move the highlight;
 * setSelectedIndex does. The name and the badge are small local widgets with their own painting.
 */
#include "shell_side_bar.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "frame/notifications/notification_bell.h"
#include "widgets/app_logo.h"
#include "widgets/app_theme.h"
#include "widgets/elided_label.h"

namespace {

// The company name: white, centred, at most two lines, the last one cut.
class CentredName : public ElidedLabel {
public:
    explicit CentredName(QWidget* parent) : ElidedLabel(QString(), 2, parent) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setFont(font());
        p.setPen(ThemeColor::onColor());
        const int spacing = QFontMetrics(font()).lineSpacing();
        int y = 0;
        // The lines are laid out for the present width at each paint, so the name wraps anew after
        // a resize. Each line gets a rectangle of the full width, which is what centres it.
        for (const QString& line : layoutLines(width())) {
            p.drawText(QRect(0, y, width(), spacing), Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, line);
            y += spacing;
        }
    }
};
// The role badge: white bold text on the role colour, rounded.
class BadgeLabel : public QLabel {
public:
    explicit BadgeLabel(QWidget* parent) : QLabel(parent)
    {
        QFont f = font();
        f.setPointSizeF(AppTheme::pointSize(9));
        f.setBold(true);
        setFont(f);
        // Keeps QLabel from reading the badge text as rich text.
        setTextFormat(Qt::PlainText);
        setAlignment(Qt::AlignCenter);
    }
    // The padding is part of the size here: the application's style sheet
    // resets the contents margins of every label.
    QSize sizeHint() const override
    {
        // Text of 30 by 12 px gives a badge of 46 by 20.
        const QSize text = fontMetrics().size(Qt::TextSingleLine, this->text());
        return QSize(text.width() + 2 * kPadX, text.height() + 2 * kPadY);
    }
    // The same as the wanted size, so a layout does not squeeze the padding away.
    QSize minimumSizeHint() const override { return sizeHint(); }
    void setColor(const QColor& color)
    {
        color_ = color;
        update();
    }
    QColor color() const { return color_; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color_);
        // Half the height gives round ends, up to a limit of 12: a badge 20 px high gets 10, one
        // of 30 px gets 12.
        const qreal radius = std::min<qreal>(12, height() / 2.0);
        p.drawRoundedRect(QRectF(rect()), radius, radius);
        p.setPen(ThemeColor::onColor());
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    static constexpr int kPadX = 8;
    static constexpr int kPadY = 4;
    QColor color_;
};
} // namespace

ShellSideBar::ShellSideBar(QWidget* parent)
    : QWidget(parent),
      company_(new CentredName(this)),
      badge_(new BadgeLabel(this)),
      bell_(new NotificationBell(4, this)),
      destinationsLayout_(new QVBoxLayout)
{
    setObjectName(QStringLiteral("ShellSideBar"));
    setFixedWidth(kWidth);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 20, 4, 12);
    // No general spacing, so the gaps are exactly the ones added between the parts below.
    column->setSpacing(0);
    column->addWidget(new AppLogo(50, this), 0, Qt::AlignHCenter);
    column->addSpacing(10);

    QFont name = company_->font();
    name.setPointSizeF(AppTheme::pointSize(12));
    name.setBold(true);
    company_->setFont(name);
    company_->setObjectName(QStringLiteral("ShellCompanyName"));
    column->addWidget(company_);
    column->addSpacing(8);

    badge_->setObjectName(QStringLiteral("ShellRoleBadge"));
    column->addWidget(badge_, 0, Qt::AlignHCenter);
    column->addSpacing(12);

    column->addWidget(bell_, 0, Qt::AlignHCenter);
    column->addSpacing(20);

    destinationsLayout_->setSpacing(4);
    // The layout was created without a parent; adding it here hands it to the column. It stays
    // empty until setTabs fills it.
    column->addLayout(destinationsLayout_);
    // Takes up the spare height, which keeps the destinations directly under the bell on tall
    // windows.
    column->addStretch(1);

    connect(bell_, &QAbstractButton::clicked, this, &ShellSideBar::bellClicked);
}

void ShellSideBar::setTabs(const QList<ShellTab>& tabs)
{
    const TabButton::Colors colors{ThemeColor::onColor(), ThemeColor::hint(), ThemeColor::railIndicator()};
    // The group builds the buttons as children of the rail. No label fonts are set on them, so
    // they use their own font, bold when selected.
    destinations_.setTabs(tabs, colors, this, destinationsLayout_, [this](int i) { emit tabSelected(i); });
}

void ShellSideBar::setSelectedIndex(int index) { destinations_.setSelectedIndex(index); }

void ShellSideBar::setCompanyName(const QString& name) { company_->setText(name); }

QString ShellSideBar::companyName() const { return company_->text(); }

void ShellSideBar::setRoleBadge(const RoleBadge& badge)
{
    badge_->setText(badge.text);
    // The cast holds because the constructor creates badge_ as a BadgeLabel, and roleBadgeColor()
    // relies on the same. Creating another kind of label there would break both.
    static_cast<BadgeLabel*>(badge_)->setColor(badge.color);
}

QString ShellSideBar::roleBadgeText() const { return badge_->text(); }

QColor ShellSideBar::roleBadgeColor() const { return static_cast<BadgeLabel*>(badge_)->color(); }

void ShellSideBar::setUnreadCount(int count) { bell_->setCount(count); }

void ShellSideBar::retranslate() { destinations_.retranslate(); }

void ShellSideBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), ThemeColor::rail());
}
