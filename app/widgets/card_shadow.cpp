#include "card_shadow.h"

#include <QCache>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

int imagesMade = 0;

struct ShadowKey {
    QSize card;
    qreal dpr;
    qreal blurRadius;
    QPointF offset;
    QRgb color;
    int cornerRadius;
    bool operator==(const ShadowKey&) const = default;
};

size_t qHash(const ShadowKey& k, size_t seed = 0)
{
    return qHashMulti(seed, k.card.width(), k.card.height(), k.dpr, k.blurRadius, k.offset.x(), k.offset.y(), k.color,
                      k.cornerRadius);
}

// Three box passes (half-widths, in device pixels, of a third, a sixth and a
// sixth of the blur radius, at least 1) come close to a graphics effect's
// blur of that radius, compared on screen; the shadow spreads their sum
// beyond the card's edge.
std::array<int, 3> passes(const CardShadow& shadow, qreal dpr)
{
    const qreal r = shadow.blurRadius * dpr;
    std::array<int, 3> h{};
    const std::array<qreal, 3> parts{r / 3, r / 6, r / 6};
    for (size_t i = 0; i < h.size(); ++i) h[i] = std::max(1, int(std::lround(parts[i])));
    return h;
}

int marginFor(const CardShadow& shadow, qreal dpr)
{
    const auto h = passes(shadow, dpr);
    const qreal spread = qreal(h[0] + h[1] + h[2]) / dpr;
    return int(std::ceil(spread + std::max(std::abs(shadow.offset.x()), std::abs(shadow.offset.y())))) + 1;
}

// One pass of a box blur of the alpha channel along rows (or columns), of
// half-width h; the pixels beyond the image count as transparent.
void boxBlurAlpha(QImage& image, int h, bool rows)
{
    const int lines = rows ? image.height() : image.width();
    const int length = rows ? image.width() : image.height();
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
        for (int i = 0; i <= h && i < length; ++i) sum += in[size_t(i)];
        for (int i = 0; i < length; ++i) {
            pixel(i) = qRgba(0, 0, 0, (sum + window / 2) / window); // premultiplied black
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
    for (const int h : passes(shadow, dpr)) {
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

} // namespace

QImage cardShadowImage(const QSize& card, const CardShadow& shadow, qreal devicePixelRatio, int* margin)
{
    // A list shows cards of a few heights; a few dozen images cover them.
    static QCache<ShadowKey, QImage> cache(16 * 1024 * 1024);
    const int m = marginFor(shadow, devicePixelRatio);
    if (margin) *margin = m;
    const ShadowKey key{card,          devicePixelRatio,    shadow.blurRadius,
                        shadow.offset, shadow.color.rgba(), shadow.cornerRadius};
    if (const QImage* found = cache.object(key)) return *found;
    ++imagesMade;
    auto* image = new QImage(makeShadow(card, shadow, devicePixelRatio, m));
    const QImage copy = *image; // the cache may drop one larger than it holds at once
    cache.insert(key, image, qsizetype(image->sizeInBytes()));
    return copy;
}

void paintCardShadow(QPainter& painter, const QRect& card, const CardShadow& shadow)
{
    if (card.isEmpty() || !shadow.color.isValid() || shadow.color.alpha() == 0 || !painter.device()) return;
    int margin = 0;
    const QImage image = cardShadowImage(card.size(), shadow, painter.device()->devicePixelRatioF(), &margin);
    painter.drawImage(card.topLeft() - QPoint(margin, margin), image);
}

int cardShadowImagesMade() { return imagesMade; }
