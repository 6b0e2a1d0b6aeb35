/*
 * Keeps the decision apart from the platform calls: a failed read becomes an empty optional, and
 * that skips the call to setDarkTitleBar().
 */
#include "system_theme.h"

std::optional<bool> darkTitleBarFor(std::optional<quint32> appsUseLightTheme)
{
    if (!appsUseLightTheme) return std::nullopt;
    return *appsUseLightTheme == 0;
}

void applySystemTheme(platform::WindowHandle window)
{
    quint32 value = 0;
    std::optional<quint32> read;
    if (platform::readAppsUseLightTheme(&value)) read = value;
    if (const std::optional<bool> dark = darkTitleBarFor(read)) platform::setDarkTitleBar(window, *dark);
}
