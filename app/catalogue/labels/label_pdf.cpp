/*
 * Lays out a label twice with the same fonts and gaps: once to add up the page height, once to
 * paint it into a PDF held in memory. The height pass comes first because the page size must be
 * set before painting starts. When the painter has finished, the page box in the bytes is replaced
 * by the exact size and the file offsets behind it are corrected. A change to the bars, the code
 * or the category has to be made in both passes, or the content no longer fits the page.
 */
#include "label_pdf.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QImage>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>

#include "code128.h"

namespace {

constexpr qreal kBarsWidth = 200;
constexpr qreal kBarsHeight = 80;
constexpr qreal kContentWidth = kLabelWidthPt - 2 * kLabelMarginPt;

QFont labelFont(qreal points, bool bold)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(points);
    font.setBold(bold);
    font.setKerning(true);
    return font;
}

// One block of the column: a wrapped, centred text or the bars.
struct Block {
    QString text;
    QFont font;
    qreal gapBefore = 0;
};

// Measured at the PDF's 72 units per inch, not at the screen's resolution.
const QPaintDevice* pointDevice()
{
    // 2835 dots per metre times 0.0254 is 72.009 per inch, so one measured unit is one point. The
    // image is never painted on; it only lends its resolution to the font metrics.
    static const QImage device = [] {
        QImage image(1, 1, QImage::Format_Mono);
        image.setDotsPerMeterX(2835); // 72 per inch
        image.setDotsPerMeterY(2835);
        return image;
    }();
    return &device;
}

qreal lineHeight(const QFont& font) { return QFontMetricsF(font, pointDevice()).height(); }

// An empty text still takes one line, so a label without a category keeps that space. Other text
// is wrapped to 226.77 - 2 x 14.17 = 198.43 pt. The flags must match those used for painting in
// buildLabelPdf, or the text could outgrow the height measured here.
qreal textHeight(const QString& text, const QFont& font)
{
    const QFontMetricsF metrics(font, pointDevice());
    if (text.isEmpty()) return metrics.height();
    return metrics.boundingRect(QRectF(0, 0, kContentWidth, 1e6), Qt::AlignHCenter | Qt::TextWordWrap, text).height();
}

QList<Block> blocksBefore(const ProductLabel& label)
{
    return {{label.companyName, labelFont(10, true), 0}, {label.name, labelFont(18, true), 5}};
}

const QFont& codeFont()
{
    static const QFont font = labelFont(10, false);
    return font;
}

// The PDF writer states its page box in whole points; the label is
// 226.77 pt wide. The box is written again with its exact size, and the
// byte offsets of the cross-reference table that follow it are moved along.
bool writeExactMediaBox(QByteArray& pdf, qreal width, qreal height)
{
    const QByteArray marker("/MediaBox [0 0 ");
    const QByteArray exact =
        marker + QByteArray::number(width, 'f', 4) + ' ' + QByteArray::number(height, 'f', 4) + ']';
    QList<std::pair<qsizetype, qsizetype>> shifts; // (position, growth) in the original bytes
    QByteArray out;
    out.reserve(pdf.size() + 64);
    qsizetype from = 0;
    for (qsizetype at = pdf.indexOf(marker); at >= 0; at = pdf.indexOf(marker, from)) {
        const qsizetype end = pdf.indexOf(']', at);
        if (end < 0) return false;
        out.append(pdf.constData() + from, at - from);
        out.append(exact);
        // For example, "/MediaBox [0 0 227 200]" has 23 bytes and "/MediaBox [0 0 226.7717
        // 200.0000]" has 33: the growth is 10, and an object that began further on at 500 now
        // begins at 510.
        shifts.append({at, exact.size() - (end + 1 - at)});
        from = end + 1;
    }
    if (shifts.isEmpty()) return false;
    out.append(pdf.constData() + from, pdf.size() - from);
    auto moved = [&](qsizetype offset) {
        qsizetype result = offset;
        for (const auto& [position, growth] : shifts)
            if (position < offset) result += growth;
        return result;
    };
    // Classic table: "xref\n0 N\n" then N entries of 20 bytes "oooooooooo ggggg n \n".
    const qsizetype xref = out.lastIndexOf("\nxref\n");
    // The line end at the start of the search text keeps it from matching inside "startxref".
    if (xref < 0) return false;
    qsizetype line = out.indexOf('\n', xref + 6) + 1;
    const QList<QByteArray> header = out.mid(xref + 6, line - 1 - (xref + 6)).split(' ');
    if (header.size() != 2) return false;
    const int count = header.at(1).toInt();
    for (int i = 0; i < count; ++i, line += 20) {
        if (line + 20 > out.size()) return false;
        // Byte 17 is the entry type, after 10 digits, a space, 5 digits and a space. Entries
        // without an n are free and hold no position in the file, so they are left alone.
        if (out.at(line + 17) != 'n') continue;
        const qsizetype offset = out.mid(line, 10).toLongLong();
        // Padding to 10 digits keeps the entry at 20 bytes, which the loop's step relies on.
        out.replace(line, 10, QByteArray::number(moved(offset)).rightJustified(10, '0'));
    }
    const qsizetype start = out.lastIndexOf("startxref\n");
    if (start < 0) return false;
    const qsizetype numberAt = start + 10;
    const qsizetype numberEnd = out.indexOf('\n', numberAt);
    // xref is the index of the line end before the table, so the table itself starts one byte
    // later.
    out.replace(numberAt, numberEnd - numberAt, QByteArray::number(xref + 1));
    // The caller's bytes change only here; a return of false leaves them as they were.
    pdf = out;
    return true;
}

} // namespace

