/*
 * Builds a scrollable page with one centred card that names both versions and starts the download.
 * The constructor creates every widget once and records the labels that follow the window's width,
 * each with its base size. From then on applyScale, run at the end of construction and on each
 * resize, picks a text scale and a gap scale from the width and applies them to the recorded
 * labels, the button and the card's layout.
 */
#include "new_version_screen.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/async.h"
#include "core/translations.h"
#include "version_control.h"
#include "widgets/app_theme.h"
#include "widgets/plain_label.h"

NewVersionScreen::NewVersionScreen(QString currentVersion, QString latestVersion, QString message, QString downloadUrl,
                                   QWidget* parent)
    : QWidget(parent),
      url_(std::move(downloadUrl))
{
    setObjectName(QStringLiteral("NewVersionScreen"));
    // A QWidget subclass does not paint a style sheet background by itself; this attribute makes
    // it do so.
    setAttribute(Qt::WA_StyledBackground);
    setStyleRole(this, StyleRole::UpdatePage);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    // Lets the area fill the viewport, while a window too small for the card gets scroll bars.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* area = new QWidget;
    scroll->setWidget(area);
    auto* centre = new QHBoxLayout(area);
    centre->addStretch();
    card_ = new QFrame(area);
    card_->setObjectName(QStringLiteral("NewVersionCard"));
    card_->setMaximumWidth(550);
    setStyleRole(card_, StyleRole::UpdateCard);
    // With stretch 1 against 0 at the sides, the card takes the width first; beyond its 550
    // maximum the rest goes to both sides and keeps it centred.
    centre->addWidget(card_, 1);
    centre->addStretch();

    auto* col = new QVBoxLayout(card_);
    col->setContentsMargins(24, 24, 24, 24);
    col->setSpacing(16);
    auto styled = [](QLabel* l, StyleRole role) {
        setStyleRole(l, role);
        return l;
    };
    // Puts a label into the card and registers it for scaling. Index i of scaledLabels_ and of
    // baseSizes_ must mean the same label, so the two lists grow together.
    auto add = [&](QLabel* l, int base) {
        scaledLabels_.append(l);
        baseSizes_.append(base);
        l->setAlignment(Qt::AlignCenter);
        col->addWidget(l);
        return l;
    };
    // Not registered for scaling: the badge keeps its text size to match its fixed 96 by 96
    // square.
    auto* badge = styled(plainLabel(QStringLiteral("⟳"), 36, true, card_), StyleRole::UpdateBadge);
    badge->setFixedSize(96, 96);
    badge->setAlignment(Qt::AlignCenter);
    col->addWidget(badge, 0, Qt::AlignHCenter);
    title_ =
        add(styled(plainLabel(trEn(QStringLiteral("Yeni Versiyon Hazır!"), QStringLiteral("New Version Available!")),
                              26, true, card_),
                   StyleRole::UpdateTitle),
            26);
    title_->setObjectName(QStringLiteral("NewVersionTitle"));
    message_ = add(styled(plainLabel(message, 15, false, card_), StyleRole::UpdateMuted), 15);
    message_->setObjectName(QStringLiteral("NewVersionMessage"));

    auto* box = new QFrame(card_);
    box->setObjectName(QStringLiteral("NewVersionBox"));
    setStyleRole(box, StyleRole::UpdateVersionBox);
    auto* row = new QHBoxLayout(box);
    // The new version in green, the installed one like the captions.
    auto versionColumn = [&](const QString& caption, const QString& version, bool isNew) {
        auto* c = new QVBoxLayout;
        auto* cap = styled(plainLabel(caption, 12, false, box), StyleRole::UpdateMuted);
        auto* v = plainLabel(QStringLiteral("v") + version, 18, true, box);
        if (isNew)
            setTone(v, Tone::Success);
        else
            setStyleRole(v, StyleRole::UpdateMuted);
        cap->setAlignment(Qt::AlignCenter);
        v->setAlignment(Qt::AlignCenter);
        // These labels go into the box's own columns, so they are registered here and not through
        // add, in the same order in both lists.
        scaledLabels_ << cap << v;
        baseSizes_ << 12 << 18;
        c->addWidget(cap);
        c->addWidget(v);
        return c;
    };
    row->addStretch();
    row->addLayout(versionColumn(trEn(QStringLiteral("Mevcut"), QStringLiteral("Current")), currentVersion, false));
    row->addStretch();
    row->addWidget(styled(plainLabel(QStringLiteral("→"), 18, false, box), StyleRole::UpdateMuted));
    row->addStretch();
    row->addLayout(versionColumn(trEn(QStringLiteral("Yeni"), QStringLiteral("New")), latestVersion, true));
    row->addStretch();
    col->addWidget(box);

    auto* notice = plainLabel(trEn(QStringLiteral("Kullanmaya devam etmek için uygulamayı güncellemeniz zorunludur."),
                                   QStringLiteral("Update is required to continue using the application.")),
                              13, true, card_);
    setStyleRole(notice, StyleRole::UpdateNotice);
    add(notice, 13);

    download_ = new QPushButton(
        QStringLiteral("⤓  ") + trEn(QStringLiteral("Şimdi İndir"), QStringLiteral("Download Now")), card_);
    download_->setObjectName(QStringLiteral("DownloadNow"));
    download_->setMinimumHeight(56);
    setStyleRole(download_, StyleRole::UpdateDownload);
    col->addWidget(download_);
    // The address is passed by value into the coroutine, so the opening can finish even if the
    // page goes first.
    connect(download_, &QPushButton::clicked, this, [this] { startDetached(openDownloadAddress(url_)); });

    webHint_ =
        add(styled(plainLabel(trEn(QStringLiteral("Web için: Sayfayı yenileyin veya önbelleği temizleyin (Ctrl+F5)"),
                                   QStringLiteral("Web users: Refresh the page or clear cache (Ctrl+F5)")),
                              12, false, card_),
                   StyleRole::UpdateMuted),
            12);
    webHint_->setObjectName(QStringLiteral("NewVersionWebHint"));
    webHint_->setVisible(false);
    // Must come last: applyScale uses webHint_, download_ and card_ without a null check.
    applyScale();
}

void NewVersionScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    applyScale();
}

// At a width of 800 the text scale is 1.1 and the gap scale 1.5: the message goes from 15 to 16.5,
// the card's margins from 24 to 36 and its spacing from 16 to 24.
void NewVersionScreen::applyScale()
{
    const int w = width();
    const double text = w < 360 ? 0.9 : w < 600 ? 1.0 : w < 1200 ? 1.1 : 1.2;
    const double gaps = w < 600 ? 1.0 : w < 1200 ? 1.5 : 2.0;
    webHint_->setVisible(w >= 1200);
    // A resize within the same width band stops here, without setting fonts and margins again.
    // Exact comparison works because the values come from the same literals, and the initial 0
    // lets the first call through.
    if (text == lastTextScale_ && gaps == lastGapScale_) return;
    lastTextScale_ = text;
    lastGapScale_ = gaps;
    for (int i = 0; i < scaledLabels_.size(); ++i) {
        QFont f = scaledLabels_[i]->font();
        // Scales from the base size, not from the font's present size, so repeated resizes do not
        // add up.
        f.setPointSizeF(AppTheme::pointSize(baseSizes_[i] * text));
        scaledLabels_[i]->setFont(f);
    }
    download_->setFont(AppTheme::sizedFont(kDownloadTextSize * text, QFont::Bold));
    if (auto* l = card_->layout()) {
        const int m = int(24 * gaps);
        l->setContentsMargins(m, m, m, m);
        l->setSpacing(int(16 * gaps));
    }
}
