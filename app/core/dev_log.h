#pragma once
// The application's developer log: one line each in the category
// "korvane.app", through Qt's message handler (on the console when the host
// has one; tests capture the category). Never pass passwords, codes or
// session secrets.

#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcApp)

void devLog(const QString& line);
