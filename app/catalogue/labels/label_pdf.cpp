#include "label_pdf.h"

#include <QBuffer>
#include <QFontMetricsF>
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

qreal textHeight(const QString& text, const QFont& font)
{
    const QFontMetricsF metrics(font);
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

} // namespace

qreal labelHeight(const ProductLabel& label)
{
    qreal height = 2 * kLabelMarginPt;
    for (const Block& b : blocksBefore(label)) height += b.gapBefore + textHeight(b.text, b.font);
    height += 10 + kBarsHeight + QFontMetricsF(codeFont()).height();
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
    const qreal left = (kLabelWidthPt - kBarsWidth) / 2;
    const qreal sx = kBarsWidth / bars->width;
    const qreal sy = kBarsHeight / bars->height;
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    for (const QRectF& r : bars->bars)
        p.drawRect(QRectF(left + r.x() * sx, y + r.y() * sy, r.width() * sx, r.height() * sy));
    y += kBarsHeight;
    p.setPen(Qt::black);
    p.setFont(codeFont());
    const qreal codeHeight = QFontMetricsF(codeFont()).height();
    p.drawText(QRectF(kLabelMarginPt, y, kContentWidth, codeHeight), Qt::AlignHCenter | Qt::AlignTop, label.code);
    y += codeHeight + 5;
    drawText(label.category, labelFont(10, false));
    p.end();
    return bytes;
}
