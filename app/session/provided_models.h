#pragma once
// The models a screen finds above it: the session model (provided by the
// root and by the shell) and the shell's controller. A widget looks them up
// through its parents; the nearest one provided counts.

#include <QString>
#include <optional>

class InventoryController;
class QWidget;
class SessionModel;

// None when not provided above the widget.
SessionModel* sessionModelOf(const QWidget* context);
std::optional<QString> companyIdOf(const QWidget* context);
InventoryController* inventoryControllerOf(const QWidget* context);
// Makes the models findable from every widget inside scope.
void provideSessionModel(QWidget* scope, SessionModel* session);
void provideInventoryController(QWidget* scope, InventoryController* controller);
