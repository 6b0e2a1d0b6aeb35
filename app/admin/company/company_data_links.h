#pragma once
// The data-management rows' entry points of the company settings screen:
// each takes the settings page (the session model is looked up above it) and
// opens its dialog over it, or says in red that the company is unknown.

#include <QPointer>
#include <QString>
#include <QWidget>

#include "password_verify_dialog.h"

class InventoryController;
class QLabel;

// The company id of the profile and the signed-in e-mail; none when either
// is missing or empty (the red "❌ Şirket bilgisi bulunamadı." is shown).
struct CompanyIdentity {
    QString companyId;
    QString email;
};
std::optional<CompanyIdentity> requireCompany(QWidget* page);

// Opens the password re-check with the job under the title.
void runCompanyJob(QWidget* page, CompanyOperation job, const QString& title);
void runStockSync(QWidget* page);
void confirmRebuildSummaries(QWidget* page);
void openBulkDelete(QWidget* page, const QString& collection, const QString& label);
// Pushes the backup page over the page's navigator.
void openBackup(QWidget* page);
// The company's deletion; afterwards the session ends through the shell's
// controller (signOutAfterAccountDeletion).
void openAccountDeletion(QWidget* page);
void signOutAfterAccountDeletion(QPointer<InventoryController> controller);

// Asks once more before a whole collection goes, then shows the password
// re-check in its place.
class BulkDeleteConfirmDialog : public AppDialog {
    Q_OBJECT
public:
    BulkDeleteConfirmDialog(QString collection, QString label, QString companyId, QWidget* parent = nullptr);

    bool confirmed() const { return view_ != nullptr; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* deleteAllButton() const { return deleteAll_; }
    // Null until confirmed.
    PasswordVerifyView* view() const { return view_; }

    void reject() override;
    void done(int result) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void confirm();

    QString collection_;
    QString label_;
    QString companyId_;
    QWidget* question_;
    QPushButton* cancel_;
    QPushButton* deleteAll_;
    PasswordVerifyView* view_ = nullptr;
};

// The rebuild's question: the warning and a verify button that runs the job.
class RebuildSummariesDialog : public AppDialog {
    Q_OBJECT
public:
    explicit RebuildSummariesDialog(QWidget* parent = nullptr);
    QPushButton* verifyButton() const { return verify_; }

private:
    QPushButton* verify_;
};
