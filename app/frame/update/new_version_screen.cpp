#include "new_version_screen.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/status_colors.h"
#include "core/translations.h"
#include "version_control.h"
#include "widgets/plain_label.h"

NewVersionScreen::NewVersionScreen(QString currentVersion, QString latestVersion, QString message, QString downloadUrl,
                                   QWidget* parent)
    : QWidget(parent),
      url_(std::move(downloadUrl))
{
    setObjectName(QStringLiteral("NewVersionScreen"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#NewVersionScreen { background: #0F172A; }"));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    outer->addWidget(scroll);
    auto* area = new QWidget;
    scroll->setWidget(area);
    auto* centre = new QHBoxLayout(area);
    centre->addStretch();
    card_ = new QFrame(area);
    card_->setObjectName(QStringLiteral("NewVersionCard"));
    card_->setMaximumWidth(550);
    card_->setStyleSheet(QStringLiteral("#NewVersionCard { background: #1E293B; border-radius: 20px; }"));
    centre->addWidget(card_, 1);
    centre->addStretch();

    auto* col = new QVBoxLayout(card_);
    col->setContentsMargins(24, 24, 24, 24);
    col->setSpacing(16);
    auto add = [&](QLabel* l, int base) {
        scaledLabels_.append(l);
        baseSizes_.append(base);
        l->setAlignment(Qt::AlignCenter);
        col->addWidget(l);
        return l;
    };
    auto* badge = plainLabel(QStringLiteral("⟳"), 36, true, QColor(0x60, 0xA5, 0xFA), card_);
    badge->setFixedSize(96, 96);
    badge->setAlignment(Qt::AlignCenter);
    badge->setStyleSheet(QStringLiteral("color: #60A5FA; background: rgba(96,165,250,40); border-radius: 48px;"));
    col->addWidget(badge, 0, Qt::AlignHCenter);
    title_ = add(plainLabel(trEn(QStringLiteral("Yeni Versiyon Hazır!"), QStringLiteral("New Version Available!")), 26,
                            true, Qt::white, card_),
                 26);
    title_->setObjectName(QStringLiteral("NewVersionTitle"));
    message_ = add(plainLabel(message, 15, false, QColor(0x94, 0xA3, 0xB8), card_), 15);
    message_->setObjectName(QStringLiteral("NewVersionMessage"));

    auto* box = new QFrame(card_);
    box->setObjectName(QStringLiteral("NewVersionBox"));
    box->setStyleSheet(QStringLiteral("#NewVersionBox { background: rgba(255,255,255,13); border-radius: 12px; }"));
    auto* row = new QHBoxLayout(box);
    auto versionColumn = [&](const QString& caption, const QString& version, const QColor& color) {
        auto* c = new QVBoxLayout;
        auto* cap = plainLabel(caption, 12, false, QColor(0x94, 0xA3, 0xB8), box);
        auto* v = plainLabel(QStringLiteral("v") + version, 18, true, color, box);
        cap->setAlignment(Qt::AlignCenter);
        v->setAlignment(Qt::AlignCenter);
        scaledLabels_ << cap << v;
        baseSizes_ << 12 << 18;
        c->addWidget(cap);
        c->addWidget(v);
        return c;
    };
    row->addStretch();
    row->addLayout(versionColumn(trEn(QStringLiteral("Mevcut"), QStringLiteral("Current")), currentVersion,
                                 QColor(0x94, 0xA3, 0xB8)));
    row->addStretch();
    row->addWidget(plainLabel(QStringLiteral("→"), 18, false, QColor(0x94, 0xA3, 0xB8), box));
    row->addStretch();
    row->addLayout(
        versionColumn(trEn(QStringLiteral("Yeni"), QStringLiteral("New")), latestVersion, StatusColors::success()));
    row->addStretch();
    col->addWidget(box);

    auto* notice = plainLabel(trEn(QStringLiteral("Kullanmaya devam etmek için uygulamayı güncellemeniz zorunludur."),
                                   QStringLiteral("Update is required to continue using the application.")),
                              13, true, QColor(0xFB, 0xBF, 0x24), card_);
    notice->setStyleSheet(QStringLiteral("color: #FBBF24; background: rgba(251,191,36,30); border: 1px solid #B45309; "
                                         "border-radius: 10px; padding: 10px;"));
    add(notice, 13);

    download_ = new QPushButton(
        QStringLiteral("⤓  ") + trEn(QStringLiteral("Şimdi İndir"), QStringLiteral("Download Now")), card_);
    download_->setObjectName(QStringLiteral("DownloadNow"));
    download_->setMinimumHeight(56);
    download_->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background: #2563EB; border: none; border-radius: 12px; "
                       "font-weight: bold; font-size: 16pt; }"));
    col->addWidget(download_);
    connect(download_, &QPushButton::clicked, this, [this] { openDownloadAddress(url_); });

    webHint_ = add(plainLabel(trEn(QStringLiteral("Web için: Sayfayı yenileyin veya önbelleği temizleyin (Ctrl+F5)"),
                                   QStringLiteral("Web users: Refresh the page or clear cache (Ctrl+F5)")),
                              12, false, QColor(0x94, 0xA3, 0xB8), card_),
                   12);
    webHint_->setObjectName(QStringLiteral("NewVersionWebHint"));
    webHint_->setVisible(false);
    applyScale();
}

void NewVersionScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    applyScale();
}

void NewVersionScreen::applyScale()
{
    const int w = width();
    const double text = w < 360 ? 0.9 : w < 600 ? 1.0 : w < 1200 ? 1.1 : 1.2;
    const double gaps = w < 600 ? 1.0 : w < 1200 ? 1.5 : 2.0;
    webHint_->setVisible(w >= 1200);
    if (text == lastTextScale_ && gaps == lastGapScale_) return;
    lastTextScale_ = text;
    lastGapScale_ = gaps;
    for (int i = 0; i < scaledLabels_.size(); ++i) {
        QFont f = scaledLabels_[i]->font();
        f.setPointSizeF(baseSizes_[i] * text);
        scaledLabels_[i]->setFont(f);
    }
    if (auto* l = card_->layout()) {
        const int m = int(24 * gaps);
        l->setContentsMargins(m, m, m, m);
        l->setSpacing(int(16 * gaps));
    }
}
