/*
 * Builds the queries on a company's summaries, lines and products, each tied to the company
 * through `uid`. The watch methods hand back a registration and report through the two callbacks,
 * while the fetch methods are coroutines that read once. Optional arguments narrow a query step by
 * step before it is opened or awaited.
 */
#include "document_repository.h"

#include "session/collections.h"

// Built at the first call, so the default database handle is not asked for before someone needs
// it.
DocumentRepository& DocumentRepository::instance()
{
    static DocumentRepository repository;
    return repository;
}

ListenerRegistration DocumentRepository::watchDocuments(const QString& companyId,
                                                        const std::optional<QString>& staffEmail, int limit,
                                                        QuerySnapshotCallback onSnapshot,
                                                        SnapshotErrorCallback onError) const
{
    Query q = db_.collection(collections::kSummaries).where(QStringLiteral("uid"), QStringLiteral("=="), companyId);
    // Without an address the summaries of all recorders come; a limit of 0 or less leaves the
    // query unlimited.
    if (staffEmail) q = q.where(QStringLiteral("kaydeden"), QStringLiteral("=="), *staffEmail);
    q = q.orderBy(QStringLiteral("sonTarih"), true);
    if (limit > 0) q = q.limit(limit);
    return q.snapshots(std::move(onSnapshot), std::move(onError));
}

QCoro::Task<QuerySnapshot> DocumentRepository::fetchDocumentLines(QString companyId, std::optional<QString> document,
                                                                  std::optional<QString> typeKey) const
{
    Query q = db_.collection(collections::kLines).where(QStringLiteral("uid"), QStringLiteral("=="), companyId);
    if (document) q = q.where(QStringLiteral("evrak"), QStringLiteral("=="), *document);
    // An empty type means no type filter, but an empty document is still compared, as only a
    // missing one drops that filter.
    if (typeKey && !typeKey->isEmpty()) q = q.where(QStringLiteral("islem"), QStringLiteral("=="), *typeKey);
    co_return co_await q.orderBy(QStringLiteral("tarih"), true).limit(kDetailLineLimit).get();
}

// No order is asked for, so a caller that needs one must sort the lines.
QCoro::Task<QuerySnapshot> DocumentRepository::fetchAllDocumentLines(QString companyId, QString document) const
{
    co_return co_await db_.collection(collections::kLines)
        .where(QStringLiteral("uid"), QStringLiteral("=="), companyId)
        .where(QStringLiteral("evrak"), QStringLiteral("=="), document)
        .get();
}

ListenerRegistration DocumentRepository::watchProducts(const QString& companyId, QuerySnapshotCallback onSnapshot,
                                                       SnapshotErrorCallback onError) const
{
    return db_.collection(collections::kProducts)
        .where(QStringLiteral("uid"), QStringLiteral("=="), companyId)
        .snapshots(std::move(onSnapshot), std::move(onError));
}
