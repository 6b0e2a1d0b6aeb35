#pragma once
// The `evraklar` summaries that follow the `islemler` lines: one summary per
// (uid, evrak, islem, kaydeden), kept inside the transaction of every change
// of a line. Its document id is the URL-safe Base64 text (with "=" padding)
// of the UTF-8 bytes of uid, NUL, evrak, NUL, islem, NUL, kaydeden.
//
// A side table keeps what the summary documents cannot show: each line's
// membership and time (for the latest `tarih` after a removal) and each
// summary's running totals (so that a scan costs the same however long the
// document is).

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <optional>

namespace cloud::sql {
class Connection;
}

namespace cloud::summaries {

inline const QString kLines = QStringLiteral("islemler");
inline const QString kSummaries = QStringLiteral("evraklar");

// What the store gives the summary upkeep inside its write transaction.
class WriteContext {
public:
    virtual ~WriteContext() = default;
    virtual sql::Connection& db() = 0;
    virtual std::optional<QVariantMap> read(const QString& collection, const QString& id) = 0;
    // Writes (or, with nullopt, deletes) a document with rules off.
    virtual void put(const QString& collection, const QString& id, const std::optional<QVariantMap>& after) = 0;
    // Ids and fields of every line whose `uid` is the company, in id order.
    virtual void forEachLineOfCompany(const QString& companyId,
                                      const std::function<void(const QString& id, const QVariantMap& data)>& fn) = 0;
    virtual QStringList summaryIdsOfCompany(const QString& companyId) = 0;
};

struct LineChange {
    QString id;
    std::optional<QVariantMap> before;
    std::optional<QVariantMap> after;
};

// Text form of a key field: texts as they are, missing or null as "",
// numbers and booleans in their plain text form.
QString keyText(const QVariantMap& line, const QString& field);
QString summaryId(const QString& uid, const QString& evrak, const QString& islem, const QString& kaydeden);
QString summaryIdOfLine(const QVariantMap& line);

void createTables(sql::Connection& db);

// Applies the net changes of lines made by one commit.
void follow(WriteContext& ctx, const QList<LineChange>& changes);

struct RebuildCounts {
    qint64 scanned = 0;   // lines read
    qint64 summaries = 0; // summaries written
};
// Drops the company's summaries and builds them again from its lines.
RebuildCounts rebuild(WriteContext& ctx, const QString& companyId);

} // namespace cloud::summaries
