#pragma once
// Prints a PDF as it is through the printing plug-in, which shows the print
// dialog and hands the bytes to the chosen queue or file.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

// "printed" or "cancelled" (the dialog was closed); throws CloudException
// when the plug-in fails or no engine answers.
QCoro::Task<QString> printPdf(QString jobName, QByteArray pdf);
