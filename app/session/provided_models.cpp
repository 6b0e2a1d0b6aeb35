/*
 * Stores each model as a QObject pointer in a dynamic property of a scope widget and finds it
 * again by walking from a widget up through its parents. The two sides meet only in the property
 * name, so both must use the same constant. The property holds a plain pointer and does not own
 * the model.
 */
#include "provided_models.h"

#include <QVariant>
#include <QWidget>

#include "inventory_controller.h"
#include "session_model.h"

namespace {

constexpr const char* kSessionProperty = "korvaneSessionModel";
constexpr const char* kControllerProperty = "korvaneInventoryController";

template <typename T> T* providedAbove(const QWidget* context, const char* property)
{
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        const QVariant v = w->property(property);
        // A null pointer or an object of another class fails the cast and the walk goes on, so
        // providing null does not hide a model provided higher up.
        if (v.isValid())
            if (auto* found = qobject_cast<T*>(v.value<QObject*>())) return found;
    }
    return nullptr;
}

} // namespace

SessionModel* sessionModelOf(const QWidget* context) { return providedAbove<SessionModel>(context, kSessionProperty); }

std::optional<QString> companyIdOf(const QWidget* context)
{
    const SessionModel* session = sessionModelOf(context);
    if (!session || !session->profile()) return std::nullopt;
    return session->profile()->companyId;
}

InventoryController* inventoryControllerOf(const QWidget* context)
{
    return providedAbove<InventoryController>(context, kControllerProperty);
}

void provideSessionModel(QWidget* scope, SessionModel* session)
{
    if (scope) scope->setProperty(kSessionProperty, QVariant::fromValue<QObject*>(session));
}

void provideInventoryController(QWidget* scope, InventoryController* controller)
{
    if (scope) scope->setProperty(kControllerProperty, QVariant::fromValue<QObject*>(controller));
}
