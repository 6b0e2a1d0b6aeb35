/*
 * Loads the texts of two languages from JSON assets into one process-wide table and looks them up
 * by key. loadTranslations takes the language in use from the stored preference and then fills the
 * table. setLanguage later changes only the preference and the language, as both tables are in
 * memory by then. Lookups read the language at each call, so a string already handed out keeps its
 * old language.
 */
#include "translations.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>

#include "app_context.h"
#include "engine/asset_bundle.h"
#include "preferences.h"

namespace {

constexpr auto kLanguageKey = "language";
constexpr auto kTurkish = "tr";

QString& languageInUse()
{
    // Built on first use, so a lookup made before loadTranslations already finds Turkish as the
    // language.
    static QString language = QString::fromLatin1(kTurkish);
    return language;
}

// Tables hold text; anything else is kept in its written form (5 -> "5").
QString textOf(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        // Integers are written digit by digit, because the 'g' format below may turn a large one
        // into exponent form; 2.5 takes that second path and stays "2.5".
        const QVariant number = value.toVariant();
        if (number.typeId() == QMetaType::LongLong) return QString::number(number.toLongLong());
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("null");
}

QHash<QString, QString> readTable(const AssetBundle* assets, const QString& code)
{
    QHash<QString, QString> texts;
    // No assets, no file or bad JSON all give an empty table. It is stored like a full one, and
    // translate() then misses the key in it and moves on.
    if (!assets) return texts;
    const auto bytes = assets->load(QStringLiteral("assets/l10n/app_") + code + QStringLiteral(".arb"));
    if (!bytes) return texts;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return texts;
    const QJsonObject members = document.object();
    for (auto it = members.begin(); it != members.end(); ++it) {
        // "@@locale" and "@key" members describe the table, they are not texts.
        if (it.key().startsWith(QLatin1Char('@'))) continue;
        texts.insert(it.key(), textOf(it.value()));
    }
    return texts;
}

} // namespace

TranslationTable& TranslationTable::instance()
{
    static TranslationTable table;
    return table;
}

const QHash<QString, QString>* TranslationTable::find(const QString& code) const
{
    const auto it = tables_.constFind(code);
    // The pointer leads into the hash, so it must not be kept past the next store() or clear().
    return it == tables_.constEnd() ? nullptr : &it.value();
}

void TranslationTable::store(const QString& code, QHash<QString, QString> texts)
{
    tables_.insert(code, std::move(texts));
}

void TranslationTable::clear() { tables_.clear(); }

QString currentLanguage() { return languageInUse(); }

QString translate(const QString& key)
{
    const TranslationTable& table = TranslationTable::instance();
    // With "en" in use, a key missing from English is looked for in Turkish. A text that is
    // present but empty counts as found and stops the search.
    for (const QString& code : {languageInUse(), QString::fromLatin1(kTurkish)}) {
        if (const auto* texts = table.find(code)) {
            const auto it = texts->constFind(key);
            if (it != texts->constEnd()) return it.value();
        }
    }
    return key;
}

QString trEn(const QString& tr, const QString& en) { return languageInUse() == QLatin1String(kTurkish) ? tr : en; }

QCoro::Task<void> loadTranslations() { co_await loadTranslations(AppContext::instance().assets); }

QCoro::Task<void> loadTranslations(const AssetBundle* assets)
{
    // A stored code other than tr/en is kept: it finds no table, so screens
    // fall back to Turkish texts and to the English half of fixed pairs.
    languageInUse() =
        Preferences().getString(QString::fromLatin1(kLanguageKey)).value_or(QString::fromLatin1(kTurkish));
    TranslationTable& table = TranslationTable::instance();
    for (const QString code : {QStringLiteral("tr"), QStringLiteral("en")}) table.store(code, readTable(assets, code));
    // Nothing is awaited above; co_return is what makes this function a coroutine and gives it the
    // Task it returns.
    co_return;
}

QCoro::Task<void> setLanguage(QString code)
{
    // A failed write still switches this session; the choice is then simply
    // not remembered at the next start.
    Preferences().setString(QString::fromLatin1(kLanguageKey), code);
    languageInUse() = code;
    co_return;
}
