#pragma once
// The application's start-up: the single-instance lock, the cloud, the
// translations and the root of the interface.

#include <QCoroTask>
#include <cstdint>

#include "single_instance_lock.h"

class SessionModel;
class AppRoot;

struct StartupResult {
    bool alreadyRunning = false;
    SessionModel* session = nullptr; // lives for the process
    AppRoot* root = nullptr;
};

// The steps in order, into the view of AppContext; the engine's entry point
// starts them without waiting. Tests give their own port.
QCoro::Task<StartupResult> startApplication(std::uint16_t lockPort = single_instance::configuredPort());

// Tears the application down while the engine's channels still exist: open
// dialogs, the root of the interface with its screens and listeners, the
// session; then the channels are forgotten, so that nothing reaches them once
// the engine has gone. The engine calls it before it shuts down.
void shutDownApplication();

// Initialises the default cloud app with the built-in options and switches
// the database's local persistence off; throws on failure.
QCoro::Task<void> initializeCloud();
