#pragma once
// Files that hold secrets (session tokens, mail with reset codes).

#include <QByteArray>
#include <QString>

namespace cloud {

// Writes the whole file, readable by the user alone from its creation, and
// moves it into place so that readers never see half a file. False when
// anything failed (the old file then stays as it was).
bool writePrivateFile(const QString& path, const QByteArray& bytes);

} // namespace cloud
