/*
 * Breaks a text into lines for a given width, cuts the last allowed one with an ellipsis and
 * paints the result. Height, size hint, elision test and painting all take their lines from
 * layoutLines, so they agree with each other. That method keeps the lines per width and calls
 * computeLines for a width it does not hold. The kept lines depend on text and font, so a change
 * of either has to clear them.
 */
#include "elided_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

ElidedLabel::ElidedLabel(const QString& text, int maxLines, QWidget* parent)
    : QWidget(parent),
      text_(text),
      maxLines_(qMax(1, maxLines))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // sizePolicy() returns a copy, so the changed policy has to be set back.
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ElidedLabel::setText(const QString& text)
{
    // The same text again keeps the cached lines and asks for no new layout.
    if (text == text_) return;
    text_ = text;
    linesByWidth_.clear();
    updateGeometry();
    update();
}

void ElidedLabel::setColor(const QColor& color)
{
    // Colour has no part in line breaking, so the cache stays and a repaint is enough.
    color_ = color;
    update();
}

QStringList ElidedLabel::layoutLines(int width) const
{
    const auto found = linesByWidth_.constFind(width);
    if (found != linesByWidth_.cend()) return found.value();
    if (linesByWidth_.size() >= 8) linesByWidth_.clear(); // a window being resized
    QStringList lines = computeLines(width);
    linesByWidth_.insert(width, lines);
    return lines;
}

namespace {
int layoutsComputedCount = 0;
}

int ElidedLabel::layoutsComputed() { return layoutsComputedCount; }

QStringList ElidedLabel::computeLines(int width) const
{
    ++layoutsComputedCount;
    QStringList lines;
    if (width <= 0) return lines;
    const QFontMetrics metrics(font());
    // Line breaks in the text count as breaks; the layout wraps the rest.
    QString flat = text_;
    flat.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(flat, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        // With maxLines_ 1 this holds at the first line, so "a\nb" becomes "a b" on one line. With
        // 2, the first line is added below and the second takes everything from its start.
        if (lines.size() == maxLines_ - 1) {
            // The last allowed line takes the rest of the text, elided.
            QString rest = flat.mid(line.textStart());
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            const QString elided = metrics.elidedText(rest, Qt::ElideRight, width);
            lines << elided;
            break;
        }
        QString piece = flat.mid(line.textStart(), line.textLength());
        piece.remove(QChar::LineSeparator);
        lines << piece.trimmed();
    }
    layout.endLayout();
    return lines;
}

bool ElidedLabel::isElided(int width) const
{
    const QStringList lines = layoutLines(width);
    // elidedText ends a cut line with U+2026, so the last line tells whether text was dropped.
    return !lines.isEmpty() && lines.last().endsWith(QChar(0x2026));
}

int ElidedLabel::heightForWidth(int width) const
{
    // A width of zero or less gives no lines; the height is still that of one.
    const int lines = qMax<qsizetype>(1, layoutLines(width).size());
    return lines * QFontMetrics(font()).lineSpacing();
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    // A text 1000 pixels wide asks for 400 and for the height of its wrapped lines there.
    const int width = qMin(metrics.horizontalAdvance(text_), 400);
    return {width, heightForWidth(qMax(1, width))};
}

QSize ElidedLabel::minimumSizeHint() const { return {0, QFontMetrics(font()).lineSpacing()}; }

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setFont(font());
    p.setPen(color_.isValid() ? color_ : palette().color(QPalette::WindowText));
    const int spacing = QFontMetrics(font()).lineSpacing();
    int y = 0;
    for (const QString& line : layoutLines(width())) {
        p.drawText(QRect(0, y, width(), spacing), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
        y += spacing;
    }
}

void ElidedLabel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange) {
        linesByWidth_.clear();
        updateGeometry();
    }
    QWidget::changeEvent(event);
}
