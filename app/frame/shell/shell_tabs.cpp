/*
 * Turns a user's role into the shell's navigation: an ordered tab list, a label and a glyph for
 * each tab, a role badge, and the page behind a tab. A role that passes neither the platform-owner
 * nor the administrator test is treated as an ordinary member. Pages get the controller and
 * session through ShellPageContext, and the settings and inventory pages also get their callbacks
 * wired here. What has to outlast a page, such as the inventory search text, is kept in the
 * controller.
 */
#include "shell_tabs.h"

#include <QPointer>

#include "admin/company/company_data_links.h"
#include "admin/company/settings_screen.h"
#include "admin/owner/owner_dashboard.h"
#include "admin/owner/owner_settings_screen.h"
#include "admin/owner/super_admin_panel.h"
#include "admin/owner/system_dashboard.h"
#include "admin/staff/staff_management_screen.h"
#include "catalogue/documents/daily_report.h"
#include "catalogue/documents/home_screen.h"
#include "catalogue/documents/spreadsheet_export.h"
#include "catalogue/file_chooser.h"
#include "catalogue/inventory/inventory_screen.h"
#include "catalogue/products/product_definitions_screen.h"
#include "core/async.h"
#include "core/status_colors.h"
#include "core/translations.h"
#include "frame/account/change_password_dialog.h"
#include "frame/account/help_screen.h"
#include "frame/update/app_version.h"
#include "frame/update/version_control.h"
#include "scanning/failed_transactions_screen.h"
#include "scanning/process_screen.h"
#include "scanning/scan_handler.h"
#include "session/inventory_controller.h"
#include "session/user_record.h"
#include "tab_placeholder_page.h"
#include "widgets/app_theme.h"

// The position in the returned list is the tab's index, and processTabIndexForRole repeats two of
// those positions by hand, so a change of order here needs the same change there.
QList<ShellTab> shellTabsForRole(const QString& role)
{
    if (roles::isShellSuperAdmin(role))
        return {ShellTab::Dashboard, ShellTab::Companies, ShellTab::System, ShellTab::OwnerSettings};
    if (roles::isShellAdmin(role))
        return {ShellTab::Panel,       ShellTab::Inventory, ShellTab::Process,
                ShellTab::Definitions, ShellTab::Settings,  ShellTab::Staff};
    return {ShellTab::Panel, ShellTab::Process, ShellTab::Definitions, ShellTab::Settings};
}

// Counted from zero in the lists above: the administrator has Panel 0, Inventory 1, Process 2,
// while an ordinary member has no Inventory and gets 1. The platform owner's list holds no Process
// tab, so the result means nothing for that role.
int processTabIndexForRole(const QString& role) { return roles::isShellAdmin(role) ? 2 : 1; }

namespace {
// The platform owner's own tabs have no keys in the tables: the same words in
// both languages.
const QString kDashboard = QStringLiteral("Dashboard");
const QString kCompanies = QStringLiteral("Şirketler");
const QString kSystem = QStringLiteral("Sistem");
} // namespace

// Translated labels are looked up on each call, so after a language change the caller has to ask
// again.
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
        return kDashboard;
    case ShellTab::Companies:
        return kCompanies;
    case ShellTab::System:
        return kSystem;
    }
    // Reached only with a value outside the enum. Having no default case lets compilers that check
    // switches point at a tab added later.
    return QString();
}

// Process and Definitions mark the selection with a framed glyph, the other tabs with a filled
// one.
Glyph shellTabGlyph(ShellTab tab, bool selected)
{
    switch (tab) {
    case ShellTab::Panel:
        return selected ? Glyph::TilesFilled : Glyph::Tiles;
    case ShellTab::Inventory:
        return selected ? Glyph::BoxFilled : Glyph::Box;
    case ShellTab::Process:
        return selected ? Glyph::BarcodeFramed : Glyph::Barcode;
    case ShellTab::Definitions:
        return selected ? Glyph::ListFramed : Glyph::List;
    case ShellTab::Settings:
    case ShellTab::OwnerSettings:
        return selected ? Glyph::GearFilled : Glyph::Gear;
    case ShellTab::Staff:
        return selected ? Glyph::PeopleFilled : Glyph::People;
    case ShellTab::Dashboard:
        return selected ? Glyph::BarsFilled : Glyph::Bars;
    case ShellTab::Companies:
        return selected ? Glyph::BuildingFilled : Glyph::Building;
    case ShellTab::System:
        return selected ? Glyph::ChipFilled : Glyph::Chip;
    }
    return Glyph::Tiles;
}

RoleBadge roleBadgeFor(const QString& role)
{
    if (roles::isShellSuperAdmin(role)) return {translate(QStringLiteral("super_admin")), ThemeColor::superAdmin()};
    if (roles::isShellAdmin(role)) return {translate(QStringLiteral("manager")), StatusColors::error()};
    return {translate(QStringLiteral("personnel")), StatusColors::info()};
}

