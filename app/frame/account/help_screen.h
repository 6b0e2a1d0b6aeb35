#pragma once
// How to use the application: fixed tips in both languages, in sections that
// open on a tap (closed at first). Administrators see the inventory section
// and the company-name tip as well.

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

#include "widgets/glyphs.h"

class PageBar;
class QAbstractButton;

struct HelpTip {
    QString mark; // a number, or "★" for a hint
    QString text;
    bool isHint() const;
};

struct HelpSection {
    QString title;
    QColor color;
    Glyph glyph;
    QList<HelpTip> tips;
};

// In the current language.
QList<HelpSection> helpSections(bool isAdmin);
QString helpHeading();
inline const QString kHelpVersionLine = QStringLiteral("Korvane v2.0.0");

class HelpScreen : public QWidget {
    Q_OBJECT
public:
    explicit HelpScreen(bool isAdmin, QWidget* parent = nullptr);

    PageBar* pageBar() const { return bar_; }
    // One toggle per section, and the body it opens.
    QList<QAbstractButton*> sectionToggles() const { return toggles_; }
    QList<QWidget*> sectionBodies() const { return bodies_; }

private:
    PageBar* bar_;
    QList<QAbstractButton*> toggles_;
    QList<QWidget*> bodies_;
};
