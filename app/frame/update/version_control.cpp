#include "version_control.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>
#include <limits>

#include "core/app_context.h"
#include "core/cloud_auth.h"
#include "core/cloud_errors.h"
#include "core/dev_log.h"
#include "core/resubscribing_listener.h"
#include "core/status_colors.h"
#include "core/translations.h"
#include "core/url_opener.h"
#include "session/collections.h"
#include "session/field_reader.h"
#include "widgets/app_theme.h"
#include "widgets/navigator.h"
#include "widgets/routes.h"

namespace {

// The record is read strictly: a field of another type throws.
void throwOnWrongType(const FieldReader& fields)
{
    if (const std::optional<FieldError>& wrong = fields.error())
        throw CloudException(CloudDatabase::pluginName(), error_codes::kInvalidArgument,
                             QStringLiteral("version_control.%1 has an unexpected type").arg(wrong->field));
}

struct Record {
    QString min;
    QString latest;
    bool required = false;
};

Record readRecord(const QVariantMap& data)
{
    FieldReader fields(data, FieldMode::Strict);
    const Record r{fields.text(QStringLiteral("min_version")).value_or(QStringLiteral("0.0.0")),
                   fields.text(QStringLiteral("latest_version")).value_or(QStringLiteral("0.0.0")),
                   fields.flag(QStringLiteral("update_required")).value_or(false)};
    throwOnWrongType(fields);
    return r;
}

// The update's texts and address; absent or null ones take the fallbacks.
void readMessages(const QVariantMap& data, UpdateInfo& info, const QString& messageTr, const QString& messageEn)
{
    FieldReader fields(data, FieldMode::Strict);
    info.messageTr = fields.text(QStringLiteral("update_message_tr")).value_or(messageTr);
    info.messageEn = fields.text(QStringLiteral("update_message_en")).value_or(messageEn);
    info.downloadUrl = fields.text(QStringLiteral("download_url")).value_or(QString());
    throwOnWrongType(fields);
}

DocumentReference versionRecord()
{
    return CloudDatabase::instance().collection(collections::kAppConfig).doc(collections::kVersionControl);
}

QList<qint64> versionParts(const QString& text)
{
    QList<qint64> parts;
    for (const QString& part : cleanVersionText(text).split(QLatin1Char('.'))) {
        bool ok = false;
        const qint64 n = part.toLongLong(&ok);
        parts.append(ok ? n : 0);
    }
    while (parts.size() < 3) parts.append(0);
    return parts;
}

QLabel* label(const QString& text, int pointSize, bool bold, const QColor& color, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText); // messages come from the cloud
    l->setWordWrap(true);
    QFont f = l->font();
    f.setPointSizeF(pointSize);
    f.setBold(bold);
    l->setFont(f);
    if (color.isValid()) l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(cssColor(color)));
    return l;
}

} // namespace

QString UpdateInfo::message() const { return currentLanguage() == QLatin1String("tr") ? messageTr : messageEn; }

QString cleanVersionText(const QString& text)
{
    QString t = text;
    if (const qsizetype plus = t.indexOf(QLatin1Char('+')); plus >= 0) t.truncate(plus);
    if (const qsizetype minus = t.indexOf(QLatin1Char('-')); minus >= 0) t.truncate(minus);
    static const QRegularExpression other(QStringLiteral("[^0-9.]"));
    t.remove(other);
    return t;
}

bool isVersionOlder(const QString& current, const QString& other)
{
    if (current.isEmpty()) return !other.isEmpty();
    const QList<qint64> a = versionParts(current);
    const QList<qint64> b = versionParts(other);
    for (int i = 0; i < 3; ++i) {
        if (a[i] < b[i]) return true;
        if (a[i] > b[i]) return false;
    }
    return false;
}

qint64 versionNumber(const QString& text)
{
    const QString clean = cleanVersionText(text);
    if (clean.isEmpty()) return 0;
    const QList<qint64> parts = versionParts(clean);
    // Beyond this the sum would not fit: an unreadable version.
    constexpr qint64 kLargest = std::numeric_limits<qint64>::max() / 20000;
    for (int i = 0; i < 3; ++i)
        if (parts[i] < 0 || parts[i] > kLargest) return 0;
    return parts[0] * 10000 + parts[1] * 100 + parts[2];
}

QString installedVersion() { return AppContext::instance().version.productVersion; }

