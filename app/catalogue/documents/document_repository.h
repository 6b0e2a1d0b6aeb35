#pragma once
// The queries over a company's documents, lines and products that the
// catalogue screens read.

#include "core/cloud_database.h"

class DocumentRepository {
public:
    explicit DocumentRepository(CloudDatabase db = CloudDatabase::instance()) : db_(std::move(db)) {}

    // The live query of `urunler` whose uid is the company.
    Query watchProducts(const QString& companyId) const;

private:
    CloudDatabase db_;
};
