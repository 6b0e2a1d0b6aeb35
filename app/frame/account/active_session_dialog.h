#pragma once
// Shown when the one-device rule refuses a sign-in: the account is open on
// another device. Cancel leaves the user signed out on the form (rejected);
// the reset button takes the session over (accepted).

#include "widgets/app_dialog.h"

class QPushButton;

class ActiveSessionDialog : public AppDialog {
    Q_OBJECT
public:
    explicit ActiveSessionDialog(QWidget* parent = nullptr);

    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* resetButton() const { return reset_; }

private:
    QPushButton* cancel_;
    QPushButton* reset_;
};
