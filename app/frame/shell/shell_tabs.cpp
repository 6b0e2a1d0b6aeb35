#include "shell_tabs.h"

#include <QPointer>

#include "catalogue/inventory/inventory_screen.h"
#include "catalogue/products/product_definitions_screen.h"
#include "core/translations.h"
#include "scanning/process_screen.h"
#include "session/inventory_controller.h"
#include "session/user_record.h"
#include "tab_placeholder_page.h"

QList<ShellTab> shellTabsForRole(const QString& role)
{
    if (roles::isShellSuperAdmin(role))
        return {ShellTab::Dashboard, ShellTab::Companies, ShellTab::System, ShellTab::OwnerSettings};
    if (roles::isShellAdmin(role))
        return {ShellTab::Panel,       ShellTab::Inventory, ShellTab::Process,
                ShellTab::Definitions, ShellTab::Settings,  ShellTab::Staff};
    return {ShellTab::Panel, ShellTab::Process, ShellTab::Definitions, ShellTab::Settings};
}

int processTabIndexForRole(const QString& role) { return roles::isShellAdmin(role) ? 2 : 1; }

QString shellTabLabel(ShellTab tab)
{
    switch (tab) {
    case ShellTab::Panel:
        return translate(QStringLiteral("panel"));
    case ShellTab::Inventory:
        return translate(QStringLiteral("inventory"));
    case ShellTab::Process:
        return translate(QStringLiteral("process"));
    case ShellTab::Definitions:
        return translate(QStringLiteral("definitions"));
    case ShellTab::Settings:
    case ShellTab::OwnerSettings:
        return translate(QStringLiteral("settings"));
    case ShellTab::Staff:
        return translate(QStringLiteral("staff"));
    case ShellTab::Dashboard:
        return QStringLiteral("Dashboard");
    case ShellTab::Companies:
        return QStringLiteral("Şirketler");
    case ShellTab::System:
        return QStringLiteral("Sistem");
    }
    return QString();
}

RoleBadge roleBadgeFor(const QString& role)
{
    if (roles::isShellSuperAdmin(role)) return {translate(QStringLiteral("super_admin")), QColor(0x67, 0x3A, 0xB7)};
    if (roles::isShellAdmin(role)) return {translate(QStringLiteral("manager")), QColor(0xF4, 0x43, 0x36)};
    return {translate(QStringLiteral("personnel")), QColor(0x21, 0x96, 0xF3)};
}

QWidget* buildShellPage(ShellTab tab, const ShellPageContext& context)
{
    // Each tab's screen takes the place of its empty page here when it exists.
    if (tab == ShellTab::Process && context.controller) return new ProcessScreen(context.controller, context.session);
    if (tab == ShellTab::Definitions) return new ProductDefinitionsScreen(context.session);
    if (tab == ShellTab::Inventory && context.controller) {
        InventoryController* controller = context.controller;
        auto* screen = new InventoryScreen(context.session, controller->inventorySearchText);
        QPointer<InventoryScreen> guard(screen);
        auto store = [controller, guard](const QString& text) {
            controller->inventorySearchText = text;
            if (guard) guard->setSearchText(text);
        };
        screen->onSearchChanged = store;
        screen->onSearchCleared = [store] { store(QString()); };
        // The stock export arrives with the documents; until then no button.
        return screen;
    }
    return new TabPlaceholderPage(shellTabLabel(tab));
}
