// File storage of the embedded cloud: paths, uploads and file:// download URLs.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include "cloud/file_storage.h"

using cloud::FileStorage;

namespace {

// Gives the bytes behind a download URL, read straight from disk without going through the
// storage. A URL that is not a local file and a file that will not open both give an empty array,
// so comparing with non-empty content catches either failure.
QByteArray readUrl(const QString& url)
{
    // QUrl undoes the percent-encoding, so a path with a space or '#' only reads back when the
    // storage encoded it properly.
    const QUrl u(url);
    if (!u.isLocalFile()) return {};
    QFile f(u.toLocalFile());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(FileStorage, ValidatesPaths)
{
    // Dots count only as a whole segment: "a..b/c" is a plain name, while "a/.." is refused even
    // though it would not leave the root. Empty segments are refused too, whether in the middle
    // ("a//b") or at the end ("a/"). The two long names pin the limit: 1024 characters pass, 1025
    // do not.
    const std::vector<std::pair<QString, bool>> cases = {
        {"iade_fotolari/company1/1700000000000.jpg", true},
        {"a", true},
        {"a/b c/ürün #1.png", true},
        {"a..b/c", true},
        {"", false},
        {"/etc/passwd", false},
        {"../escape.jpg", false},
        {"a/../../escape.jpg", false},
        {"a/..", false},
        {"a/./b", false},
        {"a//b", false},
        {"a/", false},
        {"a\\..\\b", false},
        {QString("a\nb"), false},
        {QString(1025, 'x'), false},
        {QString(1024, 'x'), true},
    };
    for (const auto& [path, valid] : cases)
        EXPECT_EQ(FileStorage::isValidPath(path), valid) << path.left(40).toStdString();
}

TEST(FileStorage, StoresBytesAndGivesAFileUrlToThem)
{
    // Declared before the storage, so the folder is removed only after the storage is gone.
    QTemporaryDir dir;
    FileStorage storage(dir.path() + "/files");
    // The explicit length of 24 covers 4 signature bytes, 19 characters of text and the literal's
    // closing zero, so a zero byte has to survive the round trip as well.
    const QByteArray jpeg("\xFF\xD8\xFF\xE0 not really a photo", 24);
    const QString path = "iade_fotolari/company 1/1700000000000.jpg";
    const auto stored = storage.putData(path, jpeg, "image/jpeg");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->size, jpeg.size());

    const auto url = storage.downloadUrl(path);
    ASSERT_TRUE(url.has_value());
    EXPECT_TRUE(url->startsWith("file://")) << url->toStdString();
    EXPECT_EQ(readUrl(*url), jpeg);
    EXPECT_EQ(storage.metadata(path)->contentType, "image/jpeg");

    // A second upload to the same path replaces the object.
    ASSERT_TRUE(storage.putData(path, "v2", {}).has_value());
    // The new object brings its own type: the empty one given here becomes the general binary
    // type, and "image/jpeg" of the first upload is not carried over.
    EXPECT_EQ(readUrl(*storage.downloadUrl(path)), "v2");
    EXPECT_EQ(storage.metadata(path)->contentType, "application/octet-stream");
}

TEST(FileStorage, RefusesBadPathsAndMissingObjectsWithoutTouchingAnything)
{
    QTemporaryDir dir;
    // The root lies two folders down, so "../../escape.txt" and "a/../../../escape.txt" would both
    // land on escape.txt directly in the temporary folder, where the checks after the loop look
    // for it.
    FileStorage storage(dir.path() + "/cloud/files");
    for (const QString path : {"../../escape.txt", "/tmp/escape.txt", "a/../../../escape.txt", ""}) {
        QString code, message;
        EXPECT_FALSE(storage.putData(path, "x", "text/plain", &code, &message).has_value()) << path.toStdString();
        EXPECT_EQ(code, FileStorage::kInvalidArgument);
        EXPECT_FALSE(message.isEmpty());
        EXPECT_FALSE(storage.downloadUrl(path, &code).has_value());
        EXPECT_EQ(code, FileStorage::kInvalidArgument);
    }
    EXPECT_FALSE(QFile::exists(dir.path() + "/escape.txt"));
    EXPECT_FALSE(QFile::exists(dir.path() + "/cloud/escape.txt"));

    // A well-formed path with nothing stored gets a code of its own, apart from that of a
    // malformed path.
    QString code;
    EXPECT_FALSE(storage.downloadUrl("iade_fotolari/none.jpg", &code).has_value());
    EXPECT_EQ(code, FileStorage::kObjectNotFound);
}

TEST(FileStorage, UploadsLocalFilesGuessingTheirType)
{
    QTemporaryDir dir;
    FileStorage storage(dir.path() + "/files");
    QFile local(dir.path() + "/photo.jpg");
    ASSERT_TRUE(local.open(QIODevice::WriteOnly));
    local.write("jpeg bytes");
    // Closing flushes the buffered bytes; putFile opens the file by name and would otherwise find
    // it empty.
    local.close();

    // With an empty type the storage has to find one itself. The content is plain text, so
    // "image/jpeg" can only come from a .jpg name.
    const auto stored = storage.putFile("iade_fotolari/c/1.jpg", local.fileName(), {});
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->contentType, "image/jpeg");
    EXPECT_EQ(readUrl(*storage.downloadUrl("iade_fotolari/c/1.jpg")), "jpeg bytes");

