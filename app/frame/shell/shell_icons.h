#pragma once
// The shell's tab icons: outlined, filled when selected.

#include <QColor>
#include <QIcon>

#include "shell_tabs.h"

QIcon tabIcon(ShellTab tab, const QColor& color, bool selected, int size = 24);
