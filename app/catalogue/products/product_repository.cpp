/*
 * Reads and writes one company's products in the cloud database, with the company id in the uid
 * field. Adding, updating and deleting return nothing on success, or a translated message when the
 * request is refused before anything is sent. Cloud failures are not caught here and reach the
 * awaiting caller as exceptions. Duplicate codes are judged by the set of loaded codes the caller
 * passes in.
 */
#include "product_repository.h"

#include "core/translations.h"
#include "session/activity_log_entry.h"
#include "session/collections.h"
#include "session/user_record.h"

// " 12 " gives 12, while an empty text, "abc", "1.5" and a number too large for 64 bits all give
// nothing. A caller that treats empty and invalid texts differently has to look at the text
// itself.
std::optional<qint64> parseMinimumText(const QString& text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (!ok) return std::nullopt;
    return value;
}

// Shared by the live list and the export, so both cover the same products. It sets no order; the
// list model sorts for itself.
Query ProductRepository::productsQuery(const QString& companyId) const
{
    return db_.collection(collections::kProducts).where(QStringLiteral("uid"), QStringLiteral("=="), companyId);
}

ListenerRegistration ProductRepository::productsStream(const QString& companyId, QuerySnapshotCallback onSnapshot,
                                                       SnapshotErrorCallback onError) const
{
    return productsQuery(companyId).snapshots(std::move(onSnapshot), std::move(onError));
}

// Only builds the entry, so that addProduct can put it in the same batch as the product.
QVariantMap ProductRepository::productLogEntry(const QString& companyId, const QString& action,
                                               const QString& detail) const
{
    ActivityLogEntry entry;
    entry.islem = action;
    entry.detay = detail;
    entry.kullanici = kMobileUser;
    entry.uid = companyId;
    return activityLogEntryToMap(entry);
}

// The texts are taken by value because the coroutine's frame keeps them across the wait, when a
// reference could already dangle.
QCoro::Task<void> ProductRepository::writeProductLog(QString companyId, QString action, QString detail)
{
    co_await db_.collection(collections::kLogs).doc().set(productLogEntry(companyId, action, detail));
}

QCoro::Task<std::optional<QString>> ProductRepository::addProduct(QString code, QString name, QString category,
                                                                  std::optional<qint64> minStok, QString companyId,
                                                                  ProductCodes loaded)
{
    if (loaded.contains(code)) co_return translate(QStringLiteral("err_already_exists"));
    QVariantMap product{{QStringLiteral("kod"), code},
                        {QStringLiteral("ad"), name},
                        {QStringLiteral("kat"), category},
                        {QStringLiteral("uid"), companyId},
                        {QStringLiteral("stok"), qint64(0)}};
    // Without a minimum the field is left out altogether, not stored as 0.
    if (minStok) product.insert(QStringLiteral("minStok"), *minStok);
    // One batch stores the product and its activity entry together or not at all.
    WriteBatch batch = db_.batch();
    batch.set(db_.collection(collections::kProducts).doc(), product);
    batch.set(db_.collection(collections::kLogs).doc(),
              productLogEntry(companyId, kAddedAction, QStringLiteral("Ürün: ") + name));
    co_await batch.commit();
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> ProductRepository::updateProduct(QString role, QString documentId,
                                                                     QString storedCode, QString code, QString name,
                                                                     QString category, std::optional<qint64> minStok,
                                                                     bool clearMinStok, ProductCodes loaded)
{
    if (!roles::isExactAdmin(role)) co_return translate(QStringLiteral("no_permission"));
    if (code.isEmpty() || name.isEmpty()) co_return translate(QStringLiteral("fill_all"));
    // The product's own code is among the loaded ones, so an unchanged code must not count as a
    // duplicate. Keeping "869" passes; changing it to another product's code is refused.
    if (code != storedCode && loaded.contains(code)) co_return translate(QStringLiteral("err_already_exists"));
    QVariantMap update{{QStringLiteral("kod"), code},
                       {QStringLiteral("ad"), name},
                       {QStringLiteral("kat"), category.isEmpty() ? QStringLiteral("Genel") : category}};
    // Clearing removes the stored minimum and wins over a given value. With neither, the field is
    // not part of the update and the old minimum stays.
    if (clearMinStok)
        update.insert(QStringLiteral("minStok"), FieldValue::deleteField());
    else if (minStok)
        update.insert(QStringLiteral("minStok"), *minStok);
    // Only the listed fields are written, so the product's stock and company remain as they were.
    co_await db_.collection(collections::kProducts).doc(documentId).update(update);
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> ProductRepository::deleteProduct(QString role, QString documentId)
{
    if (!roles::isExactAdmin(role)) co_return translate(QStringLiteral("no_permission"));
    co_await db_.collection(collections::kProducts).doc(documentId).remove();
    co_return std::nullopt;
}
