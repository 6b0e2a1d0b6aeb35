#pragma once
// The one place where the cloud's own values and requests meet the document
// database's wire messages (google.firestore.v1): values both ways, writes,
// queries and their cursors, documents, and status codes to the error code
// texts the embedded cloud gives. Internal to the hosted library.

#include <QList>
#include <QString>
#include <QVariant>
#include <google/firestore/v1/document.pb.h>
#include <google/firestore/v1/query.pb.h>
#include <google/firestore/v1/write.pb.h>
#include <grpcpp/support/status.h>

#include "cloud/document_types.h"
#include "cloud/value_types.h"
#include "firestore_types.h"

namespace hosted::convert {

// Resource names: "projects/P/databases/D/documents" + "/collection/id".
class Names {
public:
    explicit Names(QString documentsRoot) : root_(std::move(documentsRoot)) {}
    const QString& root() const { return root_; }
    std::string document(const QString& path) const; // "collection/id"
    // The "collection/id" of a resource name; throws "invalid-argument" for
    // a name outside this database.
    QString path(const std::string& name) const;

private:
    QString root_;
};

// Plain values (no write sentinels). A QVariant that is none of the cloud's
// types throws "invalid-argument".
google::firestore::v1::Value toValue(const QVariant& v, const Names& names);
QVariant fromValue(const google::firestore::v1::Value& v, const Names& names);

QVariantMap fromFields(const google::protobuf::Map<std::string, google::firestore::v1::Value>& fields,
                       const Names& names);
// With its update time.
cloud::Document fromDocument(const google::firestore::v1::Document& doc, const Names& names);
cloud::Timestamp fromTimestamp(const google::protobuf::Timestamp& t);
google::protobuf::Timestamp toTimestamp(const cloud::Timestamp& t);

// A dotted field path with each segment quoted where it is not a plain name.
std::string fieldPath(const QStringList& segments);

// One write as the service takes it; sentinels become field transforms (and
// deletions entries of the update mask). The data must be normalised first.
google::firestore::v1::Write toWrite(const WriteRequest& w, const Names& names);

// The query with its full order spelled out (the order the embedded cloud
// applies: requested fields, inequality fields, then the document name), so
// that a cursor's values line up with it; filters, limit and cursor.
// An aggregation leaves out the final document-name order where no cursor
// needs it (the service refuses sums ordered by name first).
google::firestore::v1::StructuredQuery toStructuredQuery(const cloud::Query& q, const Names& names,
                                                         bool forAggregation = false);

// The error a status stands for, with the embedded cloud's code texts.
QString codeOf(grpc::StatusCode code);
cloud::StoreError errorOf(const grpc::Status& status);

} // namespace hosted::convert
