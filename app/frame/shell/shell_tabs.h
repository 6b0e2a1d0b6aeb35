#pragma once
// The tabs of the main shell by role, their labels, the role badge, and the
// pages behind the tabs.

#include <QColor>
#include <QList>
#include <QString>
#include <functional>

#include "widgets/glyphs.h"

class InventoryController;
class QWidget;
class SessionModel;

enum class ShellTab {
    // company members
    Panel,
    Inventory, // administrators only
    Process,
    Definitions,
    Settings,
    Staff, // administrators only
    // platform owner
    Dashboard,
    Companies,
    System,
    OwnerSettings,
};

// By the shell's role tests: platform owner (superadmin, super), company
// administrator (admin), everyone else.
QList<ShellTab> shellTabsForRole(const QString& role);
// Where the process tab is in a role's tab set.
int processTabIndexForRole(const QString& role);
// Translated or fixed, in the current language.
QString shellTabLabel(ShellTab tab);
// The tab's mark: outlined, filled when selected.
Glyph shellTabGlyph(ShellTab tab, bool selected);

struct RoleBadge {
    QString text;
    QColor color;
};
RoleBadge roleBadgeFor(const QString& role);

// What a tab page is given: the session's controller and model, and the
// shell's logout, language and QR-code actions (for the settings pages); an
// empty action leaves its row out.
struct ShellPageContext {
    InventoryController* controller = nullptr;
    SessionModel* session = nullptr;
    std::function<void()> logout;
    std::function<void(const QString& languageCode)> changeLanguage;
    std::function<void(bool on)> applyQrSupport;
};

using ShellPageFactory = std::function<QWidget*(ShellTab tab, const ShellPageContext& context)>;

// The page of a tab. A page whose screen does not exist yet is an empty
// page with the tab's title.
QWidget* buildShellPage(ShellTab tab, const ShellPageContext& context);
