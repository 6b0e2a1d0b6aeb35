/*
 * Builds the update prompt in one of two forms, chosen once by required_. The optional form has a
 * later button and closes after the download address has been handled. The compulsory form adds a
 * notice, offers the download alone and stays open: the constructor removes the close button,
 * reject and closeEvent refuse, and the download handler does not accept.
 */
#include "update_available_dialog.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/translations.h"
#include "version_control.h"
#include "widgets/app_theme.h"
#include "widgets/plain_label.h"

// The two versions are shown only when both are given; the message and the address are taken as
// they come.
UpdateAvailableDialog::UpdateAvailableDialog(const QString& message, const QString& downloadUrl, bool updateRequired,
                                             std::optional<QString> currentVersion,
                                             std::optional<QString> latestVersion, QWidget* parent)
    : AppDialog(parent),
      url_(downloadUrl),
      required_(updateRequired)
{
    setObjectName(QStringLiteral("UpdateAvailableDialog"));
    setModal(true);
    // Done before the dialog is first shown, because setWindowFlags hides a window that is already
    // visible. Removing the button is only the visible part; reject and closeEvent do the
    // refusing.
    if (required_) setWindowFlags(windowFlags() & ~Qt::WindowCloseButtonHint);
    // One tone for the icon and the download button, so both tell compulsory from optional.
    const Tone accent = required_ ? Tone::Error : Tone::Warning;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);

    auto* titleRow = new QHBoxLayout;
    auto* icon = plainLabel(QStringLiteral("⟳"), 24, true, this);
    setTone(icon, accent);
    icon->setFixedSize(32, 32);
    icon->setAlignment(Qt::AlignCenter);
    titleRow->addWidget(icon);
    titleRow->addSpacing(12);
    auto* title = plainLabel(required_ ? trEn(QStringLiteral("Zorunlu Güncelleme"), QStringLiteral("Required Update"))
                                       : trEn(QStringLiteral("Güncelleme Mevcut"), QStringLiteral("Update Available")),
                             18, true, this);
    title->setObjectName(QStringLiteral("UpdateTitle"));
    titleRow->addWidget(title, 1);
    layout->addLayout(titleRow);
    layout->addSpacing(12);

    auto* messageLabel = plainLabel(message, 11, false, this);
    messageLabel->setObjectName(QStringLiteral("UpdateMessage"));
    layout->addWidget(messageLabel);
    layout->addSpacing(12);

    // With one version missing there is nothing to compare, so the whole box and the spacing after
    // it are left out.
    if (currentVersion && latestVersion) {
        auto* box = new QFrame(this);
        box->setObjectName(QStringLiteral("VersionBox"));
        setStyleRole(box, StyleRole::VersionBox);
        auto* row = new QHBoxLayout(box);
        // Builds a caption above its version. The labels belong to box, and the returned layout
        // gets its owner when the row adds it.
        auto column = [&](const QString& caption, const QString& version, Tone tone) {
            auto* col = new QVBoxLayout;
            auto* c = plainLabel(caption, 11, false, box);
            setStyleRole(c, StyleRole::Hint);
            c->setAlignment(Qt::AlignCenter);
            auto* v = plainLabel(QStringLiteral("v") + version, 16, true, box);
            setTone(v, tone);
            v->setAlignment(Qt::AlignCenter);
            col->addWidget(c);
            col->addWidget(v);
            return col;
        };
        row->addStretch();
        row->addLayout(column(trEn(QStringLiteral("Mevcut"), QStringLiteral("Current")), *currentVersion, Tone::Error));
        row->addStretch();
        auto* arrow = plainLabel(QStringLiteral("→"), 16, false, box);
        setStyleRole(arrow, StyleRole::Hint);
        row->addWidget(arrow);
        row->addStretch();
        row->addLayout(column(trEn(QStringLiteral("Yeni"), QStringLiteral("Latest")), *latestVersion, Tone::Success));
        row->addStretch();
        layout->addWidget(box);
        layout->addSpacing(12);
    }

    if (required_) {
        auto* notice = new QFrame(this);
        notice->setObjectName(QStringLiteral("RequiredNotice"));
        setStyleRole(notice, StyleRole::ErrorNotice);
        auto* row = new QHBoxLayout(notice);
        auto* mark = plainLabel(QStringLiteral("⚠"), 14, true, notice);
        setTone(mark, Tone::Error);
        row->addWidget(mark);
        auto* text = plainLabel(
            trEn(QStringLiteral("Bu güncelleme zorunludur. Uygulamayı kullanmaya devam etmek için "
                                "güncellemeniz gerekmektedir."),
                 QStringLiteral("This update is required. You must update to continue using the application.")),
            12, true, notice);
        setTone(text, Tone::Error);
        row->addWidget(text, 1);
        layout->addWidget(notice);
    }

    layout->addSpacing(16);
    auto* actions = new QHBoxLayout;
    download_ = new QPushButton(
        QStringLiteral("⤓  ") + trEn(QStringLiteral("Güncellemeyi İndir"), QStringLiteral("Download Update")), this);
    download_->setObjectName(QStringLiteral("DownloadUpdate"));
    setStyleRole(download_, StyleRole::AccentButton);
    setTone(download_, accent);
    // The compulsory form gives the download button the whole row. later_ then stays null, so
    // users of laterButton must test it.
    if (required_) {
        download_->setMinimumHeight(45);
        actions->addWidget(download_, 1);
    } else {
        later_ = new QPushButton(trEn(QStringLiteral("Daha Sonra"), QStringLiteral("Later")), this);
        later_->setObjectName(QStringLiteral("UpdateLater"));
        later_->setProperty("variant", QStringLiteral("text"));
        // Later ends in accept, as a finished download does, so the result code does not tell the
        // two apart.
        connect(later_, &QPushButton::clicked, this, &QDialog::accept);
        actions->addStretch();
        actions->addWidget(later_);
        actions->addWidget(download_);
    }
    layout->addLayout(actions);

    connect(download_, &QPushButton::clicked, this, [this] {
        // Opening is asynchronous. With this as context the callback runs only while the dialog
        // still exists, and the coroutine has its own copy of the address.
        QCoro::connect(openDownloadAddress(url_), this, [this] {
            // Later may have closed the dialog while the address was being opened; the visibility
            // test prevents a second accept. A compulsory dialog stays, so the download can be
            // started again.
            if (!required_ && isVisible()) accept();
        });
    });
}

// QDialog sends the Escape key here, so an empty override for the compulsory case keeps that key
// from closing it.
void UpdateAvailableDialog::reject()
{
    if (!required_) QDialog::reject();
}

// Covers close requests that do not need the title bar's button, such as a keyboard shortcut of
// the window system or a call to close().
void UpdateAvailableDialog::closeEvent(QCloseEvent* event)
{
    if (required_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
