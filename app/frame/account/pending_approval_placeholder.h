#pragma once
// Stands where the pending-approval screen goes until that screen is built:
// an empty page that says the account awaits approval.

#include <QWidget>

class PendingApprovalPlaceholder : public QWidget {
    Q_OBJECT
public:
    explicit PendingApprovalPlaceholder(QWidget* parent = nullptr);
};
