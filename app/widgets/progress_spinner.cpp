/*
 * Draws an arc from a phase that a looping animation moves from 0 to 1. Each step stores the phase
 * and asks for a repaint; showing the widget starts the loop and hiding it stops it.
 */
#include "progress_spinner.h"

#include <QPainter>
#include <QVariantAnimation>
#include <QtMath>

ProgressSpinner::ProgressSpinner(QColor color, int size, QWidget* parent)
    : QWidget(parent),
      color_(std::move(color)),
      size_(size),
      turn_(new QVariantAnimation(this))
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    turn_->setStartValue(0.0);
    turn_->setEndValue(1.0);
    turn_->setDuration(1400);
    // -1 loops without end; only stop() halts it.
    turn_->setLoopCount(-1);
    connect(turn_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        phase_ = v.toReal();
        update();
    });
}

void ProgressSpinner::setColor(const QColor& color)
{
    color_ = color;
    update();
}

bool ProgressSpinner::isSpinning() const { return turn_->state() == QAbstractAnimation::Running; }

// Runs only while on screen.
void ProgressSpinner::showEvent(QShowEvent*) { turn_->start(); }
void ProgressSpinner::hideEvent(QHideEvent*) { turn_->stop(); }

void ProgressSpinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Size 36 gives a stroke of 4; below 22.5 the minimum of 2.5 holds.
    const qreal stroke = qMax<qreal>(2.5, size_ / 9.0);
    // The pen straddles the ring, so half its width, plus 1 for smoothing, stays inside the
    // widget.
    const QRectF ring = QRectF(rect()).adjusted(stroke / 2 + 1, stroke / 2 + 1, -stroke / 2 - 1, -stroke / 2 - 1);
    p.setPen(QPen(color_, stroke, Qt::SolidLine, Qt::RoundCap));
    // The arc grows and shrinks while the whole turns.
    const qreal sweep = 40 + 230 * (0.5 - 0.5 * qCos(phase_ * 2 * M_PI));
    // Two full turns per loop, so phases 1 and 0 draw the same arc and the restart does not jump.
    const qreal start = -phase_ * 720;
    // Qt counts arcs in sixteenths of a degree; negative spans run clockwise. The sweep goes from
    // 40 degrees to 270 at half phase and back.
    p.drawArc(ring, int(start * 16), int(-sweep * 16));
}
