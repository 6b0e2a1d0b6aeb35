#pragma once
// The `evraklar` summaries that follow the `islemler` lines: one summary per
// (uid, evrak, islem, kaydeden), kept inside the transaction of every change
// of a line by a commit hook that the local cloud registers on its store.
// Its document id is the URL-safe Base64 text (with "=" padding) of the
// UTF-8 bytes of uid, NUL, evrak, NUL, islem, NUL, kaydeden.
//
// A side table keeps what the summary documents cannot show: each line's
// membership and time (for the latest `tarih` after a removal) and each
// summary's running totals (so that a scan costs the same however long the
// document is).

#include <QString>
#include <QVariantMap>
#include <memory>

namespace cloud {
class CommitHook;
class DocumentStore;
} // namespace cloud

namespace cloud::summaries {

inline const QString kLines = QStringLiteral("islemler");
inline const QString kSummaries = QStringLiteral("evraklar");

// The fields of a line that make its summary's key.
inline const QString kUid = QStringLiteral("uid");
inline const QString kEvrak = QStringLiteral("evrak");
inline const QString kIslem = QStringLiteral("islem");
inline const QString kKaydeden = QStringLiteral("kaydeden");

// Text form of a key field: texts as they are, missing or null as "",
// numbers and booleans in their plain text form.
QString keyText(const QVariantMap& line, const QString& field);
QString summaryId(const QString& uid, const QString& evrak, const QString& islem, const QString& kaydeden);
QString summaryIdOfLine(const QVariantMap& line);

// What the lines of one summary add up to.
struct Totals {
    qint64 lines = 0;
    qint64 whole = 0;
    double real = 0;
    qint64 reals = 0; // lines with a real quantity
    QString latest;   // the latest text `tarih`
    void add(const QVariantMap& line);
};

// The summary document of a key: `count` is whole when no line has a real
// quantity, `sonTarih` the latest date (absent when no line has one).
QVariantMap summaryDocument(const QString& uid, const QString& evrak, const QString& islem, const QString& kaydeden,
                            qint64 whole, double real, qint64 reals, const QString& latest);

// The hook that keeps the summaries; its side table is versioned under the
// `meta` key "summaries".
std::shared_ptr<CommitHook> makeHook();

struct RebuildCounts {
    qint64 scanned = 0;   // lines read
    qint64 summaries = 0; // summaries written
};
// Drops the company's summaries and builds them again from its lines, in one
// write transaction of the store (rules off). The store must carry the hook.
RebuildCounts rebuild(DocumentStore& store, const QString& companyId);

} // namespace cloud::summaries
