/*
 * Loads the logo picture from the asset bundle once, in the constructor, and then paints either
 * that picture or an error glyph. A bundle set later does not change a widget already made.
 */
#include "app_logo.h"

#include <QPainter>

#include "core/app_context.h"
#include "core/status_colors.h"
#include "glyphs.h"

namespace {

// No bundle, no asset and bytes that do not decode all end in a null image, the one state
// paintEvent() tests.
QImage loadLogo()
{
    const AssetBundle* assets = AppContext::instance().assets;
    if (!assets) return {};
    const auto bytes = assets->load(QString::fromLatin1(AppLogo::kAsset));
    if (!bytes) return {};
    QImage image;
    image.loadFromData(*bytes);
    return image;
}

} // namespace

AppLogo::AppLogo(int size, QWidget* parent) : QWidget(parent), size_(size), picture_(loadLogo())
{
    setObjectName(QStringLiteral("AppLogo"));
    setFixedSize(size, size);
}

void AppLogo::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRectF box(0, 0, size_, size_);
    if (picture_.isNull()) {
        paintGlyph(p, Glyph::Error, box, StatusColors::error());
        return;
    }
    // Contain: the whole picture, centred, aspect kept.
    QSizeF fitted = QSizeF(picture_.size()).scaled(box.size(), Qt::KeepAspectRatio);
    QRectF target(QPointF(0, 0), fitted);
    target.moveCenter(box.center());
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, picture_);
}
