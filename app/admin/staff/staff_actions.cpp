/*
 * Carries out the staff tab's operations as coroutines around StaffService. Deleting and adding
 * receive an optional failure text, where no value means success, and report either outcome
 * through showStaffMessage. Switching a member on or off instead reduces the outcome to a bool and
 * leaves the display to its caller. The tab is held in a QPointer, which turns null once the tab
 * is destroyed, so it can be tested again after a wait.
 */
#include "staff_actions.h"

#include <stdexcept>

#include "admin/owner/owner_dialogs.h"
#include "core/cloud_errors.h"
#include "core/status_colors.h"
#include "core/translations.h"
#include "widgets/message_bar.h"

void showStaffMessage(QWidget* tab, const QString& text, const QColor& color)
{
    if (tab) showQueuedMessage(tab, text, color);
}

QCoro::Task<void> confirmDeleteStaff(QPointer<QWidget> tab, StaffService service, QString staffId)
{
    if (!tab) co_return;
    auto* dialog = new ConfirmDialog(QStringLiteral("PERSONELİ SİL"), translate(QStringLiteral("confirm_delete_staff")),
                                     translate(QStringLiteral("cancel_btn")), translate(QStringLiteral("delete")),
                                     ConfirmDialog::Action::Destructive, tab);
    dialog->setObjectName(QStringLiteral("DeleteStaffDialog"));
    // Any result other than Accepted ends here, before the service is called.
    if (co_await awaitDialog(dialog) != QDialog::Accepted) co_return;
    const std::optional<QString> failure = co_await service.deleteStaffMember(staffId);
    if (failure)
        showStaffMessage(tab, translate(QStringLiteral("error_prefix")) + QStringLiteral(": ") + *failure,
                         StatusColors::error());
    else
        showStaffMessage(tab, translate(QStringLiteral("staff_deleted")), StatusColors::success());
}

bool staffFieldsAccepted(const QString& email, const QString& password)
{
    // A password of six characters passes and one of five does not.
    return !email.isEmpty() && password.size() >= 6;
}

QCoro::Task<void> addStaff(QPointer<QWidget> tab, StaffService service, QString companyId, QString email,
                           QString password)
{
    showStaffMessage(tab, QStringLiteral("..."), StatusColors::info());
    const std::optional<QString> failure =
        co_await service.createStaffAccount(companyId, email.trimmed(), password.trimmed());
    if (!failure) {
        showStaffMessage(tab, translate(QStringLiteral("success_add")), StatusColors::success());
        co_return;
    }
    if (!tab) co_return;
    // The failure arrives as text, while the handler is given an exception, so it is wrapped in
    // one. The lambda copies the QPointer and so still sees a null tab if it runs after the tab
    // has gone.
    handlePermissionError(tab, std::runtime_error(failure->toStdString()),
                          [tab](const QString& text, const QColor& color) { showStaffMessage(tab, text, color); });
}

QCoro::Task<bool> switchStaffActive(StaffService service, QString staffId, bool value)
{
    try {
        co_await service.setStaffActive(staffId, value);
        co_return true;
    } catch (const std::exception&) {
        // The exception stops here and becomes false, which tells the caller to put the switch
        // back.
        co_return false;
    }
}
