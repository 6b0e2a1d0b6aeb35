#pragma once
// The file storage channel, shared by the storage plug-in and the app's client.
//
// "putData" {"app", "path", "data" (bytes), "contentType"} -> metadata
// "putFile" {"app", "path", "file" (local path), "contentType"} -> metadata
// "getDownloadURL" {"app", "path"} -> text (a file:// URL)
// metadata: {"path", "contentType", "size"}; the content type given is kept
// with the object ("application/octet-stream" when none; putFile guesses it
// from the file name). Calls need a signed-in account ("unauthenticated").
// Writes go only under "iade_fotolari/<the caller's company>/" by its active
// members; reads stay within the caller's company (the platform owner reads
// everything); otherwise "permission-denied". An object holds at most
// 50 MiB; a larger one is refused with "invalid-argument" without reading
// further. Other errors: "invalid-argument" (malformed call or path),
// "object-not-found", "no-app", "unknown".

#include <QString>

#include "error_codes.h"

namespace cloud_storage_protocol {

inline const QString kChannel = QStringLiteral("korvane/cloud_storage");
inline const QString kPlugin = QStringLiteral("firebase_storage");

inline const QString kPutData = QStringLiteral("putData");
inline const QString kPutFile = QStringLiteral("putFile");
inline const QString kGetDownloadUrl = QStringLiteral("getDownloadURL");

inline const QString kApp = QStringLiteral("app");
inline const QString kPath = QStringLiteral("path");
inline const QString kData = QStringLiteral("data");
inline const QString kFile = QStringLiteral("file");
inline const QString kContentType = QStringLiteral("contentType");
inline const QString kSize = QStringLiteral("size");

using error_codes::kInvalidArgument;
using error_codes::kNoApp;
using error_codes::kPermissionDenied;
using error_codes::kUnauthenticated;
using error_codes::kUnknown;

} // namespace cloud_storage_protocol
