#pragma once
// The status colours of messages and marks (error, success, warning, info,
// notification): the same in both themes, and known to code that shows no
// widget itself (a model that asks the shell for a message bar).

#include <QColor>

namespace StatusColors {
inline QColor error() { return QColor(0xF4, 0x43, 0x36); }
inline QColor success() { return QColor(0x4C, 0xAF, 0x50); }
inline QColor warning() { return QColor(0xFF, 0x98, 0x00); }
inline QColor info() { return QColor(0x21, 0x96, 0xF3); }
inline QColor notification() { return QColor(0x15, 0x65, 0xC0); }
inline QColor neutral() { return QColor(0x9E, 0x9E, 0x9E); }  // grey: empty states, marks of nothing
inline QColor blueGrey() { return QColor(0x60, 0x7D, 0x8B); } // a state that needs nothing done
} // namespace StatusColors
