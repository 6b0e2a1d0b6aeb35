#pragma once
// What a second copy shows instead of the system: a notice and a button
// that closes it.

#include <QWidget>
#include <functional>

class AlreadyRunningPage : public QWidget {
    Q_OBJECT
public:
    explicit AlreadyRunningPage(std::function<void()> closeApplication, QWidget* parent = nullptr);
};

// Builds the page into the engine's view with the light theme.
void startAlreadyRunningApp(QWidget* view, std::function<void()> closeApplication);
