/*
 * Reads and writes text values in an INI file, opening a new QSettings for each call. The typed
 * getters parse the text that rawValue gives, and the setters and remove pass a small change to
 * write, which applies and flushes it. Booleans and integers are stored as text, so getString can
 * read them too.
 */
#include "preferences.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "app_context.h"

namespace {
constexpr auto kFileName = "preferences.ini";
}

Preferences::Preferences() : Preferences(deviceFolder() + QLatin1Char('/') + QLatin1String(kFileName)) {}

Preferences::Preferences(QString filePath) : path_(std::move(filePath)) {}

QString Preferences::deviceFolder()
{
    // A variable set to empty text counts as unset.
    const QString overridden = qEnvironmentVariable("KORVANE_DEVICE_DIR");
    if (!overridden.isEmpty()) return overridden;
    return perUserDataFolder(AppContext::instance().version);
}

std::optional<QString> Preferences::rawValue(const QString& key) const
{
    // A fresh QSettings per call picks up writes made through other objects;
    // Qt shares the parsed file between them, so this stays cheap.
    QSettings settings(path_, QSettings::IniFormat);
    // An unreadable or malformed file looks the same to the getters as a missing key.
    if (settings.status() != QSettings::NoError || !settings.contains(key)) return std::nullopt;
    const QVariant value = settings.value(key);
    // Lists and maps are not values of this store.
    if (!value.canConvert<QString>() || value.typeId() == QMetaType::QStringList) return std::nullopt;
    return value.toString();
}

std::optional<QString> Preferences::getString(const QString& key) const { return rawValue(key); }

std::optional<bool> Preferences::getBool(const QString& key) const
{
    const auto text = rawValue(key);
    if (!text) return std::nullopt;
    // The match is exact and case-sensitive: "True" or "1" gives nullopt, not a guess.
    if (*text == QLatin1String("true")) return true;
    if (*text == QLatin1String("false")) return false;
    return std::nullopt;
}

std::optional<qint64> Preferences::getInt(const QString& key) const
{
    const auto text = rawValue(key);
    if (!text) return std::nullopt;
    bool ok = false;
    // The whole text must be a decimal number in the 64-bit range: "250" gives 250, while "2.5"
    // gives nullopt.
    const qint64 number = text->toLongLong(&ok);
    if (!ok) return std::nullopt;
    return number;
}

bool Preferences::contains(const QString& key) const
{
    QSettings settings(path_, QSettings::IniFormat);
    // Looks only for the key, so this can be true where the getters give nullopt, as for a list
    // value.
    return settings.contains(key);
}

template <typename Change> bool Preferences::write(Change change)
{
    // QSettings needs a folder it can write to; on a first run this makes it with its parents.
    if (!QDir().mkpath(QFileInfo(path_).absolutePath())) return false;
    QSettings settings(path_, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) return false;
    change(settings);
    // Without sync the write would wait for the destructor or event loop, and the status below
    // could not report its failure.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

bool Preferences::setString(const QString& key, const QString& value)
{
    return write([&](QSettings& s) { s.setValue(key, value); });
}

bool Preferences::setBool(const QString& key, bool value)
{
    return write([&](QSettings& s) { s.setValue(key, value ? QStringLiteral("true") : QStringLiteral("false")); });
}

bool Preferences::setInt(const QString& key, qint64 value)
{
    return write([&](QSettings& s) { s.setValue(key, QString::number(value)); });
}

bool Preferences::remove(const QString& key)
{
    return write([&](QSettings& s) { s.remove(key); });
}
