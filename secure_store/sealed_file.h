#pragma once
// A map of texts kept in one file, sealed with libsodium's secretbox: "KVES1"
// + nonce + secretbox of the JSON object of all entries. The file is replaced
// whole through a temporary file and a rename, readable only by the user, so
// a crash leaves either the old or the new map. One SealedFile per file; its
// calls are serialised, so any thread may use it.

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QString>
#include <optional>

namespace secure_store {

inline constexpr int kKeyBytes = 32;

// Empty on a wrong key size.
QByteArray seal(const QMap<QString, QString>& entries, const QByteArray& key);
// nullopt on a wrong key or damaged data.
std::optional<QMap<QString, QString>> open(const QByteArray& sealed, const QByteArray& key);

// Writes bytes through a temporary file and a rename, readable only by the
// user; false with the reason in *error.
bool writePrivateAtomically(const QString& path, const QByteArray& bytes, QString* error);

// Whether libsodium is ready (initialised on the first ask).
bool sodiumReady();

class SealedFile {
public:
    explicit SealedFile(QString path) : path_(std::move(path)) {}

    const QString& path() const { return path_; }
    void setKey(const QByteArray& key);
    bool hasKey() const;

    // Reads the map once (later calls give what is in memory). A file that
    // cannot be opened with this key is moved aside rather than overwritten,
    // so that nothing is destroyed by a key that went missing; where it went
    // is told once by takeMovedAside(). nullopt with the reason in *error
    // when the file cannot be read.
    std::optional<QMap<QString, QString>> load(QString* error);
    QString takeMovedAside();
    // Replaces the whole map.
    bool save(const QMap<QString, QString>& entries, QString* error);

private:
    bool loadLocked(QString* error);

    const QString path_;
    mutable QMutex mutex_;
    QByteArray key_;
    bool loaded_ = false;
    QMap<QString, QString> entries_;
    QString movedAside_;
};

} // namespace secure_store
