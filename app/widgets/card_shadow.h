#pragma once
// The soft shadow under a raised, rounded card, painted by the card's parent
// from an image made once per card size. A graphics effect on the card would
// render the card off screen and blur it again on every repaint of anything
// in it (each scan repaints the process screen's cards). UI thread only.

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRect>

class QPainter;

struct CardShadow {
    qreal blurRadius = 6; // as a graphics effect's blur radius, in pixels
    QPointF offset{0, 1};
    QColor color; // none: no shadow
    int cornerRadius = 0;
};

// Paints the shadow of a card that lies at `card` in the painter's
// coordinates, at the painted device's pixel ratio.
void paintCardShadow(QPainter& painter, const QRect& card, const CardShadow& shadow);

// The shadow's image for a card of the size, with the card at
// (margin, margin); made once per size and look, then taken from a cache.
QImage cardShadowImage(const QSize& card, const CardShadow& shadow, qreal devicePixelRatio, int* margin = nullptr);

// How many shadow images have been made (not taken from the cache).
int cardShadowImagesMade();
