#pragma once
// The device's key-value preferences ("language", "keep_me_logged_in",
// "debounce_ms", ...): one INI file in the device folder. Every setter
// writes through to the file, so a value survives a crash or a restart.

#include <QString>
#include <optional>

class QSettings;

class Preferences {
public:
    // The store of this device: preferences.ini in deviceFolder().
    Preferences();
    // A store in another file (tests, tools).
    explicit Preferences(QString filePath);

    // $KORVANE_DEVICE_DIR when set (shared with the cloud plug-ins), else the
    // per-user data folder named after the host's version block.
    static QString deviceFolder();

    const QString& filePath() const { return path_; }

    // Absent when the key is missing or its value is not of the asked type.
    std::optional<QString> getString(const QString& key) const;
    std::optional<bool> getBool(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;
    bool contains(const QString& key) const;

    // False when the file could not be written; the change then holds for
    // this run at most.
    bool setString(const QString& key, const QString& value);
    bool setBool(const QString& key, bool value);
    bool setInt(const QString& key, qint64 value);
    bool remove(const QString& key);

private:
    std::optional<QString> rawValue(const QString& key) const;
    template <typename Change> bool write(Change change);

    QString path_;
};