// Must add up the same steps that buildLabelPdf paints. The fixed part is 28.35 for the margins, 5
// above the name, 10 above the bars, 80 for the bars and 5 above the category, together 128.35 pt;
// the rest is text.
qreal labelHeight(const ProductLabel& label)
{
    qreal height = 2 * kLabelMarginPt;
    for (const Block& b : blocksBefore(label)) height += b.gapBefore + textHeight(b.text, b.font);
    height += 10 + kBarsHeight + lineHeight(codeFont());
    height += 5 + textHeight(label.category, labelFont(10, false));
    return height;
}

std::optional<QByteArray> buildLabelPdf(const ProductLabel& label)
{
    const std::optional<Code128Bars> bars = encodeCode128(label.code);
    if (!bars) return std::nullopt;
    const qreal height = labelHeight(label);

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(72); // one unit is one point
    writer.setCreator(QStringLiteral("Korvane"));
    writer.setTitle(label.name);
    writer.setPageLayout(
        QPageLayout(QPageSize(QSizeF(kLabelWidthPt, height), QPageSize::Point, QString(), QPageSize::ExactMatch),
                    QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Point));
    QPainter p(&writer);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::black);
    qreal y = kLabelMarginPt;
    auto drawText = [&](const QString& text, const QFont& font) {
        const qreal h = textHeight(text, font);
        p.setFont(font);
        p.drawText(QRectF(kLabelMarginPt, y, kContentWidth, h), Qt::AlignHCenter | Qt::TextWordWrap, text);
        y += h;
    };
    for (const Block& b : blocksBefore(label)) {
        y += b.gapBefore;
        drawText(b.text, b.font);
    }
    y += 10;
    // The bars are centred on the page, (226.77 - 200) / 2 = 13.39 pt from its edge, and scaled
    // separately in each direction to fill 200 x 80 pt.
    const qreal left = (kLabelWidthPt - kBarsWidth) / 2;
    const qreal sx = kBarsWidth / bars->width;
    const qreal sy = kBarsHeight / bars->height;
    // An outline would widen each bar and narrow the gaps that a scanner reads.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    for (const QRectF& r : bars->bars)
        p.drawRect(QRectF(left + r.x() * sx, y + r.y() * sy, r.width() * sx, r.height() * sy));
    y += kBarsHeight;
    p.setPen(Qt::black);
    p.setFont(codeFont());
    const qreal codeHeight = lineHeight(codeFont());
    p.drawText(QRectF(kLabelMarginPt, y, kContentWidth, codeHeight), Qt::AlignHCenter | Qt::AlignTop, label.code);
    y += codeHeight + 5;
    drawText(label.category, labelFont(10, false));
    // Ending the painter makes the writer finish the document, with the table and trailer that
    // writeExactMediaBox searches for, so it has to come first.
    p.end();
    buffer.close();
    if (!writeExactMediaBox(bytes, kLabelWidthPt, height)) return std::nullopt;
    return bytes;
}
