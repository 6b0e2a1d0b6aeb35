/*
 * Makes the pages that can follow the splash and swaps one screen for another through the
 * navigator.
 */
#include "stage_pages.h"

#include <memory>

#include "auth_screen.h"
#include "framework/navigator.h"
#include "framework/routes.h"
#include "main_shell.h"
#include "pending_approval_placeholder.h"

QWidget* makeAuthPage(SessionModel* session) { return new AuthScreen(session); }

QWidget* makePendingApprovalPage(SessionModel*) { return new PendingApprovalPlaceholder; }

QWidget* makeMainShellPage(SessionModel* session) { return new MainShell(session); }

// Takes over page: with no navigator to receive it, it is deleted here, so callers must not use it
// afterwards.
void replaceScreen(QWidget* screen, QWidget* page)
{
    Navigator* navigator = isScreenPresent(screen) ? Navigator::of(screen) : nullptr;
    if (!navigator) {
        delete page;
        return;
    }
    navigator->pushReplacement(std::make_unique<FadeRoute>(page));
}
