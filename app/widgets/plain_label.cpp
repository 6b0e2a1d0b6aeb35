/*
 * Makes labels and texts that show exactly what they are given. The styled and sized labels both
 * start from the basic one, so its text format and wrapping hold for them too. Separate helpers
 * escape button texts and replace emoji that no installed font could draw.
 */
#include "plain_label.h"

#include <QFontDatabase>
#include <QLabel>
#include <algorithm>

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    // QLabel's default format guesses, and would render a text that looks like HTML as markup.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    return l;
}

QLabel* plainLabel(const QString& text, StyleRole role, QWidget* parent)
{
    QLabel* l = plainLabel(text, parent);
    setStyleRole(l, role);
    return l;
}

QLabel* plainLabel(const QString& text, int pointSize, bool bold, QWidget* parent)
{
    QLabel* l = plainLabel(text, parent);
    QFont f = l->font();
    f.setPointSizeF(AppTheme::pointSize(pointSize));
    f.setBold(bold);
    l->setFont(f);
    return l;
}

QString plainButtonText(const QString& text)
{
    // "R&D" becomes "R&&D", which Qt draws as "R&D"; the copy leaves the caller's text alone.
    QString escaped = text;
    return escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

namespace {

bool emojiFontInstalled()
{
    // The font list is read once per run, so a font installed later is not noticed.
    static const bool installed = [] {
        const QStringList families = QFontDatabase::families();
        return std::any_of(families.begin(), families.end(), [](const QString& family) {
            return family.contains(QLatin1String("Emoji"), Qt::CaseInsensitive);
        });
    }();
    return installed;
}

bool isRegionalIndicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

// Pictographs, their joiners and presentation selectors: what a font
// without emoji cannot draw. (The older symbols, ⚠ ✉ ☁, are in the text
// fonts; only their emoji selector goes.)
bool isEmojiPart(char32_t c)
{
    // The first range also covers the flag letters, so drawableText must test for those first.
    return (c >= 0x1F000 && c <= 0x1FAFF) || c == 0x200D || c == 0xFE0F || c == 0x20E3
           || (c >= 0xE0020 && c <= 0xE007F);
}

} // namespace

QString drawableText(const QString& text) { return drawableText(text, emojiFontInstalled()); }

QString drawableText(const QString& text, bool emojiFont)
{
    if (emojiFont) return text;
    QString out;
    bool dropped = false;
    // Whole code points are needed here: in UTF-16 an emoji is a pair of surrogates.
    for (const char32_t c : text.toUcs4()) {
        if (isRegionalIndicator(c)) {
            // U+1F1F9 is 19 past the first indicator, which gives "T".
            out += QChar(u'A' + char16_t(c - 0x1F1E6));
        } else if (isEmojiPart(c)) {
            dropped = true;
        } else {
            out += QString::fromUcs4(&c, 1);
        }
    }
    // A pictograph that stood before a word leaves no space behind.
    return dropped ? out.trimmed() : out;
}
