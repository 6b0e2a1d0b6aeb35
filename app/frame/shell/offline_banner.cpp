/*
 * Keeps a strip whose fixed height is animated, so the layout holding it gives and takes back room
 * in steps. setOffline stores the new state and starts the animation towards that state's height;
 * the value handler turns each reported value into the widget's height.
 */
#include "offline_banner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVariantAnimation>

#include "core/translations.h"
#include "widgets/app_theme.h"
#include "widgets/elided_label.h"
#include "widgets/glyphs.h"
#include "widgets/routes.h"

OfflineBanner::OfflineBanner(QWidget* parent)
    : QWidget(parent),
      animation_(new QVariantAnimation(this)),
      icon_(new QLabel(this)),
      text_(new ElidedLabel(QString(), 1, this))
{
    setObjectName(QStringLiteral("OfflineBanner"));
    icon_->setPixmap(glyphPixmap(Glyph::CloudOff, ThemeColor::onColor(), 13, devicePixelRatioF()));
    icon_->setFixedSize(13, 13);
    text_->setColor(ThemeColor::onColor());
    QFont f = text_->font();
    f.setPointSizeF(AppTheme::pointSize(11));
    text_->setFont(f);
    text_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(6);
    row->addStretch(1);
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    row->addWidget(text_, 0, Qt::AlignVCenter);
    row->addStretch(1);

    animation_->setDuration(kDurationMs);
    animation_->setEasingCurve(curve());
    connect(animation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { setFixedHeight(v.toInt()); });
    // Matches the initial offline_ of false, so a first setOffline(false) has nothing to do.
    setFixedHeight(0);
    retranslate();
}

QEasingCurve OfflineBanner::curve() { return cubicCurve(0.42, 0, 0.58, 1); }

void OfflineBanner::retranslate() { text_->setText(translate(QStringLiteral("msg_offline_saving"))); }

QString OfflineBanner::text() const { return text_->text(); }

void OfflineBanner::setOffline(bool offline)
{
    // Repeating the same state must not restart a running animation.
    if (offline == offline_) return;
    offline_ = offline;
    animation_->stop();
    // Starting from the present height avoids a jump on a quick reversal: back online at 12 px,
    // the strip runs from 12 to 0. targetHeight() reads offline_, so the new state is stored
    // first.
    animation_->setStartValue(height());
    animation_->setEndValue(targetHeight());
    animation_->start();
}

void OfflineBanner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), ThemeColor::offline());
}
