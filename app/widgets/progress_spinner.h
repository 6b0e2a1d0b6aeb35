/*
 * Declares a fixed-size widget that needs no start or stop call, since its visibility drives the
 * animation.
 */
#pragma once
// An indeterminate circular progress indicator: a turning arc.

#include <QColor>
#include <QWidget>

class QVariantAnimation;

class ProgressSpinner : public QWidget {
    Q_OBJECT
public:
    explicit ProgressSpinner(QColor color, int size = 36, QWidget* parent = nullptr);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    bool isSpinning() const;
    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    QColor color_;
    // Side of the square in pixels; the stroke width follows from it.
    int size_;
    qreal phase_ = 0; // 0..1 of one turn
    // A child of the widget, deleted with it.
    QVariantAnimation* turn_;
};
