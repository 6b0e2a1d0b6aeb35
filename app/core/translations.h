#pragma once
// The interface texts of both languages, looked up by key. Everything here
// is process-wide by design and used on the UI thread only.
//
// The one rule for a text a screen shows:
// - A text with a key in the tables is shown through translate(key); its
//   {placeholders} are filled by the screen.
// - A text the tables lack that exists in both languages is a fixed pair,
//   shown through trEn(turkish, english).
// - A text shown in Turkish in both languages on purpose is a named constant
//   beside the code that shows it, with a one-line reason.
// - Texts from the cloud or the user are shown as they are, as plain text.
// Nothing else looks at the language: no screen compares currentLanguage().

#include <QCoroTask>
#include <QHash>
#include <QString>

class AssetBundle;

// Language code to (key to text); filled once by loadTranslations.
class TranslationTable {
public:
    static TranslationTable& instance();

    // The texts of a language, or null when it has no table.
    const QHash<QString, QString>* find(const QString& code) const;
    void store(const QString& code, QHash<QString, QString> texts);
    void clear();

private:
    QHash<QString, QHash<QString, QString>> tables_;
};

// The code of the language in use ("tr" until loadTranslations says otherwise).
QString currentLanguage();

// The current language's text of the key, else the Turkish one, else the key.
// Placeholders such as {email} are left for the caller to fill.
QString translate(const QString& key);

// A fixed Turkish/English pair: Turkish only when the language is exactly "tr".
// A pair with a part filled in later keeps its %1 in both halves.
QString trEn(const QString& tr, const QString& en);

// Reads the stored language and loads both tables from the application's
// assets. A missing or unreadable table leaves that language empty.
QCoro::Task<void> loadTranslations();
QCoro::Task<void> loadTranslations(const AssetBundle* assets);

// Stores the choice and switches to it; callers rebuild their own screens.
QCoro::Task<void> setLanguage(QString code);
