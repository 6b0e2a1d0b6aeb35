/*
 * Shows a bold title on an otherwise blank page and reads it back from the label.
 */
#include "tab_placeholder_page.h"

#include <QLabel>
#include <QVBoxLayout>

#include "widgets/app_theme.h"

TabPlaceholderPage::TabPlaceholderPage(const QString& title, QWidget* parent)
    : QWidget(parent),
      title_(new QLabel(title, this))
{
    setObjectName(QStringLiteral("TabPlaceholderPage"));
    title_->setObjectName(QStringLiteral("TabPlaceholderTitle"));
    // Keeps Qt from reading markup in a title as rich text.
    title_->setTextFormat(Qt::PlainText);
    QFont font = title_->font();
    font.setPointSizeF(AppTheme::pointSize(20));
    font.setBold(true);
    title_->setFont(font);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(title_);
    // Takes the spare height, so the title stays at the top.
    layout->addStretch(1);
}

QString TabPlaceholderPage::title() const { return title_->text(); }
