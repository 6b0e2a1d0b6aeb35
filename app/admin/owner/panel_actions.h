#pragma once
// What the platform owner's panel does with accounts: company on/off and
// deletion, promotion, registrations' approval and rejection, company
// creation and the companies' export, with the panel's messages and its
// activity-log entries. Each action runs on after the panel is gone and then
// shows nothing.

#include <QColor>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include "company_list.h"
#include "core/cloud_database.h"

class CreateCompanyDialog;

// The panel's message bars: 4 s, bold, each waiting for the one before.
void showPanelMessage(QWidget* panel, const QString& text, const QColor& color);
// Adds one logs entry under the owner's own company; not awaited, a failure
// only logged for the developer.
void writePanelLog(QWidget* panel, const QString& action, const QString& detail);

// Asks the signed-in account's password and proves it again.
QCoro::Task<bool> reauthenticateWithDialog(QPointer<QWidget> panel, QString description);

// The company's accounts as the store holds them now: its companyId's
// documents and the entry's members, platform owners left out.
QCoro::Task<QList<DocumentSnapshot>> companyMembers(CompanyEntry entry);

QCoro::Task<void> setCompanyActive(QPointer<QWidget> panel, CompanyEntry entry, bool value);
QCoro::Task<void> deleteCompany(QPointer<QWidget> panel, CompanyEntry entry);
QCoro::Task<void> promoteToAdmin(QPointer<QWidget> panel, QString accountId, QString email);

inline const QString kApprovalLogAction = QStringLiteral("Hesap Onaylandı");
QCoro::Task<void> approveRegistration(QPointer<QWidget> panel, QString accountId, QString email);
// Nothing, or the text of what went wrong (not read by the approval).
QCoro::Task<std::optional<QString>> sendApprovalNotice(QString companyName, QString accountId);
QCoro::Task<void> rejectRegistration(QPointer<QWidget> panel, QString accountId, QString email);

// One creation at a time: the secondary instance's name is shared.
class CompanyCreation : public QObject {
    Q_OBJECT
public:
    static CompanyCreation& instance();
    bool running() const { return running_; }
    void setRunning(bool running);
signals:
    void runningChanged(bool running);

private:
    bool running_ = false;
};

inline const QString kCompanyCreatorApp = QStringLiteral("CompanyCreator");
void openCreateCompanyDialog(QWidget* panel);
// Validates the dialog's texts, closes it and creates the account and its
// users document through the secondary instance.
QCoro::Task<void> createCompany(QPointer<QWidget> panel, QPointer<CreateCompanyDialog> dialog);
// The new administrator's users document.
QVariantMap createdCompanyDocument(const QString& email, const QString& companyName, const QString& uid);

// Builds the CSV of every company's accounts and names it; writes no file.
void exportCompaniesCsv(QWidget* panel, const UserGroups& groups);
