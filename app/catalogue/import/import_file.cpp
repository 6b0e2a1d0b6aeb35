#include "import_file.h"

#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::optional<QByteArray> readImportFile(const QString& path, qint64 maxBytes)
{
    // Non-blocking, so that a FIFO without a writer does not hang the open.
    const int fd =
        ::open(QFileInfo(path).absoluteFilePath().toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 || info.st_size > maxBytes) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray bytes;
    bytes.resize(qsizetype(info.st_size));
    qint64 got = 0;
    // A file that grew since the stat is read only up to its stated size.
    while (got < info.st_size) {
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(info.st_size - got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    ::close(fd);
    if (got <= 0) return std::nullopt;
    bytes.truncate(qsizetype(got));
    return bytes;
}

bool isSpreadsheetName(const QString& fileName)
{
    const QString lower = fileName.toLower();
    return lower.endsWith(QLatin1String(".xlsx")) || lower.endsWith(QLatin1String(".xls"));
}
