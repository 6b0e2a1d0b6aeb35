#pragma once
// The theme choice of both settings screens: a title, the current mode's
// name and three buttons (system, light, dark), exactly one selected.
// Choosing one sets the session's mode; the mode is not kept across runs.

#include <QWidget>

#include "session/session_model.h"

class QLabel;
class QToolButton;

class ThemeModeChooser : public QWidget {
    Q_OBJECT
public:
    ThemeModeChooser(SessionModel* session, QWidget* parent = nullptr);
    QToolButton* buttonFor(ThemeMode mode) const;
    QLabel* subtitle() const { return subtitle_; }

private:
    void refresh();
    SessionModel* session_;
    QLabel* subtitle_;
    QList<QToolButton*> buttons_; // system, light, dark
};
