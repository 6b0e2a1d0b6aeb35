#pragma once
// Ending a signed-in session from the shell: the account's device session is
// freed (so the next sign-in anywhere passes the one-device rule at once),
// the logout is written to the activity log, this device forgets its session
// id, the session's listeners and caches are emptied, and the account is
// signed out. Every step is guarded on its own; nothing is reported to the
// caller. The caller then returns to the sign-in screen.
//
// Kept: the preferences, the remembered e-mail, the session model, the
// company administrator cache and other accounts' queued scans.

#include <QCoro/QCoroTask>

class InventoryController;
class SessionModel;

// The account's documents are gone (the company was deleted): no cloud write
// is made, the device's part of the clean-up runs all the same.
enum class LogoutWrites { Cloud, None };
QCoro::Task<void> signOutAndCleanup(InventoryController* controller, SessionModel* session,
                                    LogoutWrites writes = LogoutWrites::Cloud);