QCoro::Task<std::optional<UpdateInfo>> checkForUpdate()
{
    try {
        const QString installed = installedVersion();
        DocumentSnapshot record;
        bool serverFailed = false;
        try {
            record = co_await versionRecord().get(Source::Server);
        } catch (const CloudException&) {
            serverFailed = true;
        }
        if (serverFailed) record = co_await versionRecord().get(Source::Cache);
        if (!record.exists || record.data.isEmpty()) co_return std::nullopt;
        const Record r = readRecord(record.data);
        const QString current = cleanVersionText(installed);
        const bool olderThanLatest = isVersionOlder(current, r.latest);
        const bool belowMinimum = isVersionOlder(current, r.min);
        if (!olderThanLatest) co_return std::nullopt;
        UpdateInfo info;
        info.updateRequired = belowMinimum || r.required;
        info.currentVersion = current;
        info.latestVersion = r.latest;
        readMessages(record.data, info, QString(), QString());
        co_return info;
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

std::optional<UpdateInfo> requiredUpdateFrom(const DocumentSnapshot& record, const QString& current)
{
    if (!record.exists || record.data.isEmpty()) return std::nullopt;
    const Record r = readRecord(record.data);
    if (!(isVersionOlder(current, r.min) || (r.required && isVersionOlder(current, r.latest)))) return std::nullopt;
    UpdateInfo info;
    info.updateRequired = true;
    info.currentVersion = current;
    info.latestVersion = r.latest;
    readMessages(record.data, info, QStringLiteral("Güncelleme gerekli."), QStringLiteral("Update required."));
    return info;
}

ListenerRegistration VersionCheckStream(std::function<void(const std::optional<UpdateInfo>&)> onItem,
                                        std::function<void(const QString& error)> onError,
                                        std::function<void()> onEnded)
{
    const QString current = cleanVersionText(installedVersion());
    return versionRecord().snapshots(
        [current, onItem, onError](const DocumentSnapshot& snapshot) {
            std::optional<UpdateInfo> item;
            try {
                item = requiredUpdateFrom(snapshot, current);
            } catch (const CloudException& e) {
                if (onError) onError(e.text());
                return;
            }
            if (onItem) onItem(item);
        },
        [onError, onEnded](const CloudException& e) {
            if (onError) onError(e.text());
            if (onEnded) onEnded();
        });
}

void startVersionWatch(ResubscribingListener& watch, std::function<void(const UpdateInfo&)> onUpdateRequired)
{
    QPointer<ResubscribingListener> guard(&watch);
    watch.start([guard, onUpdateRequired]() -> ListenerRegistration {
        if (!guard) return {};
        return VersionCheckStream(
            [guard, onUpdateRequired](const std::optional<UpdateInfo>& item) {
                if (!guard) return;
                guard->succeeded();
                if (item && onUpdateRequired) onUpdateRequired(*item);
            },
            [](const QString& error) { devLog(QStringLiteral("Versiyon kontrol hatası: ") + error); },
            [guard] {
                if (guard) guard->failed();
            });
    });
}

namespace {

NewVersionScreen* newVersionScreenFor(const UpdateInfo& info)
{
    return new NewVersionScreen(info.currentVersion, info.latestVersion, info.message(), info.downloadUrl);
}

} // namespace

void openNewVersionPage(QWidget* shell, const UpdateInfo& info)
{
    if (!isScreenPresent(shell)) return;
    Navigator* navigator = Navigator::of(shell);
    if (!navigator) return;
    navigator->pushAndRemoveAll(std::make_unique<SlideUpRoute>(newVersionScreenFor(info)));
}

QCoro::Task<void> showMandatoryUpdate(QWidget* screen)
{
    QPointer<QWidget> guard(screen);
    const std::optional<UpdateInfo> info = co_await checkForUpdate();
    if (!info || !info->updateRequired || !guard || !isScreenPresent(guard)) co_return;
    Navigator* navigator = Navigator::of(guard);
    if (!navigator) co_return;
    navigator->pushAndRemoveAll(std::make_unique<SlideUpRoute>(newVersionScreenFor(*info)));
}

namespace {

QCoro::Task<void> refusalCheck(QPointer<QWidget> screen, std::function<void()> showPermissionText)
{
    const std::optional<UpdateInfo> info = co_await checkForUpdate();
    if (info && info->updateRequired) {
        if (!screen || !isScreenPresent(screen)) co_return;
        co_await showMandatoryUpdate(screen);
        co_return;
    }
    showPermissionText();
}

} // namespace

void installMandatoryUpdateCheck()
{
    setMandatoryUpdateHandler([](QWidget* screen, std::function<void()> showPermissionText) {
        refusalCheck(QPointer<QWidget>(screen), std::move(showPermissionText));
    });
}

namespace {

QVariantMap stampFields(const QString& clean)
{
    return QVariantMap{{QStringLiteral("lastAppVersion"), clean},
                       {QStringLiteral("lastAppVersionInt"), versionNumber(clean)},
                       {QStringLiteral("lastActive"), FieldValue::serverTimestamp()}};
}

} // namespace

QCoro::Task<void> versionStamp()
{
    const auto user = CloudAuth::instance().currentUser();
    if (!user) {
        devLog(QStringLiteral("Version stamp skipped: No user logged in."));
        co_return;
    }
    const QString clean = cleanVersionText(installedVersion());
    if (clean.isEmpty()) {
        devLog(QStringLiteral("Version stamp error: Clean version string is empty."));
        co_return;
    }
    try {
        co_await CloudDatabase::instance().collection(collections::kUsers).doc(user->uid).update(stampFields(clean));
        devLog(QStringLiteral("✅ App version stamped successfully: ") + clean);
    } catch (const std::exception& e) {
        const QString text = errorText(e);
        devLog(QStringLiteral("❌ Version stamp error: ") + text);
        if (text.contains(error_codes::kNotFound))
            devLog(QStringLiteral("User document does not exist yet. Stamp will be retried later."));
    }
}

QCoro::Task<void> openDownloadAddress(QString address)
{
    // Only web addresses: the record is written by people, and an address
    // of another kind (a file, a program) must not be started from here.
    if (!url_opener::isWebAddress(address)) co_return;
    co_await url_opener::open(address.trimmed());
}

// ---- UpdateAvailableDialog ---------------------------------------------------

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
    auto* icon = label(QStringLiteral("⟳"), 24, true, accent, this);
    icon->setFixedSize(32, 32);
    icon->setAlignment(Qt::AlignCenter);
    titleRow->addWidget(icon);
    titleRow->addSpacing(12);
    auto* title = label(required_ ? trEn(QStringLiteral("Zorunlu Güncelleme"), QStringLiteral("Required Update"))
                                  : trEn(QStringLiteral("Güncelleme Mevcut"), QStringLiteral("Update Available")),
                        18, true, QColor(), this);
    title->setObjectName(QStringLiteral("UpdateTitle"));
    titleRow->addWidget(title, 1);
    layout->addLayout(titleRow);
    layout->addSpacing(12);

    auto* messageLabel = label(message, 11, false, QColor(), this);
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
            auto* c = label(caption, 11, false, QColor(0x9E, 0x9E, 0x9E), box);
            c->setAlignment(Qt::AlignCenter);
            auto* v = label(QStringLiteral("v") + version, 16, true, color, box);
            v->setAlignment(Qt::AlignCenter);
            col->addWidget(c);
            col->addWidget(v);
            return col;
        };
        row->addStretch();
        row->addLayout(column(trEn(QStringLiteral("Mevcut"), QStringLiteral("Current")), *currentVersion, red));
        row->addStretch();
        row->addWidget(label(QStringLiteral("→"), 16, false, QColor(0x9E, 0x9E, 0x9E), box));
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
        row->addWidget(label(QStringLiteral("⚠"), 14, true, red, notice));
        row->addWidget(
            label(trEn(QStringLiteral("Bu güncelleme zorunludur. Uygulamayı kullanmaya devam etmek için "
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

// ---- NewVersionScreen ----------------------------------------------------------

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
    auto* badge = label(QStringLiteral("⟳"), 36, true, QColor(0x60, 0xA5, 0xFA), card_);
    badge->setFixedSize(96, 96);
    badge->setAlignment(Qt::AlignCenter);
    badge->setStyleSheet(QStringLiteral("color: #60A5FA; background: rgba(96,165,250,40); border-radius: 48px;"));
    col->addWidget(badge, 0, Qt::AlignHCenter);
    title_ = add(label(trEn(QStringLiteral("Yeni Versiyon Hazır!"), QStringLiteral("New Version Available!")), 26, true,
                       Qt::white, card_),
                 26);
    title_->setObjectName(QStringLiteral("NewVersionTitle"));
    message_ = add(label(message, 15, false, QColor(0x94, 0xA3, 0xB8), card_), 15);
    message_->setObjectName(QStringLiteral("NewVersionMessage"));

    auto* box = new QFrame(card_);
    box->setObjectName(QStringLiteral("NewVersionBox"));
    box->setStyleSheet(QStringLiteral("#NewVersionBox { background: rgba(255,255,255,13); border-radius: 12px; }"));
    auto* row = new QHBoxLayout(box);
    auto versionColumn = [&](const QString& caption, const QString& version, const QColor& color) {
        auto* c = new QVBoxLayout;
        auto* cap = label(caption, 12, false, QColor(0x94, 0xA3, 0xB8), box);
        auto* v = label(QStringLiteral("v") + version, 18, true, color, box);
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
    row->addWidget(label(QStringLiteral("→"), 18, false, QColor(0x94, 0xA3, 0xB8), box));
    row->addStretch();
    row->addLayout(
        versionColumn(trEn(QStringLiteral("Yeni"), QStringLiteral("New")), latestVersion, StatusColors::success()));
    row->addStretch();
    col->addWidget(box);

    auto* notice = label(trEn(QStringLiteral("Kullanmaya devam etmek için uygulamayı güncellemeniz zorunludur."),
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

    webHint_ = add(label(trEn(QStringLiteral("Web için: Sayfayı yenileyin veya önbelleği temizleyin (Ctrl+F5)"),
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
