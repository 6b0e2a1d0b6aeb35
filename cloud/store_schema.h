#pragma once
// The layout of a store file and how an older file is brought up to date.
//
// Each owner of tables in the file (the document store itself, and each
// commit hook with side tables) keeps one version number in the `meta`
// table under its own key, and an ordered list of steps: step n brings its
// tables from version n-1 to n. Opening reads the version, runs the later
// steps in order and records the last one, all in one write transaction, so
// an upgrade happens completely or not at all. A file of a newer version than
// the steps know is refused, never rewritten; so is a database that holds
// tables but no `meta` (not a store of ours).

#include <QList>
#include <QString>

namespace cloud::sql {
class Connection;
}

namespace cloud::schema {

struct Step {
    int version; // the version the step brings the tables to
    void (*apply)(sql::Connection& db);
};

// Refuses a database that holds tables but no `meta` (StoreError
// "unavailable"; the caller names the file); reading it also refuses a file
// that is no database. Runs before anything is written to the file, its
// journal mode included.
void checkIsStore(sql::Connection& db);

// The version recorded under the key (0: none yet).
int version(sql::Connection& db, const char* key);

// Brings the key's tables to the last step's version. Throws StoreError
// "unavailable" when the file is newer or not a store.
void upgrade(sql::Connection& db, const char* key, const QList<Step>& steps);

// The document store's tables: `collections` and `fields` (names as small
// ids, and whether a field is indexed), `docs` (one row per document, with
// its update time) and `idx` (the field index).
inline constexpr const char* kStoreKey = "schema";
inline constexpr int kStoreVersion = 4;
void upgradeStore(sql::Connection& db);

} // namespace cloud::schema
