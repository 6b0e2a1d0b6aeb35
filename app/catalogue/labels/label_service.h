#pragma once
// Printing a product's label: the code is checked first (Code 128 takes
// only ASCII), the PDF is built and handed to the printing plug-in, and
// once the print call has returned, printed or cancelled, the label is
// logged. A failed print is shown and not logged.

#include <QColor>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <functional>

#include "session/records.h"

class SessionModel;

using LabelMessageFn = std::function<void(const QString& text, const QColor& color)>;

inline const QString kLabelPrintedAction = QStringLiteral("Etiket Basıldı / Label Printed");

QCoro::Task<void> printProductLabel(QPointer<SessionModel> session, ProductRecord product, LabelMessageFn show);

// One `logs` entry when a user is signed in; nothing otherwise.
QCoro::Task<void> logLabelPrinted(QPointer<SessionModel> session, QString detail);
