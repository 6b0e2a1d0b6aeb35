#include "document_repository.h"

Query DocumentRepository::watchProducts(const QString& companyId) const
{
    return db_.collection(QStringLiteral("urunler")).where(QStringLiteral("uid"), QStringLiteral("=="), companyId);
}
