#pragma once
// Loading placeholders: a shimmering rounded box, and a list of rows made
// of such boxes.

#include <QColor>
#include <QLinearGradient>
#include <QWidget>

class QVariantAnimation;

class LoadingSkeleton : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPeriodMs = 1200;

    // width < 0: as wide as the layout gives.
    LoadingSkeleton(int width, int height, int radius, QWidget* parent = nullptr);

    int radius() const { return radius_; }
    // The sweep position, -1.5 .. 1.5, after the ease-in-out curve.
    qreal sweep() const { return sweep_; }
    // The shimmer's animation: runs while the box is shown.
    const QVariantAnimation* animation() const { return animation_; }

    static QColor baseColor(bool dark);
    static QColor highlightColor(bool dark);
    // The gradient across a box of the given width at a sweep position:
    // base, highlight, base at 0, 0.5, 1, from alignment sweep-1 to sweep+1.
    static QLinearGradient gradient(qreal sweep, qreal width, bool dark);

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    int radius_;
    qreal sweep_ = -1.5;
    QVariantAnimation* animation_ = nullptr;
};

class SkeletonList : public QWidget {
    Q_OBJECT
public:
    explicit SkeletonList(int rows, QWidget* parent = nullptr);
    int rows() const { return rows_; }

private:
    int rows_;
};
