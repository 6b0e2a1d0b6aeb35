#pragma once
// The full-screen stages a session moves through: sign-in, waiting for
// approval, the main shell. The splash and the sign-in screen make their
// pages here, so each stage's page is chosen in one place.

class QWidget;
class SessionModel;

QWidget* makeAuthPage(SessionModel* session);
QWidget* makePendingApprovalPage(SessionModel* session);
QWidget* makeMainShellPage(SessionModel* session);

// Replaces the screen by the page in a fade; nothing when the screen is gone.
void replaceScreen(QWidget* screen, QWidget* page);
