#pragma once
// The queries over a company's documents, lines and products that the
// catalogue screens read. One for the process, on the default cloud
// database; it holds nothing but the database handle.

#include "core/cloud_database.h"

class DocumentRepository {
public:
    static DocumentRepository& instance();

    explicit DocumentRepository(CloudDatabase db = CloudDatabase::instance()) : db_(std::move(db)) {}

    // The company's products (`urunler` whose uid is the company), live: the
    // whole list first, then each change.
    [[nodiscard]] ListenerRegistration watchProducts(const QString& companyId, QuerySnapshotCallback onSnapshot,
                                                     SnapshotErrorCallback onError) const;

private:
    CloudDatabase db_;
};
