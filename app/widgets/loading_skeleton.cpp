#include "loading_skeleton.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app_theme.h"
#include "routes.h"

LoadingSkeleton::LoadingSkeleton(int width, int height, int radius, QWidget* parent) : QWidget(parent), radius_(radius)
{
    setObjectName(QStringLiteral("LoadingSkeleton"));
    setAttribute(Qt::WA_TranslucentBackground);
    if (width >= 0) {
        setFixedSize(width, height);
    } else {
        setFixedHeight(height);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
}

QColor LoadingSkeleton::baseColor(bool dark) { return ThemeColor::skeletonBase(dark); }
QColor LoadingSkeleton::highlightColor(bool dark) { return ThemeColor::skeletonHighlight(dark); }

QLinearGradient LoadingSkeleton::gradient(qreal sweep, qreal width, bool dark)
{
    // Alignment -1 is the left edge, 1 the right edge.
    auto x = [width](qreal alignment) { return (alignment + 1) / 2 * width; };
    QLinearGradient g(QPointF(x(sweep - 1), 0), QPointF(x(sweep + 1), 0));
    g.setSpread(QGradient::PadSpread);
    g.setColorAt(0, baseColor(dark));
    g.setColorAt(0.5, highlightColor(dark));
    g.setColorAt(1, baseColor(dark));
    return g;
}

void LoadingSkeleton::showEvent(QShowEvent*)
{
    if (!animation_) {
        // Made when the box is first shown; a child, so it goes with the box.
        animation_ = new QVariantAnimation(this);
        animation_->setStartValue(0.0);
        animation_->setEndValue(1.0);
        animation_->setDuration(kPeriodMs);
        animation_->setLoopCount(-1);
        connect(animation_, &QVariantAnimation::valueChanged, this,
                [this, curve = cubicCurve(0.42, 0, 0.58, 1)](const QVariant& v) {
                    sweep_ = -1.5 + 3.0 * curve.valueForProgress(v.toReal());
                    update();
                });
    }
    animation_->start();
}

void LoadingSkeleton::hideEvent(QHideEvent*)
{
    if (animation_) animation_->stop();
}

void LoadingSkeleton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius_, radius_);
    p.fillPath(path, gradient(sweep_, width(), AppTheme::current().scheme.dark));
}

SkeletonList::SkeletonList(int rows, QWidget* parent) : QWidget(parent), rows_(rows)
{
    setObjectName(QStringLiteral("SkeletonList"));
    auto* list = new QVBoxLayout(this);
    list->setContentsMargins(12, 12, 12, 12);
    list->setSpacing(10);
    for (int i = 0; i < rows; ++i) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        row->addWidget(new LoadingSkeleton(44, 44, 8), 0, Qt::AlignVCenter);
        row->addSpacing(12);
        auto* column = new QVBoxLayout;
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addStretch(1);
        column->addWidget(new LoadingSkeleton(-1, 14, 4));
        column->addSpacing(6);
        column->addWidget(new LoadingSkeleton(110, 10, 4), 0, Qt::AlignLeft);
        column->addStretch(1);
        row->addLayout(column, 1);
        row->addSpacing(12);
        row->addWidget(new LoadingSkeleton(42, 24, 12), 0, Qt::AlignVCenter);
        list->addLayout(row);
    }
    list->addStretch(1);
}
