#pragma once
// The privacy policy over the registration form: what is collected and why,
// in the current language. "Read & Accept" ticks the form's consent box.

#include "widgets/app_dialog.h"

class QPushButton;

class PrivacyPolicyDialog : public AppDialog {
    Q_OBJECT
public:
    explicit PrivacyPolicyDialog(QWidget* parent = nullptr);
    QPushButton* acceptButton() const { return accept_; }
    QPushButton* closeButton() const { return close_; }

private:
    QPushButton* accept_;
    QPushButton* close_;
};
