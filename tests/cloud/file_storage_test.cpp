// File storage of the embedded cloud: paths, uploads and file:// download URLs.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include "cloud/file_storage.h"

using cloud::FileStorage;

namespace {

QByteArray readUrl(const QString& url)
{
    const QUrl u(url);
    if (!u.isLocalFile()) return {};
    QFile f(u.toLocalFile());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(FileStorage, ValidatesPaths)
{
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
    QTemporaryDir dir;
    FileStorage storage(dir.path() + "/files");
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
    EXPECT_EQ(readUrl(*storage.downloadUrl(path)), "v2");
    EXPECT_EQ(storage.metadata(path)->contentType, "application/octet-stream");
}

TEST(FileStorage, RefusesBadPathsAndMissingObjectsWithoutTouchingAnything)
{
    QTemporaryDir dir;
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
    local.close();

    const auto stored = storage.putFile("iade_fotolari/c/1.jpg", local.fileName(), {});
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->contentType, "image/jpeg");
    EXPECT_EQ(readUrl(*storage.downloadUrl("iade_fotolari/c/1.jpg")), "jpeg bytes");

    QString code;
    EXPECT_FALSE(storage.putFile("iade_fotolari/c/2.jpg", dir.path() + "/missing.jpg", {}, &code).has_value());
    EXPECT_EQ(code, FileStorage::kInvalidArgument);
    EXPECT_FALSE(storage.putFile("iade_fotolari/c/3.jpg", dir.path(), {}, &code).has_value()); // a folder
    EXPECT_EQ(code, FileStorage::kInvalidArgument);
}

} // namespace
