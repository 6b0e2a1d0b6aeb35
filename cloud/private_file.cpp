/*
 * Writes the bytes to a .part file beside the target, then renames it over the target; a failed
 * write or rename removes the .part file.
 */
#include "private_file.h"

#include <QFile>
#include <cstdio>

namespace cloud {

bool writePrivateFile(const QString& path, const QByteArray& bytes)
{
    const QString temp = path + QStringLiteral(".part");
    // NewOnly refuses an existing file, so a leftover .part must go first.
    QFile::remove(temp);
    QFile f(temp);
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    if (f.write(bytes) != bytes.size() || !f.flush()) {
        f.close();
        QFile::remove(temp);
        return false;
    }
    f.close();
    if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(temp);
        return false;
    }
    return true;
}

} // namespace cloud
