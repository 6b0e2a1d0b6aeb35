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
//
// A rebuild recounts one company in steps, each its own write transaction
// of at most kRebuildChunk lines, so that scans commit between them. It
// counts the lines into a shadow of the side table, walking them in id
// order, then replaces the company's summaries one by one with the shadow's.
// Meanwhile the hook keeps the shadow for every change the rebuild has
// already passed (a line at or before the walk's cursor; a summary not yet
// replaced), so a line written during the rebuild counts exactly once. Its
// progress is kept in the file: a rebuild cut short (a crash) goes on from
// where it stopped when asked again.

#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>

namespace cloud {
class CommitHook;
class DocumentStore;
} // namespace cloud

namespace cloud::summaries {

inline const QString kLines = QStringLiteral("islemler");
inline const QString kSummaries = QStringLiteral("evraklar");

// Text form of a key field: texts as they are, missing or null as "",
// numbers and booleans in their plain text form.
QString keyText(const QVariantMap& line, const QString& field);
QString summaryId(const QString& uid, const QString& evrak, const QString& islem, const QString& kaydeden);
QString summaryIdOfLine(const QVariantMap& line);

// The hook that keeps the summaries; its side tables are versioned under the
// `meta` key "summaries".
std::shared_ptr<CommitHook> makeHook();
inline constexpr int kSchemaVersion = 2;

inline constexpr qint64 kRebuildChunk = 2000;

struct RebuildCounts {
    qint64 scanned = 0;   // lines read
    qint64 summaries = 0; // summaries there are afterwards
};
// Builds the company's summaries again from its lines (rules off), going on
// with an unfinished rebuild of the company when there is one. The store
// must carry the hook.
RebuildCounts rebuild(DocumentStore& store, const QString& companyId, qint64 chunk = kRebuildChunk);
// One step of it (one write transaction); the counts once it is done.
std::optional<RebuildCounts> rebuildStep(DocumentStore& store, const QString& companyId, qint64 chunk = kRebuildChunk);

} // namespace cloud::summaries
