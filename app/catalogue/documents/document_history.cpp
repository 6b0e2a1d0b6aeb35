/*
 * Turns stored document summaries into the sorted groups of the history and supplies the texts,
 * recorder filter and menu that depend on type and role. buildDocumentHistory passes each snapshot
 * through documentSummaryFrom, filters it, merges it by key and sorts at the end. The functions
 * keep no state, so a new search or day means calling it again with all summaries.
 */
#include "document_history.h"

#include <algorithm>

#include "core/translations.h"
#include "session/field_reader.h"
#include "session/records.h"
#include "session/user_record.h"

std::optional<DocumentSummaryGroup> documentSummaryFrom(const QVariantMap& data)
{
    const QVariant last = data.value(QStringLiteral("sonTarih"));
    if (!last.isValid() || last.isNull()) return std::nullopt;
    DocumentSummaryGroup group;
    group.id = textOr(data.value(QStringLiteral("evrak")), QStringLiteral("-"));
    group.islem = typeText(data.value(QStringLiteral("islem")));
    group.key = group.id + QLatin1Char('_') + group.islem;
    group.count = wholeNumberOr(data.value(QStringLiteral("count")), 0);
    group.last = parseTransactionDate(last);
    return group;
}

bool compareByLastDateDesc(const DocumentSummaryGroup& a, const DocumentSummaryGroup& b) { return a.last > b.last; }

// Filters apply to single summaries before merging, so a group's count covers only those that
// passed. Two summaries with the same key and counts 3 and 2 become one group of 5 with the later
// date.
DocumentHistoryPage buildDocumentHistory(const QList<DocumentSnapshot>& summaries, const QString& search,
                                         const std::optional<QDate>& day)
{
    DocumentHistoryPage page;
    page.summaries = int(summaries.size());
    // Holds positions, not pointers, because appending to the list can move its elements.
    QHash<QString, qsizetype> byKey;
    for (const DocumentSnapshot& doc : summaries) {
        std::optional<DocumentSummaryGroup> summary = documentSummaryFrom(doc.data);
        if (!summary) continue;
        // A plain substring test: the typed text is no pattern.
        if (!search.isEmpty() && !summary->id.contains(search, Qt::CaseSensitive)) continue;
        // The day is compared in local time: at UTC+3, 22:30 UTC belongs to the next day.
        if (day && summary->last.toLocalTime().date() != *day) continue;
        const auto seen = byKey.constFind(summary->key);
        if (seen == byKey.constEnd()) {
            byKey.insert(summary->key, page.groups.size());
            page.groups << *summary;
            continue;
        }
        DocumentSummaryGroup& group = page.groups[*seen];
        group.count += summary->count;
        if (summary->last > group.last) group.last = summary->last;
    }
    // Sorting must wait until merging is done, as it would invalidate the positions in byKey and
    // merging can still change a date.
    std::stable_sort(page.groups.begin(), page.groups.end(), compareByLastDateDesc);
    return page;
}

// A group without a type keeps the leading separator, for example " • 5 İşlem • 03.02 14:05".
QString documentCardSubtitle(const DocumentSummaryGroup& group)
{
    const QString type = group.islem.isEmpty() ? QString() : translate(group.islem);
    return type + QStringLiteral(" • ") + QString::number(group.count) + QStringLiteral(" İşlem • ")
           + group.last.toLocalTime().toString(QStringLiteral("dd.MM HH:mm"));
}

bool historyIsStaff(const QString& role) { return role.isEmpty() || roles::isRecordsStaff(role); }

std::optional<QString> historyStaffEmail(const QString& role, const QString& signedInEmail)
{
    if (!historyIsStaff(role)) return std::nullopt;
    return signedInEmail.toLower();
}

QList<DocumentMenuItem> documentMenuItems(const QString& role)
{
    QList<DocumentMenuItem> items{
        {translate(QStringLiteral("review_mode")), QStringLiteral("open")},
        {translate(QStringLiteral("edit")), QStringLiteral("edit")},
        {QStringLiteral("Excel"), QStringLiteral("excel")},
    };
    // The trailing true sets destructive, which stays false for the other items.
    if (roles::isRecordsAdmin(role)) items << DocumentMenuItem{QStringLiteral("Sil"), QStringLiteral("del"), true};
    return items;
}
