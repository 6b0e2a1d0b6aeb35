#pragma once
// Names repeat in every document of a large result (field names, the
// channel's own keys): a decoded name is shared with the last decode of the
// same bytes on this thread, so that a hundred thousand documents hold one
// copy of each name instead of one each, and decoding allocates nothing for
// it.

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <array>
#include <cstring>

namespace recent_names {

inline QString fromUtf8(const char* p, qsizetype n)
{
    constexpr qsizetype kLongest = 48;
    if (n > kLongest) return QString::fromUtf8(p, n);
    struct Entry {
        QByteArray utf8;
        QString name;
    };
    thread_local std::array<Entry, 256> recent;
    Entry& e = recent[qHash(QByteArrayView(p, n)) & (recent.size() - 1)];
    if (e.utf8.size() != n || std::memcmp(e.utf8.constData(), p, size_t(n)) != 0) {
        e.utf8 = QByteArray(p, n);
        e.name = QString::fromUtf8(p, n);
    }
    return e.name;
}

} // namespace recent_names
