/*
 * Gives the content of the fixture database as plain values: the documents by path, and the
 * summaries that follow from the `islemler` lines among them. Each call builds a new list, so a
 * caller may change what it gets. The summaries are written out rather than computed, so a change
 * to a line's amount, date or grouping fields must be carried over to them by hand.
 */
#pragma once
// The documents of tests/fixtures/cloud/store.db: a store written by an
// earlier version of the cloud (see tests/fixtures/cloud/README.md), which
// later versions must open, upgrade and read back unchanged. The writer
// (tests/helpers/make_store_fixture.cpp) and the test that reads the file
// back share this list.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <utility>

#include "cloud/value_types.h"

namespace store_fixture {

using Entry = std::pair<QString, QVariantMap>; // path, fields

// QVariant has no constructor for the store's own types, so a timestamp goes in through fromValue.
// The nanoseconds are the part below one second: 123456000 stands for 0.123456 s.
inline QVariant stamp(qint64 seconds, qint32 nanoseconds)
{
    return QVariant::fromValue(cloud::Timestamp{seconds, nanoseconds});
}

// Every document the writer puts, in the order it puts them.
inline QList<Entry> documents()
{
    // The C++ type of each number is chosen on purpose: 42 is a qint64, 12.75 a double.
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so a detour through double would
    // show. The byte array states its length because it starts with a zero byte, which would
    // otherwise end it. Order matters too: the schema test takes entry 5, counted from zero, as
    // `islemler/l2`, so new entries belong after that one.
    return {
        {"users/sahip1",
         {{"email", "sahip@ornek.test"},
          {"ad", "Şükrü Öztürk"},
          {"role", "admin"},
          {"companyId", "firma1"},
          {"isActive", true},
          {"createdAt", stamp(1714550400, 123456000)},
          {"lastLoginTime", QVariant()}}},
        {"urunler/p1",
         {{"kod", "8690000000017"},
          {"ad", "Çay bardağı İĞÜŞÖÇ ığüşöç"},
          {"uid", "firma1"},
          {"stok", qint64(42)},
          {"fiyat", 12.75},
          {"etiketler", QVariantList{"cam", "mutfak", qint64(3)}},
          {"olcu", QVariantMap{{"en", 6.5}, {"boy", qint64(9)}, {"birim", "cm"}}},
          {"resim", QByteArray("\x00\x01\xfe\xff", 4)},
          {"aciklama", QVariant()},
          {"eklenme", stamp(1714550401, 0)}}},
        {"urunler/p2",
         {{"kod", "8690000000024"},
          {"ad", "Kaşık"},
          {"uid", "firma1"},
          {"stok", qint64(-3)},
          {"fiyat", 0.1},
          {"buyuk", qint64(9007199254740993)}}},
        {"urunler/p3",
         {{"kod", "8690000000031"},
          {"ad", "Tabak"},
          {"uid", "firma2"},
          {"stok", qint64(0)},
          {"kaynak", QVariant::fromValue(cloud::Reference{"urunler/p1"})}}},
        {"islemler/l1",
         {{"uid", "firma1"},
          {"evrak", "EVR-1"},
          {"islem", "type_purchase"},
          {"kaydeden", "sahip@ornek.test"},
          {"barkod", "8690000000017"},
          {"urun", "Çay bardağı İĞÜŞÖÇ ığüşöç"},
          {"depo", "MERKEZ"},
          {"miktar", qint64(5)},
          {"tarih", "2024-05-01T09:00:00.000"}}},
        {"islemler/l2",
         {{"uid", "firma1"},
          {"evrak", "EVR-1"},
          {"islem", "type_purchase"},
          {"kaydeden", "sahip@ornek.test"},
          {"barkod", "8690000000024"},
          {"urun", "Kaşık"},
          {"depo", "MERKEZ"},
          {"miktar", 2.5},
          {"tarih", "2024-05-01T10:30:00.000"}}},
        {"islemler/l3",
         {{"uid", "firma1"},
          {"evrak", "EVR-2"},
          {"islem", "type_shipment"},
          {"kaydeden", "sahip@ornek.test"},
          {"barkod", "8690000000017"},
          {"urun", "Çay bardağı İĞÜŞÖÇ ığüşöç"},
          {"depo", "MERKEZ"},
          {"miktar", qint64(1)},
          {"tarih", "2024-05-02T08:15:00.000"}}},
        {"islemler/l4",
         {{"uid", "firma2"},
          {"evrak", "EVR-1"},
          {"islem", "type_count"},
          {"kaydeden", "depo@ornek.test"},
          {"barkod", "8690000000031"},
          {"depo", "ŞUBE"},
          {"tarih", "2024-05-03T12:00:00.000"}}},
        {"app_config/version_control",
         {{"minVersion", "2.0.0+1"},
          {"notlar", QVariantList{QVariantMap{{"tr", "Düzeltmeler"}, {"en", "Fixes"}}, QVariantList{}}}}},
    };
}

// The `evraklar` summaries the cloud keeps for those lines: uid, evrak,
// islem, kaydeden, count, sonTarih.
inline QList<QVariantMap> summaries()
{
    // Lines l1 and l2 agree in uid, evrak, islem and kaydeden and share the first summary: 5 + 2.5
    // = 7.5, with the later date, 10:30. Line l4 has no miktar and counts as 1; its EVR-1 is
    // firma2's and stays apart from firma1's. The schema test uses entry 0 as the summary of l1
    // and l2, so that one stays first.
    return {
        {{"uid", "firma1"},
         {"evrak", "EVR-1"},
         {"islem", "type_purchase"},
         {"kaydeden", "sahip@ornek.test"},
         {"count", 7.5},
         {"sonTarih", "2024-05-01T10:30:00.000"}},
        {{"uid", "firma1"},
         {"evrak", "EVR-2"},
         {"islem", "type_shipment"},
         {"kaydeden", "sahip@ornek.test"},
         {"count", qint64(1)},
         {"sonTarih", "2024-05-02T08:15:00.000"}},
        {{"uid", "firma2"},
         {"evrak", "EVR-1"},
         {"islem", "type_count"},
         {"kaydeden", "depo@ornek.test"},
         {"count", qint64(1)},
         {"sonTarih", "2024-05-03T12:00:00.000"}},
    };
}

} // namespace store_fixture
