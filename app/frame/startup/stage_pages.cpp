/*
 * Makes the page for each stage and swaps a screen for such a page with a fade.
 */
#include "stage_pages.h"

#include <memory>

#include "frame/account/auth_screen.h"
#include "frame/account/pending_approval_screen.h"
#include "frame/shell/main_shell.h"
#include "widgets/navigator.h"
#include "widgets/routes.h"

QWidget* makeAuthPage(SessionModel* session) { return new AuthScreen(session); }

QWidget* makePendingApprovalPage(SessionModel* session) { return new PendingApprovalScreen(session); }

QWidget* makeMainShellPage(SessionModel* session) { return new MainShell(session); }

// Takes the page over: it goes into a route, or is deleted here when the screen is gone or has no
// navigator.
void replaceScreen(QWidget* screen, QWidget* page)
{
    Navigator* navigator = isScreenPresent(screen) ? Navigator::of(screen) : nullptr;
    if (!navigator) {
        delete page;
        return;
    }
    navigator->pushReplacement(std::make_unique<FadeRoute>(page));
}