namespace {
QWidget* ownerSettingsPage(const ShellPageContext& context)
{
    VersionRules rules;
    rules.isOlder = [](const QString& current, const QString& other) { return isVersionOlder(current, other); };
    // requiredUpdateFrom takes a database snapshot, so the plain record is wrapped in one marked
    // as existing. An answer with a value means the record forces an update on the version
    // installed here.
    rules.forcesThisInstallation = [](const QVariantMap& record) {
        DocumentSnapshot snapshot;
        snapshot.exists = true;
        snapshot.data = record;
        return requiredUpdateFrom(snapshot, cleanVersionText(installedVersion())).has_value();
    };
    auto* screen = new OwnerSettingsScreen(context.session, rules);
    screen->onLogout = context.logout;
    screen->onLanguageChanged = context.changeLanguage;
    return screen;
}

QWidget* buildSettingsPage(const ShellPageContext& context)
{
    // The links can be called long after this function returns, so they hold a guarded pointer
    // that turns null when the controller is destroyed; they then do nothing or pass a null queue.
    QPointer<InventoryController> controller(context.controller);
    SettingsLinks links;
    links.logout = context.logout;
    links.changeLanguage = context.changeLanguage;
    links.applyQrSupport = context.applyQrSupport;
    links.playSuccessSample = [controller] {
        if (controller) giveScanFeedback(controller, false);
    };
    links.failedTransactionsPage = [controller]() -> QWidget* {
        return new FailedTransactionsScreen(controller ? controller->offlineQueue : nullptr);
    };
    links.helpPage = [](bool isAdmin) -> QWidget* { return new HelpScreen(isAdmin); };
    links.openChangePassword = [](QWidget* page) { openChangePasswordDialog(page); };
    links.saveDailyReportSettings = [controller] {
        if (controller) startDetached(DailyReportScheduler::of(controller)->saveDailyReportSettings());
    };
    links.restartDailyReportForUser = [controller](QWidget* context) {
        if (controller) DailyReportScheduler::of(controller)->restartDailyReportForUser(context);
    };
    links.openBackup = &openBackup;
    links.runStockSync = &runStockSync;
    links.confirmRebuildSummaries = &confirmRebuildSummaries;
    links.openBulkDelete = &openBulkDelete;
    links.openAccountDeletion = &openAccountDeletion;
    return createSettingsScreen(context.controller, context.session, std::move(links));
}

} // namespace

// Panel, Process, Inventory and Settings need a controller; without one they fall through the
// tests to the placeholder at the end. No parent is passed to the pages, so the caller has to take
// ownership.
QWidget* buildShellPage(ShellTab tab, const ShellPageContext& context)
{
    // Each tab's screen takes the place of its empty page here when it exists.
    if (tab == ShellTab::Panel && context.controller)
        return new HomeScreen(context.controller, context.session, &processTabIndexForRole);
    if (tab == ShellTab::Process && context.controller) return new ProcessScreen(context.controller, context.session);
    if (tab == ShellTab::Definitions) return new ProductDefinitionsScreen(context.session);
    if (tab == ShellTab::Inventory && context.controller) {
        InventoryController* controller = context.controller;
        // Starts from the search text kept in the controller, so a rebuilt page takes up the
        // earlier search.
        auto* screen = new InventoryScreen(context.session, controller->inventorySearchText);
        QPointer<InventoryScreen> guard(screen);
        // Saves the text for the next page, then hands it to the screen if that still exists.
        // Clearing takes the same path with an empty string.
        auto store = [controller, guard](const QString& text) {
            controller->inventorySearchText = text;
            if (guard) guard->setSearchText(text);
        };
        screen->onSearchChanged = store;
        screen->onSearchCleared = [store] { store(QString()); };
        // The export handler shares ownership of the chooser, which keeps it alive as long as the
        // handler.
        auto chooser = std::make_shared<DialogFileChooser>(screen);
        screen->onExport = [controller, guard, chooser] {
            if (guard) startDetached(exportCurrentStock(controller, guard, chooser));
        };
        return screen;
    }
    if (tab == ShellTab::Dashboard) return new PlatformOwnerDashboard;
    if (tab == ShellTab::Companies) return new SuperAdminPanel;
    if (tab == ShellTab::System) return new SystemDashboard;
    if (tab == ShellTab::OwnerSettings) return ownerSettingsPage(context);
    if (tab == ShellTab::Settings && context.controller) return buildSettingsPage(context);
    if (tab == ShellTab::Staff) return new StaffManagementScreen(context.session);
    return new TabPlaceholderPage(shellTabLabel(tab));
}
