#pragma once
// The queries over a company's documents, lines and products that the
// catalogue screens read. One for the process, on the default cloud
// database; it holds nothing but the database handle.

#include <optional>

#include "core/cloud_database.h"

class DocumentRepository {
public:
    static constexpr int kDetailLineLimit = 500;

    static DocumentRepository& instance();

    explicit DocumentRepository(CloudDatabase db = CloudDatabase::instance()) : db_(std::move(db)) {}

    const CloudDatabase& database() const { return db_; }

    // The company's document summaries (`evraklar`) [recorded by staffEmail],
    // newest first, at most limit of them when limit > 0; live.
    [[nodiscard]] ListenerRegistration watchDocuments(const QString& companyId,
                                                      const std::optional<QString>& staffEmail, int limit,
                                                      QuerySnapshotCallback onSnapshot,
                                                      SnapshotErrorCallback onError) const;

    // The newest kDetailLineLimit lines of the company [of one document]
    // [of one type, when not empty], whoever recorded them; one read.
    QCoro::Task<QuerySnapshot> fetchDocumentLines(QString companyId, std::optional<QString> document,
                                                  std::optional<QString> typeKey) const;

    // Every line of one document of the company, whatever its type; one read
    // without a limit.
    QCoro::Task<QuerySnapshot> fetchAllDocumentLines(QString companyId, QString document) const;

    // The company's products (`urunler` whose uid is the company), live: the
    // whole list first, then each change.
    [[nodiscard]] ListenerRegistration watchProducts(const QString& companyId, QuerySnapshotCallback onSnapshot,
                                                     SnapshotErrorCallback onError) const;

private:
    CloudDatabase db_;
};
