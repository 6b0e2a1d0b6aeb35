#pragma once
// The hosted file storage over its REST API: objects uploaded whole with the
// signed-in account's ID token and their content type, and the download
// address with the object's download token. Before anything is sent the
// client checks what the embedded storage checks (the path, the size cap)
// and asks the access check it was given (the storage rules as the client
// knows them), so both refuse alike and with the same codes:
// "unauthenticated", "permission-denied", "invalid-argument",
// "object-not-found", "unknown" (the service out of reach included). Calls
// block until answered; any thread may call.

#include <QByteArray>
#include <QString>
#include <functional>

#include "cloud/file_storage.h"
#include "hosted_options.h"

namespace hosted {

struct StorageResult {
    QString code; // empty on success
    QString message;
    cloud::StoredObject object; // uploads
    QString url;                // download address
    bool ok() const { return code.isEmpty(); }
};

class StorageClient {
public:
    static constexpr qint64 kMaxObjectBytes = 50 * 1024 * 1024;

    // Whether the caller may write (or read) a path; asked before each call.
    using AccessCheck = std::function<bool(bool write, const QString& path)>;

    explicit StorageClient(HostedOptions options);

    // idToken empty: nobody is signed in ("unauthenticated").
    StorageResult putData(const QString& idToken, const QString& path, const QByteArray& bytes,
                          const QString& contentType, const AccessCheck& allowed);
    // Reads a local file (refused over the size cap without reading it);
    // without a content type it is guessed from the file name.
    StorageResult putFile(const QString& idToken, const QString& path, const QString& localFile,
                          const QString& contentType, const AccessCheck& allowed);
    StorageResult downloadUrl(const QString& idToken, const QString& path, const AccessCheck& allowed);

    // "https://firebasestorage.googleapis.com/v0/b/<bucket>/o" (or the
    // emulator's).
    QString objectsUrl() const;

private:
    StorageResult check(const QString& idToken, bool write, const QString& path, const AccessCheck& allowed) const;

    HostedOptions options_;
};

} // namespace hosted
