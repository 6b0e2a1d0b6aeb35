#pragma once
// Developer log lines: one line each on standard output (visible when the
// host has a console). Never pass passwords, codes or session secrets.

#include <QString>
#include <functional>

void devLog(const QString& line);

// Tests capture the lines; null restores standard output.
void setDevLogSink(std::function<void(const QString&)> sink);
