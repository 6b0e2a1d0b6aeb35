#include "pending_approval_placeholder.h"

#include <QLabel>
#include <QVBoxLayout>

#include "widgets/app_theme.h"

namespace {
// Turkish in both languages: the placeholder's one line has no key in the tables.
const QString kRegistered = QStringLiteral("KAYDINIZ ALINDI");
} // namespace

PendingApprovalPlaceholder::PendingApprovalPlaceholder(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PendingApprovalPlaceholder"));
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(kRegistered, this);
    title->setAlignment(Qt::AlignCenter);
    QFont font = title->font();
    font.setPointSizeF(AppTheme::pointSize(22));
    font.setBold(true);
    title->setFont(font);
    layout->addStretch();
    layout->addWidget(title);
    layout->addStretch();
}
