/*
 * Wraps libsodium to hash and check passwords and to make random texts and token digests. Each
 * public function first makes sure the library is initialised, so callers need no set-up call.
 */
#include "password_hash.h"

#include <QByteArray>
#include <sodium.h>

namespace cloud {

namespace {
void ensureSodium()
{
    // A function-local static is initialised once, even when several threads arrive together.
    static const bool ready = sodium_init() >= 0;
    if (!ready) qFatal("libsodium cannot be initialised");
}
} // namespace

QString hashPassword(const QString& password, HashCost cost)
{
    ensureSodium();
    const QByteArray utf8 = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    const bool interactive = cost == HashCost::Interactive;
    // The string carries a fresh random salt and the cost limits, so equal passwords give
    // different hashes and must be checked with verifyPassword().
    const int rc = crypto_pwhash_str(out, utf8.constData(), quint64(utf8.size()),
                                     interactive ? crypto_pwhash_OPSLIMIT_INTERACTIVE : crypto_pwhash_OPSLIMIT_MIN,
                                     interactive ? crypto_pwhash_MEMLIMIT_INTERACTIVE : crypto_pwhash_MEMLIMIT_MIN);
    if (rc != 0) return {};
    return QString::fromLatin1(out);
}

bool verifyPassword(const QString& encodedHash, const QString& password)
{
    ensureSodium();
    const QByteArray hash = encodedHash.toLatin1();
    if (hash.isEmpty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
    const QByteArray utf8 = password.toUtf8();
    return crypto_pwhash_str_verify(hash.constData(), utf8.constData(), quint64(utf8.size())) == 0;
}

QString randomAlphanumeric(int length)
{
    ensureSodium();
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString out;
    out.reserve(length);
    // The minus one leaves out the terminating null: indexes run from 0 to 61.
    for (int i = 0; i < length; ++i) out.append(QLatin1Char(alphabet[randombytes_uniform(sizeof alphabet - 1)]));
    return out;
}

QString randomToken()
{
    ensureSodium();
    // 32 bytes make 43 Base64 characters once the padding is dropped.
    QByteArray raw(32, Qt::Uninitialized);
    randombytes_buf(raw.data(), size_t(raw.size()));
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString tokenDigest(const QString& token)
{
    ensureSodium();
    const QByteArray in = token.toUtf8();
    unsigned char digest[32];
    // No key is used, so a token gives the same 64 hex digits each time.
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(in.constData()),
                       quint64(in.size()), nullptr, 0);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), sizeof digest).toHex());
}

} // namespace cloud
