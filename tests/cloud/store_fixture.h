#pragma once
// A document store in a temporary folder, and small helpers for its tests.

#include <QByteArray>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sqlite3.h>

#include "cloud/document_store.h"

namespace store_testing {

inline const cloud::Actor kServer = cloud::Actor::server();

class StoreTest : public ::testing::Test {
protected:
    StoreTest()
    {
        EXPECT_TRUE(dir_.isValid());
        reopen();
    }

    void reopen()
    {
        store_.reset();
        QString error;
        store_ = cloud::DocumentStore::open(dir_.filePath(QStringLiteral("store.db")), &error);
        ASSERT_TRUE(store_) << error.toStdString();
    }

    cloud::DocumentStore& store() { return *store_; }
    QString file() const { return dir_.filePath(QStringLiteral("store.db")); }

    // Runs SQL on the store's file while the store is closed (to damage or
    // age it), then opens the store again.
    void editClosed(const QByteArray& sql)
    {
        store_.reset();
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file().toUtf8().constData(), &db), SQLITE_OK);
        const int rc = sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK);
        reopen();
    }

    QVariantMap data(const QString& path) { return store_->get(path, kServer).data; }
    bool exists(const QString& path) { return store_->get(path, kServer).exists; }

    QStringList ids(const cloud::Query& q, const cloud::Actor& actor = kServer)
    {
        QStringList out;
        for (const cloud::Document& d : store_->query(q, actor)) out.append(d.id);
        return out;
    }

    QTemporaryDir dir_;
    std::unique_ptr<cloud::DocumentStore> store_;
};

// The code of the StoreError fn throws, or "" when it throws none.
inline QString errorCode(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const cloud::StoreError& e) {
        return e.code();
    }
    return QString();
}

// Test literals use int; the store keeps every integer as qint64.
inline QVariant widened(const QVariant& v)
{
    if (v.typeId() == QMetaType::Int) return QVariant(qint64(v.toInt()));
    if (v.typeId() == QMetaType::QVariantMap) {
        QVariantMap m = v.toMap();
        for (auto it = m.begin(); it != m.end(); ++it) it.value() = widened(it.value());
        return m;
    }
    if (v.typeId() == QMetaType::QVariantList) {
        QVariantList l = v.toList();
        for (QVariant& x : l) x = widened(x);
        return l;
    }
    return v;
}

inline cloud::Query collection(const QString& name)
{
    cloud::Query q;
    q.collection = name;
    return q;
}

inline cloud::Query where(cloud::Query q, const QString& field, cloud::FilterOp op, const QVariant& v)
{
    q.filters.append(cloud::Filter{field, op, v});
    return q;
}

inline cloud::Query orderBy(cloud::Query q, const QString& field, bool descending = false)
{
    q.orderBy.append(cloud::Order{field, descending});
    return q;
}

inline cloud::Query limit(cloud::Query q, qint64 n)
{
    q.limit = n;
    return q;
}

} // namespace store_testing

// Readable failure messages; file-local so that other tests may have their own.
static inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
static inline void PrintTo(const QStringList& s, std::ostream* os)
{
    *os << '[' << s.join(QStringLiteral(", ")).toStdString() << ']';
}
