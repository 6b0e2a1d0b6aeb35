#include "pending_approval_placeholder.h"

#include <QLabel>
#include <QVBoxLayout>

PendingApprovalPlaceholder::PendingApprovalPlaceholder(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PendingApprovalPlaceholder"));
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("KAYDINIZ ALINDI"), this);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("font-size: 22pt; font-weight: bold;"));
    layout->addStretch();
    layout->addWidget(title);
    layout->addStretch();
}
