#pragma once
// The theme choice of both settings screens: a title and three buttons
// (system, light, dark), exactly one selected. Choosing one sets the
// session's mode; the mode is not kept across runs.
//
// The owner's screen names the modes in fixed Turkish/English words, with
// the current mode's name under the title; the company screen names them
// from the translation tables on the buttons, and its row's mark follows
// the mode.

#include <QWidget>

#include "session/session_model.h"

class QLabel;
class QToolButton;

class ThemeModeChooser : public QWidget {
    Q_OBJECT
public:
    enum class Texts { FixedWords, Translated };

    ThemeModeChooser(SessionModel* session, QWidget* parent = nullptr)
        : ThemeModeChooser(session, Texts::FixedWords, parent)
    {}
    ThemeModeChooser(SessionModel* session, Texts texts, QWidget* parent = nullptr);
    QToolButton* buttonFor(ThemeMode mode) const;
    QLabel* subtitle() const { return subtitle_; }
    QLabel* mark() const { return mark_; }

private:
    void refresh();
    SessionModel* session_;
    Texts texts_;
    QLabel* mark_;
    QLabel* subtitle_;
    QList<QToolButton*> buttons_; // system, light, dark
};
