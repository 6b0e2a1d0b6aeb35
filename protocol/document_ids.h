#pragma once
// Automatic document ids, made alike by the app's client and by the store:
// twenty letters and digits, the first eight the millisecond of making (base
// 62, in the byte order the store sorts text by) and twelve drawn from the
// system's random source. Ids made in a later millisecond of one clock sort
// after those made before, so that new documents and their index entries land
// beside the last ones in the local store instead of on random pages of a
// large file (only speed rests on it); the random part (71 bits) keeps them
// unique and unguessable. The hosted database takes them too: its writes to
// neighbouring keys come at the rate of the commits, as those to the time
// fields every line and log entry is indexed by already do.

#include <QDateTime>
#include <QRandomGenerator>
#include <QString>
#include <array>

namespace document_ids {

inline constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
inline constexpr int kLength = 20;
inline constexpr int kTimeLength = 8; // 62^8 ms: beyond the year 8000

inline QString newId(qint64 msSinceEpoch = QDateTime::currentMSecsSinceEpoch())
{
    QString id(kLength, QLatin1Char('0'));
    auto ms = quint64(qMax<qint64>(msSinceEpoch, 0));
    for (int i = kTimeLength - 1; i >= 0; --i) {
        id[i] = QLatin1Char(kAlphabet[ms % 62]);
        ms /= 62;
    }
    std::array<quint32, kLength - kTimeLength> draws;
    QRandomGenerator::system()->fillRange(draws.data(), qsizetype(draws.size()));
    for (int i = kTimeLength; i < kLength; ++i)
        id[i] = QLatin1Char(kAlphabet[(quint64(draws[size_t(i - kTimeLength)]) * 62) >> 32]);
    return id;
}

} // namespace document_ids
