#pragma once
// The rows of the document history: the company's `evraklar` summaries
// read leniently (they come from other versions and devices), filtered by
// the typed search and the day, and merged per document number and type.

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/cloud_database.h"

struct DocumentSummaryGroup {
    QString id;    // document number
    QString islem; // type as stored
    QString key;   // id + "_" + islem
    qint64 count = 0;
    QDateTime last;
    bool operator==(const DocumentSummaryGroup&) const = default;
};

struct DocumentHistoryPage {
    QList<DocumentSummaryGroup> groups; // latest first
    int summaries = 0;                  // in the snapshot, before any filter
};

// One summary as the history reads it; none without `sonTarih`.
std::optional<DocumentSummaryGroup> documentSummaryFrom(const QVariantMap& data);

DocumentHistoryPage buildDocumentHistory(const QList<DocumentSnapshot>& summaries, const QString& search,
                                         const std::optional<QDate>& day);

// Latest first; an equal date keeps the order.
bool compareByLastDateDesc(const DocumentSummaryGroup& a, const DocumentSummaryGroup& b);

// Type + " • " + count + " İşlem • " + dd.MM HH:mm.
QString documentCardSubtitle(const DocumentSummaryGroup& group);

// Whether the history shows a profile only its own recordings: staff,
// "personel", and a profile without a role.
bool historyIsStaff(const QString& role);
// The recorder filter of the history: the signed-in e-mail in lower case
// (the form in which lines and summaries store it) for staff, else none.
std::optional<QString> historyStaffEmail(const QString& role, const QString& signedInEmail);

struct DocumentMenuItem {
    QString text;
    QString action; // "open", "edit", "excel", "del"
    bool destructive = false;
};
// The card's menu; "Sil" only for administrators (admin, super_admin in any case).
QList<DocumentMenuItem> documentMenuItems(const QString& role);
