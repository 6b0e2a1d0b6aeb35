#include "document_repository.h"

#include "session/collections.h"

DocumentRepository& DocumentRepository::instance()
{
    static DocumentRepository repository;
    return repository;
}

ListenerRegistration DocumentRepository::watchProducts(const QString& companyId, QuerySnapshotCallback onSnapshot,
                                                       SnapshotErrorCallback onError) const
{
    return db_.collection(collections::kProducts)
        .where(QStringLiteral("uid"), QStringLiteral("=="), companyId)
        .snapshots(std::move(onSnapshot), std::move(onError));
}
