/*
 * Keeps a map of texts in one encrypted file and a copy of it in memory. Saving turns the map into
 * JSON, encrypts it with libsodium's secretbox under the key and replaces the file in one step;
 * loading runs the same path backwards, once, and then answers from memory. The key must be set
 * before the first load, since a file that does not open under the current key is renamed away and
 * the store starts empty. One mutex guards the key, the cached entries and the loaded flag.
 */
#include "sealed_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <sodium.h>

namespace secure_store {

namespace {

constexpr char kMagic[] = "KVES1";
constexpr int kMagicBytes = 5;

QFileDevice::Permissions ownerOnly() { return QFileDevice::ReadOwner | QFileDevice::WriteOwner; }

// One text as a JSON string, UTF-8.
void appendJsonText(QByteArray& out, const QString& text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    out.append('"');
    const char* run = utf8.constData();
    const char* const end = run + utf8.size();
    for (const char* p = run; p != end; ++p) {
        // The cast keeps UTF-8 bytes from 0x80 up positive; as signed chars they would pass for
        // control characters and be escaped.
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // Copies the plain stretch before this character in one go; the next stretch starts just
        // after it.
        out.append(run, p - run);
        run = p + 1;
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default:
            out.append("\\u00");
            out.append(kHex[c >> 4]);
            out.append(kHex[c & 15]);
        }
    }
    out.append(run, end - run);
    out.append('"');
}

} // namespace

bool sodiumReady()
{
    // Runs once, on the first call; sodium_init answers 1 when the library was already
    // initialised, which counts as ready, and a failure is remembered too.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Returns an empty array only on failure: even an empty map seals to 47 bytes, 5 of magic, 24 of
// nonce, 16 of MAC and 2 for "{}".
QByteArray seal(const QMap<QString, QString>& entries, const QByteArray& key)
{
    if (!sodiumReady() || key.size() != crypto_secretbox_KEYBYTES) return {};
    // The JSON object of texts is written here rather than by QJsonDocument:
    // the map holds the offline queue, megabytes at times, and the JSON
    // types' detour costs many times the encryption.
    qsizetype estimate = 2;
    // The 8 covers four quotes, a colon and a comma with a little to spare. Sizes count UTF-16
    // units, so this is only a guess, and the array still grows when escapes or non-ASCII text
    // need more.
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) estimate += it.key().size() + it.value().size() + 8;
    QByteArray plain;
    plain.reserve(estimate + estimate / 8);
    plain.append('{');
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (it != entries.cbegin()) plain.append(',');
        appendJsonText(plain, it.key());
        plain.append(':');
        appendJsonText(plain, it.value());
    }
    plain.append('}');

    QByteArray out(kMagicBytes + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    memcpy(out.data(), kMagic, kMagicBytes);
    auto* nonce = reinterpret_cast<unsigned char*>(out.data() + kMagicBytes);
    // A fresh random nonce for each call, stored in the clear because opening needs it; one key
    // must not meet the same nonce twice.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.constData()), quint64(plain.size()), nonce,
                          reinterpret_cast<const unsigned char*>(key.constData()));
    sodium_memzero(plain.data(), size_t(plain.size()));
    return out;
}

std::optional<QMap<QString, QString>> open(const QByteArray& sealed, const QByteArray& key)
{
    if (!sodiumReady() || key.size() != crypto_secretbox_KEYBYTES) return std::nullopt;
    const qsizetype header = kMagicBytes + crypto_secretbox_NONCEBYTES;
    // The length check must come first: it keeps the plain size computed below from going
    // negative.
    if (sealed.size() < header + qsizetype(crypto_secretbox_MACBYTES) || !sealed.startsWith(kMagic))
        return std::nullopt;
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.constData() + kMagicBytes);
    // Still counts the MAC, which precedes the encrypted text: 47 sealed bytes leave 18 here and 2
    // of plain text.
    const qsizetype cipherSize = sealed.size() - header;
    QByteArray plain(cipherSize - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                   reinterpret_cast<const unsigned char*>(sealed.constData() + header),
                                   quint64(cipherSize), nonce, reinterpret_cast<const unsigned char*>(key.constData()))
        != 0)
        return std::nullopt;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(plain, &parseError);
    sodium_memzero(plain.data(), size_t(plain.size()));
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    QMap<QString, QString> entries;
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // One value that is not a text rejects the whole map, so a caller never gets part of it.
        if (!it.value().isString()) return std::nullopt;
        entries.insert(it.key(), it.value().toString());
    }
    return entries;
}

// Writes to a temporary file that commit renames over the path, so a failure before that leaves
// the old content in place. The error pointer is written on failure only and must then be valid.
bool writePrivateAtomically(const QString& path, const QByteArray& bytes, QString* error)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) {
        *error = QStringLiteral("cannot create the folder %1").arg(info.absolutePath());
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    // Narrowed before the first byte is written, so the content is not readable by others while it
    // is still in the temporary file.
    file.setPermissions(ownerOnly());
    if (file.write(bytes) != bytes.size()) {
        *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    QFile::setPermissions(path, ownerOnly());
    return true;
}

void SealedFile::setKey(const QByteArray& key)
{
    QMutexLocker lock(&mutex_);
    key_ = key;
}

bool SealedFile::hasKey() const
{
    QMutexLocker lock(&mutex_);
    return !key_.isEmpty();
}

// The caller must hold the mutex. A missing file counts as an empty store, while a read or rename
// failure leaves the loaded flag unset, so the next call tries again.
bool SealedFile::loadLocked(QString* error)
{
    if (loaded_) return true;
    QFile file(path_);
    if (!file.exists()) {
        loaded_ = true;
        return true;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    const QByteArray sealed = file.readAll();
    file.close();
    if (auto opened = open(sealed, key_)) {
        entries_ = std::move(*opened);
    } else {
        const QString aside = path_ + QStringLiteral(".unreadable-")
                              + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
        // Renaming keeps the unreadable bytes, which the next save would otherwise replace.
        // QFile::rename does not overwrite, so an existing file of that name makes the load fail.
        if (!QFile::rename(path_, aside)) {
            *error = QStringLiteral("the store cannot be opened and cannot be moved aside");
            return false;
        }
        movedAside_ = aside;
        entries_.clear();
    }
    loaded_ = true;
    return true;
}

std::optional<QMap<QString, QString>> SealedFile::load(QString* error)
{
    QMutexLocker lock(&mutex_);
    if (!loadLocked(error)) return std::nullopt;
    return entries_;
}

QString SealedFile::takeMovedAside()
{
    QMutexLocker lock(&mutex_);
    // Hands the path out once; later calls get an empty text until another file is moved aside.
    return std::exchange(movedAside_, QString());
}

// Replaces the whole stored map without merging, so entries left out are gone. The cache changes
// only after the write succeeded and thus keeps its former content on failure.
bool SealedFile::save(const QMap<QString, QString>& entries, QString* error)
{
    QMutexLocker lock(&mutex_);
    const QByteArray sealed = seal(entries, key_);
    if (sealed.isEmpty()) {
        *error = QStringLiteral("no key to seal the store with");
        return false;
    }
    if (!writePrivateAtomically(path_, sealed, error)) return false;
    entries_ = entries;
    loaded_ = true;
    return true;
}

} // namespace secure_store
