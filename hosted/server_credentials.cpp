#include "server_credentials.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace hosted {

namespace {

constexpr qint64 kLifetimeSeconds = 3600;
constexpr qint64 kRenewBeforeSeconds = 300;

QByteArray base64Url(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// RS256 of the text with the PEM key; empty on failure.
QByteArray signRs256(const QByteArray& pem, const QByteArray& text)
{
    QByteArray signature;
    BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t length = 0;
    if (key && ctx && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1
        && EVP_DigestSign(ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(text.constData()),
                          size_t(text.size()))
               == 1) {
        signature.resize(qsizetype(length));
        if (EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                           reinterpret_cast<const unsigned char*>(text.constData()), size_t(text.size()))
            == 1)
            signature.resize(qsizetype(length));
        else
            signature.clear();
    }
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    BIO_free(bio);
    return signature;
}

} // namespace

std::shared_ptr<ServerCredentials> ServerCredentials::emulatorOwner()
{
    return std::shared_ptr<ServerCredentials>(new ServerCredentials());
}

std::shared_ptr<ServerCredentials> ServerCredentials::fromFile(const QString& file, QString* error)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("cannot read the credentials %1: %2").arg(file, f.errorString());
        return nullptr;
    }
    return fromJson(f.readAll(), error);
}

std::shared_ptr<ServerCredentials> ServerCredentials::fromJson(const QByteArray& json, QString* error)
{
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    const QString type = o.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("emulator_owner")) return emulatorOwner();
    if (type != QLatin1String("service_account")) {
        if (error)
            *error = QStringLiteral("the credentials are neither a service account's key nor \"emulator_owner\"");
        return nullptr;
    }
    auto c = std::shared_ptr<ServerCredentials>(new ServerCredentials());
    c->clientEmail_ = o.value(QStringLiteral("client_email")).toString();
    c->keyId_ = o.value(QStringLiteral("private_key_id")).toString();
    c->privateKeyPem_ = o.value(QStringLiteral("private_key")).toString().toUtf8();
    if (c->clientEmail_.isEmpty() || c->privateKeyPem_.isEmpty()) {
        if (error) *error = QStringLiteral("the service account's key lacks \"client_email\" or \"private_key\"");
        return nullptr;
    }
    QString why;
    if (c->bearer(kFirestoreAudience, &why).isEmpty()) {
        if (error) *error = why;
        return nullptr;
    }
    return c;
}

QString ServerCredentials::bearer(const QString& audience, QString* error)
{
    if (isEmulatorOwner()) return QStringLiteral("owner");
    QMutexLocker lock(&mutex_);
    const qint64 now = clock_ ? clock_() : QDateTime::currentSecsSinceEpoch();
    const Token cached = tokens_.value(audience);
    if (!cached.text.isEmpty() && cached.expiresAt - now > kRenewBeforeSeconds) return cached.text;

    QJsonObject header{{QStringLiteral("alg"), QStringLiteral("RS256")},
                       {QStringLiteral("typ"), QStringLiteral("JWT")}};
    if (!keyId_.isEmpty()) header.insert(QStringLiteral("kid"), keyId_);
    const QJsonObject claims{{QStringLiteral("iss"), clientEmail_},
                             {QStringLiteral("sub"), clientEmail_},
                             {QStringLiteral("aud"), audience},
                             {QStringLiteral("iat"), double(now)},
                             {QStringLiteral("exp"), double(now + kLifetimeSeconds)}};
    const QByteArray signingInput = base64Url(QJsonDocument(header).toJson(QJsonDocument::Compact)) + '.'
                                    + base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    const QByteArray signature = signRs256(privateKeyPem_, signingInput);
    if (signature.isEmpty()) {
        if (error) *error = QStringLiteral("the service account's private key cannot sign");
        return {};
    }
    const QString token = QString::fromLatin1(signingInput + '.' + base64Url(signature));
    tokens_.insert(audience, Token{token, now + kLifetimeSeconds});
    return token;
}

} // namespace hosted
