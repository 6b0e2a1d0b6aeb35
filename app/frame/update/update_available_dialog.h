#pragma once
// Offers the update the version record asks for: optional (download or
// later) or compulsory (download only; it cannot be closed).

#include <QString>
#include <optional>

#include "widgets/app_dialog.h"

class QPushButton;

class UpdateAvailableDialog : public AppDialog {
    Q_OBJECT
public:
    UpdateAvailableDialog(const QString& message, const QString& downloadUrl, bool updateRequired,
                          std::optional<QString> currentVersion, std::optional<QString> latestVersion,
                          QWidget* parent = nullptr);

    bool updateRequired() const { return required_; }
    QPushButton* downloadButton() const { return download_; }
    QPushButton* laterButton() const { return later_; } // null when required

    void reject() override; // refused while required

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QString url_;
    bool required_;
    QPushButton* download_ = nullptr;
    QPushButton* later_ = nullptr;
};
