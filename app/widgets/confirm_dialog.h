#pragma once
// Asks before an action that cannot be undone: a title, a question and two
// text buttons; cancel answers no (rejected), the action yes (accepted). A
// destructive action is in the error colour.

#include "app_dialog.h"

class QPushButton;

class ConfirmDialog : public AppDialog {
    Q_OBJECT
public:
    enum class Action { Plain, Destructive };

    ConfirmDialog(const QString& title, const QString& question, const QString& cancelText, const QString& actionText,
                  Action action, QWidget* parent = nullptr);

    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* actionButton() const { return action_; }

private:
    QPushButton* cancel_;
    QPushButton* action_;
};
