#pragma once
// The net quantity of every scanned barcode that begins with one of a
// product group's codes, computed from the transaction lines: purchases
// add, shipments and returns subtract, counts and anything else are not
// counted.

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/cloud_database.h"

struct BarcodeStockEntry {
    QString barcode;
    qint64 net = 0;
};

struct BarcodeStock {
    QList<BarcodeStockEntry> entries; // positive nets first, each part by barcode
    qint64 realTotal = 0;
    // Codes whose query failed: the total misses their lines.
    QStringList failedCodes;
    // A failure outside the handling of one code: nothing else is set.
    std::optional<QString> error;
};

// One read per code, by prefix (a barcode that begins with two of the codes
// counts for each). A failed code is logged and skipped. Never throws.
QCoro::Task<BarcodeStock> loadBarcodeStock(QStringList codes, QString companyId,
                                           CloudDatabase db = CloudDatabase::instance());
