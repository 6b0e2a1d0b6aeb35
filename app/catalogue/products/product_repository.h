#pragma once
// The cloud operations on a company's products (`urunler`) that the
// definitions screen, the import and the labels use. Results come back as
// values (none on success, else the text for the user); cloud failures of
// the writes are thrown as CloudException for the caller to show.

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <functional>
#include <optional>

#include "core/cloud_database.h"
#include "session/records.h"

// The codes of the products loaded, each with the number of products that
// carry it. Copying is cheap (shared until changed).
using ProductCodes = QHash<QString, int>;

struct ProductImportResult {
    int added = 0;
    std::optional<QString> message; // none when the import ran
    bool cancelled = false;
};

class FileChooser;

class ProductRepository {
public:
    static inline const QString kMobileUser = QStringLiteral("Mobile User");
    static inline const QString kAddedAction = QStringLiteral("Tanım Eklendi / Definition Added");
    static inline const QString kBulkAction = QStringLiteral("Toplu Yükleme / Bulk Upload");
    // The writes of one batch before it is committed.
    static constexpr int kImportBatchSize = 450;

    explicit ProductRepository(CloudDatabase db = CloudDatabase::instance()) : db_(std::move(db)) {}

    // The live list of the company's products (`urunler` where uid ==
    // companyId): the whole list first, then each change.
    [[nodiscard]] ListenerRegistration productsStream(const QString& companyId, QuerySnapshotCallback onSnapshot,
                                                      SnapshotErrorCallback onError) const;

    // The product and its log entry in one batch. The code must not be
    // defined yet (exact comparison); texts are stored as given.
    QCoro::Task<std::optional<QString>> addProduct(QString code, QString name, QString category,
                                                   std::optional<qint64> minStok, QString companyId,
                                                   ProductCodes loaded);
    // Only for the role exactly "admin" (else "no_permission", nothing
    // written). Writes kod, ad, kat ("Genel" when empty) and the minimum.
    QCoro::Task<std::optional<QString>> updateProduct(QString role, QString documentId, QString storedCode,
                                                      QString code, QString name, QString category,
                                                      std::optional<qint64> minStok, bool clearMinStok,
                                                      ProductCodes loaded);
    // Only for the role exactly "admin" (else "no_permission", nothing deleted).
    QCoro::Task<std::optional<QString>> deleteProduct(QString role, QString documentId);

    QVariantMap productLogEntry(const QString& companyId, const QString& action, const QString& detail) const;
    QCoro::Task<void> writeProductLog(QString companyId, QString action, QString detail);

    // Bulk import from a file the chooser picks (CSV, text or xlsx); each
    // product whose code is not in loaded is added.
    QCoro::Task<ProductImportResult> importProducts(QString companyId, ProductCodes loaded, FileChooser* chooser);
    // The import template with the company's products; none, "cancelled",
    // or the error text.
    QCoro::Task<std::optional<QString>> exportProductDefinitions(QString companyId, FileChooser* chooser);

    // Tests only: called before each commit of an import (number of the
    // commit, from 1); a throw fails that commit.
    std::function<void(int commit)> beforeImportCommit;

private:
    Query productsQuery(const QString& companyId) const;

    CloudDatabase db_;
};

// A minimum typed by the user: a whole number with optional sign and white
// space around it; anything else (also one beyond 64 bits) is none.
std::optional<qint64> parseMinimumText(const QString& text);
