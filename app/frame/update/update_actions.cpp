/*
 * Decides when the mandatory-update page takes over the window. openNewVersionPage trusts the info
 * it is given, while showMandatoryUpdate and the refusal handler first ask checkForUpdate.
 */
#include "update_actions.h"

#include <QPointer>
#include <memory>

#include "core/async.h"
#include "core/cloud_errors.h"
#include "new_version_screen.h"
#include "version_control.h"
#include "widgets/navigator.h"
#include "widgets/routes.h"

namespace {

NewVersionScreen* newVersionScreenFor(const UpdateInfo& info)
{
    return new NewVersionScreen(info.currentVersion, info.latestVersion, info.message(), info.downloadUrl);
}

} // namespace

void openNewVersionPage(QWidget* shell, const UpdateInfo& info)
{
    if (!isScreenPresent(shell)) return;
    Navigator* navigator = Navigator::of(shell);
    if (!navigator) return;
    navigator->pushAndRemoveAll(std::make_unique<PageRoute>(newVersionScreenFor(info)));
}

QCoro::Task<void> showMandatoryUpdate(QWidget* screen)
{
    // The screen can be destroyed while the check is awaited, so it is held weakly and tested
    // afterwards.
    QPointer<QWidget> guard(screen);
    const std::optional<UpdateInfo> info = co_await checkForUpdate();
    if (!info || !info->updateRequired || !guard || !isScreenPresent(guard)) co_return;
    Navigator* navigator = Navigator::of(guard);
    if (!navigator) co_return;
    navigator->pushAndRemoveAll(std::make_unique<PageRoute>(newVersionScreenFor(*info)));
}

namespace {

QCoro::Task<void> refusalCheck(QPointer<QWidget> screen, std::function<void()> showPermissionText)
{
    const std::optional<UpdateInfo> info = co_await checkForUpdate();
    // Only a compulsory update replaces the permission text; an optional one, or a check that
    // failed and gave none, leads to showPermissionText.
    if (info && info->updateRequired) {
        if (!screen || !isScreenPresent(screen)) co_return;
        co_await showMandatoryUpdate(screen);
        co_return;
    }
    showPermissionText();
}

} // namespace

void installMandatoryUpdateCheck()
{
    setMandatoryUpdateHandler([](QWidget* screen, std::function<void()> showPermissionText) {
        // The handler returns at once; the raw pointer becomes a QPointer before the check starts
        // waiting.
        startDetached(refusalCheck(QPointer<QWidget>(screen), std::move(showPermissionText)));
    });
}
