#pragma once
// The title bar follows the desktop's light or dark setting.

#include <QtGlobal>
#include <optional>

#include "platform/platform.h"

// Dark for an "AppsUseLightTheme" of 0, light for any other value; no
// answer when the setting could not be read (the title bar stays as it is).
std::optional<bool> darkTitleBarFor(std::optional<quint32> appsUseLightTheme);

void applySystemTheme(platform::WindowHandle window);
