#include "update_available_dialog.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/status_colors.h"
#include "core/translations.h"
#include "version_control.h"
#include "widgets/app_theme.h"
#include "widgets/plain_label.h"

UpdateAvailableDialog::UpdateAvailableDialog(const QString& message, const QString& downloadUrl, bool updateRequired,
                                             std::optional<QString> currentVersion,
                                             std::optional<QString> latestVersion, QWidget* parent)
    : AppDialog(parent),
      url_(downloadUrl),
      required_(updateRequired)
{
    setObjectName(QStringLiteral("UpdateAvailableDialog"));
    setModal(true);
    if (required_) setWindowFlags(windowFlags() & ~Qt::WindowCloseButtonHint);
    const QColor red = StatusColors::error();
    const QColor orange = StatusColors::warning();
    const QColor accent = required_ ? red : orange;
    const bool dark = AppTheme::current().scheme.dark;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);

    auto* titleRow = new QHBoxLayout;
    auto* icon = plainLabel(QStringLiteral("⟳"), 24, true, accent, this);
    icon->setFixedSize(32, 32);
    icon->setAlignment(Qt::AlignCenter);
    titleRow->addWidget(icon);
    titleRow->addSpacing(12);
    auto* title = plainLabel(required_ ? trEn(QStringLiteral("Zorunlu Güncelleme"), QStringLiteral("Required Update"))
                                       : trEn(QStringLiteral("Güncelleme Mevcut"), QStringLiteral("Update Available")),
                             18, true, QColor(), this);
    title->setObjectName(QStringLiteral("UpdateTitle"));
    titleRow->addWidget(title, 1);
    layout->addLayout(titleRow);
    layout->addSpacing(12);

    auto* messageLabel = plainLabel(message, 11, false, QColor(), this);
    messageLabel->setObjectName(QStringLiteral("UpdateMessage"));
    layout->addWidget(messageLabel);
    layout->addSpacing(12);

    if (currentVersion && latestVersion) {
        auto* box = new QFrame(this);
        box->setObjectName(QStringLiteral("VersionBox"));
        box->setStyleSheet(QStringLiteral("#VersionBox { border-radius: 12px; background: %1; }")
                               .arg(cssColor(dark ? QColor(255, 255, 255, 20) : QColor(0, 0, 0, 10))));
        auto* row = new QHBoxLayout(box);
        auto column = [&](const QString& caption, const QString& version, const QColor& color) {
            auto* col = new QVBoxLayout;
            auto* c = plainLabel(caption, 11, false, QColor(0x9E, 0x9E, 0x9E), box);
            c->setAlignment(Qt::AlignCenter);
            auto* v = plainLabel(QStringLiteral("v") + version, 16, true, color, box);
            v->setAlignment(Qt::AlignCenter);
            col->addWidget(c);
            col->addWidget(v);
            return col;
        };
        row->addStretch();
        row->addLayout(column(trEn(QStringLiteral("Mevcut"), QStringLiteral("Current")), *currentVersion, red));
        row->addStretch();
        row->addWidget(plainLabel(QStringLiteral("→"), 16, false, QColor(0x9E, 0x9E, 0x9E), box));
        row->addStretch();
        row->addLayout(
            column(trEn(QStringLiteral("Yeni"), QStringLiteral("Latest")), *latestVersion, StatusColors::success()));
        row->addStretch();
        layout->addWidget(box);
        layout->addSpacing(12);
    }

    if (required_) {
        auto* notice = new QFrame(this);
        notice->setObjectName(QStringLiteral("RequiredNotice"));
        notice->setStyleSheet(
            QStringLiteral("#RequiredNotice { border: 1px solid %1; border-radius: 8px; background: %2; }")
                .arg(cssColor(red), cssColor(dark ? QColor(0xF4, 0x43, 0x36, 38) : QColor(0xFF, 0xEB, 0xEE))));
        auto* row = new QHBoxLayout(notice);
        row->addWidget(plainLabel(QStringLiteral("⚠"), 14, true, red, notice));
        row->addWidget(
            plainLabel(
                trEn(QStringLiteral("Bu güncelleme zorunludur. Uygulamayı kullanmaya devam etmek için "
                                    "güncellemeniz gerekmektedir."),
                     QStringLiteral("This update is required. You must update to continue using the application.")),
                12, true, red, notice),
            1);
        layout->addWidget(notice);
    }

    layout->addSpacing(16);
    auto* actions = new QHBoxLayout;
    download_ = new QPushButton(
        QStringLiteral("⤓  ") + trEn(QStringLiteral("Güncellemeyi İndir"), QStringLiteral("Download Update")), this);
    download_->setObjectName(QStringLiteral("DownloadUpdate"));
    download_->setStyleSheet(
        QStringLiteral(
            "QPushButton { color: white; background: %1; border: none; border-radius: 12px; padding: 8px 16px; }")
            .arg(cssColor(accent)));
    if (required_) {
        download_->setMinimumHeight(45);
        actions->addWidget(download_, 1);
    } else {
        later_ = new QPushButton(trEn(QStringLiteral("Daha Sonra"), QStringLiteral("Later")), this);
        later_->setObjectName(QStringLiteral("UpdateLater"));
        later_->setProperty("variant", QStringLiteral("text"));
        connect(later_, &QPushButton::clicked, this, &QDialog::accept);
        actions->addStretch();
        actions->addWidget(later_);
        actions->addWidget(download_);
    }
    layout->addLayout(actions);

    connect(download_, &QPushButton::clicked, this, [this] {
        QPointer<UpdateAvailableDialog> self(this);
        [](QPointer<UpdateAvailableDialog> dialog, QString url, bool required) -> QCoro::Task<void> {
            co_await openDownloadAddress(url);
            if (!required && dialog && dialog->isVisible()) dialog->accept();
        }(self, url_, required_);
    });
}

void UpdateAvailableDialog::reject()
{
    if (!required_) QDialog::reject();
}

void UpdateAvailableDialog::closeEvent(QCloseEvent* event)
{
    if (required_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
