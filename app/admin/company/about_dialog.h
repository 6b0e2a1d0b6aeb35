#pragma once
// What the product is and how to reach its makers: the logo and name, the
// version, three links (mail, website, social profile) and the copyright.
// Shown by both settings screens.

#include "widgets/app_dialog.h"

class QPushButton;

class AboutDialog : public AppDialog {
    Q_OBJECT
public:
    static constexpr const char* kVersion = "2.0.0";

    explicit AboutDialog(QWidget* parent = nullptr);

    QPushButton* mailLink() const { return mail_; }
    QPushButton* websiteLink() const { return website_; }
    QPushButton* socialLink() const { return social_; }
    QPushButton* closeButton() const { return close_; }

    // The addresses the three links open.
    static QString mailAddress();

private:
    QPushButton* mail_;
    QPushButton* website_;
    QPushButton* social_;
    QPushButton* close_;
};

// Opens the dialog over the screen; it deletes itself when closed.
AboutDialog* showAboutDialog(QWidget* screen);
