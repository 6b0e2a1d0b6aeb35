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
    QFont font = title->font();
    font.setPointSize(22);
    font.setBold(true);
    title->setFont(font);
    layout->addStretch();
    layout->addWidget(title);
    layout->addStretch();
}
