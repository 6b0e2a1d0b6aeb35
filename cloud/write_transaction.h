#pragma once
// One write transaction of the document store, on the writer connection:
// the documents as they stand in it, the index kept in step with every put,
// and the net change of each document made so far (what the commit hooks and
// then the listeners are told). Every document it changes takes the
// transaction's commit time as its update time; a put that leaves a
// document's stored bytes as they were changes nothing, its update time
// included.

#include <QHash>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <optional>

#include "commit_hook.h"
#include "document_types.h"

namespace cloud {

namespace index {
class NameCache;
}

class WriteTransaction : public WriteContext {
public:
    // The connection must be inside its transaction for as long as this lives.
    WriteTransaction(sql::Connection& db, index::NameCache& names, Timestamp commitTime);

    const Timestamp& commitTime() const override { return commitTime_; }

    sql::Connection& db() override { return db_; }
    std::optional<QVariantMap> read(const QString& collection, const QString& id) override;
    void put(const QString& collection, const QString& id, const std::optional<QVariantMap>& after) override;
    QList<Document> query(const Query& q) override;

    // The document as it stands in the transaction, with its update time.
    Document document(const QString& collection, const QString& id);

    const QList<ChangeRecord>& changes() const { return changes_; }
    QList<ChangeRecord> takeChanges() { return std::move(changes_); }

private:
    struct Current {
        std::optional<QVariantMap> data;
        QByteArray bytes;
        qint64 updatedUs = 0;
    };
    const Current& current(const QString& collection, const QString& id);

    sql::Connection& db_;
    index::NameCache& names_;
    const Timestamp commitTime_;
    QHash<QString, Current> current_; // by path, as read or written here
    QList<ChangeRecord> changes_;
    QHash<QString, int> changeAt_; // path -> place in changes_
};

} // namespace cloud