    QString code;
    // A source that cannot be read is the caller's bad argument, not a missing object:
    // kObjectNotFound is about paths in the storage.
    EXPECT_FALSE(storage.putFile("iade_fotolari/c/2.jpg", dir.path() + "/missing.jpg", {}, &code).has_value());
    EXPECT_EQ(code, FileStorage::kInvalidArgument);
    EXPECT_FALSE(storage.putFile("iade_fotolari/c/3.jpg", dir.path(), {}, &code).has_value()); // a folder
    EXPECT_EQ(code, FileStorage::kInvalidArgument);
}

TEST(FileStorage, ObjectsHoldAtMostFiftyMebibytes)
{
    QTemporaryDir dir;
    FileStorage storage(dir.path() + "/files");
    QString code;
    // Exactly at the limit, which is still accepted; adding "y" below makes it one byte too long.
    const QByteArray largest(FileStorage::kMaxObjectBytes, 'x');
    ASSERT_TRUE(storage.putData("iade_fotolari/c/max.bin", largest, "application/octet-stream").has_value());
    EXPECT_FALSE(storage.putData("iade_fotolari/c/big.bin", largest + "y", {}, &code).has_value());
    EXPECT_EQ(code, FileStorage::kInvalidArgument);
    // A file is read no further than one byte past the limit: a sparse file
    // of 4 GiB is refused as fast as any other.
    QFile huge(dir.path() + "/huge.bin");
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    // Resizing sets the length without writing the content. The cast is needed because 4 << 30
    // does not fit in an int.
    ASSERT_TRUE(huge.resize(qint64(4) << 30));
    huge.close();
    EXPECT_FALSE(storage.putFile("iade_fotolari/c/huge.bin", huge.fileName(), {}, &code).has_value());
    EXPECT_EQ(code, FileStorage::kInvalidArgument);
    // A refused upload must leave no object behind, not even a cut-off one.
    EXPECT_FALSE(storage.metadata("iade_fotolari/c/big.bin").has_value());
    EXPECT_FALSE(storage.metadata("iade_fotolari/c/huge.bin").has_value());
}

TEST(FileStorage, ClientsAreCheckedBeforeAnythingIsReadOrWritten)
{
    QTemporaryDir dir;
    FileStorage storage(dir.path() + "/files");
    const cloud::Caller member{"m1", "m@x.test"};
    QString code;
    // Until the cloud sets its rules, clients get nothing.
    EXPECT_FALSE(storage.putData(member, "iade_fotolari/c1/1.jpg", "x", "image/jpeg", &code).has_value());
    EXPECT_EQ(code, FileStorage::kPermissionDenied);

    QList<cloud::StorageRequest> asked;
    // The check notes each request before answering, so the size of asked tells how often the
    // storage consulted it. It allows the folder of c1 and nothing else.
    storage.setAccessCheck([&](const cloud::StorageRequest& r) {
        asked.append(r);
        return r.path.startsWith("iade_fotolari/c1/");
    });
    ASSERT_TRUE(storage.putData(member, "iade_fotolari/c1/1.jpg", "x", "image/jpeg", &code).has_value());
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].write);
    EXPECT_EQ(asked[0].caller.uid, "m1");
    EXPECT_TRUE(storage.downloadUrl(member, "iade_fotolari/c1/1.jpg", &code).has_value());
    EXPECT_FALSE(asked.last().write);

    EXPECT_FALSE(storage.putData(member, "iade_fotolari/c2/1.jpg", "x", {}, &code).has_value());
    EXPECT_EQ(code, FileStorage::kPermissionDenied);
    EXPECT_FALSE(storage.metadata("iade_fotolari/c2/1.jpg").has_value());
    // The overload without a caller does not go through the access check, so it can store where
    // the member may not. This gives the next lines a present object to be refused.
    storage.putData("iade_fotolari/c2/2.jpg", "theirs", {});
    EXPECT_FALSE(storage.downloadUrl(member, "iade_fotolari/c2/2.jpg", &code).has_value());
    EXPECT_EQ(code, FileStorage::kPermissionDenied);
    // A missing object of another company answers the same as a present one.
    EXPECT_FALSE(storage.downloadUrl(member, "iade_fotolari/c2/none.jpg", &code).has_value());
    EXPECT_EQ(code, FileStorage::kPermissionDenied);

    // The paths below lie in c1, which the check would allow, so the refusals come from the caller
    // having no uid. The unchanged count shows that this is decided before the check runs.
    const int before = int(asked.size());
    EXPECT_FALSE(storage.putData(cloud::Caller{}, "iade_fotolari/c1/2.jpg", "x", {}, &code).has_value());
    EXPECT_EQ(code, FileStorage::kUnauthenticated);
    EXPECT_FALSE(storage.downloadUrl(cloud::Caller{}, "iade_fotolari/c1/1.jpg", &code).has_value());
    EXPECT_EQ(code, FileStorage::kUnauthenticated);
    EXPECT_EQ(asked.size(), before) << "nobody signed in is never asked about";
}

} // namespace
