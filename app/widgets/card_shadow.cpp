#include "card_shadow.h"

#include <QCache>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

int imagesMade = 0;

// One pass of a box blur of the alpha channel along rows (or columns), of
// half-width h; three passes come close to a Gaussian.
void boxBlurAlpha(QImage& image, int h, bool rows)
{
    const int w = image.width();
    const int height = image.height();
    const int lines = rows ? height : w;
    const int length = rows ? w : height;
    std::vector<int> in(static_cast<size_t>(length));
    const int window = 2 * h + 1;
    for (int line = 0; line < lines; ++line) {
        auto pixel = [&](int i) -> QRgb& {
            const int x = rows ? i : line;
            const int y = rows ? line : i;
            return reinterpret_cast<QRgb*>(image.scanLine(y))[x];
        };
        for (int i = 0; i < length; ++i) in[size_t(i)] = qAlpha(pixel(i));
        int sum = 0;
        for (int i = -h; i <= h; ++i) sum += (i >= 0 && i < length) ? in[size_t(i)] : 0;
        for (int i = 0; i < length; ++i) {
            const int a = (sum + window / 2) / window;
            pixel(i) = qRgba(0, 0, 0, a);
            const int leaving = i - h;
            const int entering = i + h + 1;
            if (leaving >= 0) sum -= in[size_t(leaving)];
            if (entering < length) sum += in[size_t(entering)];
        }
    }
}

QImage makeShadow(const QSize& card, const CardShadow& shadow, qreal dpr, int margin)
{
    const QSize logical = card + QSize(2 * margin, 2 * margin);
    QImage image(logical * dpr, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.scale(dpr, dpr);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(QPointF(margin, margin) + shadow.offset, QSizeF(card)), shadow.cornerRadius,
                            shadow.cornerRadius);
        p.fillPath(path, Qt::black);
    }
    // Three box passes (half-widths a third, a sixth and a sixth of the blur
    // radius) fade the edge out over about the blur radius, as a graphics
    // effect's blur of that radius does.
    const qreal r = shadow.blurRadius * dpr;
    for (const qreal part : {r / 3, r / 6, r / 6}) {
        const int h = std::max(1, int(std::lround(part)));
        boxBlurAlpha(image, h, true);
        boxBlurAlpha(image, h, false);
    }
    {
        QPainter p(&image);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), shadow.color);
    }
    image.setDevicePixelRatio(dpr);
    return image;
}

int marginFor(const CardShadow& shadow)
{
    return int(std::ceil(shadow.blurRadius + std::max(std::abs(shadow.offset.x()), std::abs(shadow.offset.y())))) + 1;
}

} // namespace

QImage cardShadowImage(const QSize& card, const CardShadow& shadow, qreal devicePixelRatio, int* margin)
{
    // A list shows cards of a few heights; a few dozen images cover them.
    static QCache<QString, QImage> cache(16 * 1024 * 1024);
    const int m = marginFor(shadow);
    if (margin) *margin = m;
    const QString key = QStringLiteral("%1x%2@%3/%4/%5,%6/%7/%8")
                            .arg(card.width())
                            .arg(card.height())
                            .arg(devicePixelRatio)
                            .arg(shadow.blurRadius)
                            .arg(shadow.offset.x())
                            .arg(shadow.offset.y())
                            .arg(shadow.color.rgba())
                            .arg(shadow.cornerRadius);
    if (const QImage* found = cache.object(key)) return *found;
    ++imagesMade;
    auto* image = new QImage(makeShadow(card, shadow, devicePixelRatio, m));
    const QImage copy = *image;
    cache.insert(key, image, qsizetype(image->sizeInBytes()));
    return copy;
}

void paintCardShadow(QPainter& painter, const QRect& card, const CardShadow& shadow, qreal devicePixelRatio)
{
    if (card.isEmpty() || shadow.color.alpha() == 0) return;
    int margin = 0;
    const QImage image = cardShadowImage(card.size(), shadow, devicePixelRatio, &margin);
    painter.drawImage(card.topLeft() - QPoint(margin, margin), image);
}

int cardShadowImagesMade() { return imagesMade; }
