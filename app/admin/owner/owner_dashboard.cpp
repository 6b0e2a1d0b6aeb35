/*
 * Shows the platform owner live figures about the companies, fed by a query on the admin users.
 * The constructor builds the fixed parts, a spinner and an empty stats_ layout, then starts the
 * listener. Each snapshot goes through onSnapshot, which filters the documents once and derives
 * both the counts and the newest companies from that same list. The cards are never updated in
 * place: every snapshot replaces them all, so a card pointer taken from the dashboard holds only
 * until the next one.
 */
#include "owner_dashboard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "core/cloud_database.h"
#include "core/status_colors.h"
#include "core/translations.h"
#include "owner_page.h"
#include "session/collections.h"
#include "widgets/app_theme.h"
#include "widgets/elided_label.h"
#include "widgets/plain_label.h"
#include "widgets/progress_spinner.h"

bool isListedCompanyAdmin(const QVariantMap& document)
{
    // An absent flag is an empty optional, which compares unequal to true, so a document without
    // the field is listed.
    return member_fields::flag(document, QStringLiteral("isNewRegistration")) != true;
}

DashboardCounts dashboardCounts(const QList<QVariantMap>& listed)
{
    DashboardCounts c;
    c.total = int(listed.size());
    // Adds the bool as 0 or 1. Three documents with isActive true, false and absent give a total
    // of 3 and 2 active.
    for (const QVariantMap& d : listed) c.active += member_fields::flag(d, QStringLiteral("isActive")).value_or(true);
    return c;
}

QList<QVariantMap> newestCompanies(const QList<QVariantMap>& listed)
{
    QList<QVariantMap> sorted = listed;
    // The comparison must stay a strict ordering for the sort to be valid. Two dated companies
    // compare by date, a dated one goes before an undated one, and two undated ones count as
    // equal, so the stable sort keeps them in the order they came.
    std::stable_sort(sorted.begin(), sorted.end(), [](const QVariantMap& a, const QVariantMap& b) {
        const auto ca = member_fields::created(a);
        const auto cb = member_fields::created(b);
        if (ca && cb) return *cb < *ca;
        return ca.has_value() && !cb.has_value();
    });
    // Only ever shortens: resizing a list of three to 5 would add two empty maps, which would show
    // up as nameless companies.
    if (sorted.size() > 5) sorted.resize(5);
    return sorted;
}

DashboardStatCard::DashboardStatCard(const QString& title, const QString& value, Glyph icon, Tone tone, QWidget* parent)
    : QFrame(parent)
{
    setStyleRole(this, StyleRole::ListCard);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    auto* row = new QHBoxLayout;
    // Only Success has its own icon colour here; every other tone gets the info colour, although
    // the digits below follow the tone itself.
    row->addWidget(glyphLabel(icon, tone == Tone::Success ? StatusColors::success() : StatusColors::info(), 32, this));
    row->addStretch(1);
    // The digits in the card's colour on a light patch of it.
    value_ = plainLabel(value, 29, true, this);
    setStyleRole(value_, StyleRole::StatValue);
    setTone(value_, tone);
    row->addWidget(value_);
    column->addLayout(row);
    column->addWidget(plainLabel(title, StyleRole::Muted, this));
}

QString DashboardStatCard::value() const { return value_->text(); }

RecentCompaniesCard::RecentCompaniesCard(const QList<QVariantMap>& listed, QWidget* parent) : QFrame(parent)
{
    setStyleRole(this, StyleRole::ListCard);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    column->addWidget(plainLabel(QStringLiteral("Son Eklenen Şirketler"), 16, true, this));
    // A fixed locale keeps the dates the same whatever the system's language is.
    const QLocale en(QLocale::English, QLocale::UnitedStates);
    for (const QVariantMap& d : newestCompanies(listed)) {
        const auto name = member_fields::text(d, QStringLiteral("companyName"));
        // The placeholder stands in for a missing name only; a name that is present but empty is
        // kept as it is.
        names_ << name.value_or(QStringLiteral("İsimsiz"));
        auto* row = new QHBoxLayout;
        // Taken from the field, not from the text shown: "acme" gives A, while a missing or empty
        // name gives N. The test for emptiness keeps the badge from being blank.
        const QString initial = name && !name->isEmpty() ? name->left(1).toUpper() : QStringLiteral("N");
        auto* badge = plainLabel(initial, 16, true, this);
        badge->setAlignment(Qt::AlignCenter);
        badge->setFixedSize(36, 36);
        setStyleRole(badge, StyleRole::CountBadge);
        row->addWidget(badge);
        auto* text = new QVBoxLayout;
        text->addWidget(new ElidedLabel(names_.last(), 1, this));
        auto* email = new ElidedLabel(member_fields::text(d, QStringLiteral("email")).value_or(QString()), 1, this);
        email->setColor(ThemeColor::hint());
        text->addWidget(email);
        row->addLayout(text, 1);
        // A company without a creation date gets no date label; its name and e-mail then take the
        // full width.
        if (const auto created = member_fields::created(d))
            row->addWidget(plainLabel(en.toString(*created, QStringLiteral("dd.MM.yyyy")), StyleRole::SmallHint, this));
        column->addLayout(row);
    }
}

PlatformOwnerDashboard::PlatformOwnerDashboard(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PlatformOwnerDashboard"));
    QWidget* page = nullptr;
    auto* column = ownerPageColumn(this, 14, &page);
    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(glyphLabel(Glyph::Bars, AppTheme::current().scheme.primary, 26, page));
    titleRow->addWidget(plainLabel(QStringLiteral("DASHBOARD"), StyleRole::PageTitle, page));
    titleRow->addStretch(1);
    column->addLayout(titleRow);

    auto* banner = new QFrame(page);
    setStyleRole(banner, StyleRole::SummaryHeader);
    auto* bannerRow = new QHBoxLayout(banner);
    bannerRow->addWidget(glyphLabel(Glyph::Rocket, AppTheme::current().scheme.primary, 32, banner));
    auto* bannerText = new QVBoxLayout;
    auto* versionRow = new QHBoxLayout;
    versionRow->addWidget(plainLabel(QStringLiteral("Korvane v2.0.0"), StyleRole::SummaryTitle, banner));
    auto* badge = plainLabel(QStringLiteral("YENİ"), StyleRole::CountBadge, banner);
    setTone(badge, Tone::Success);
    versionRow->addWidget(badge);
    versionRow->addStretch(1);
    bannerText->addLayout(versionRow);
    bannerText->addWidget(
        plainLabel(translate(QStringLiteral("version_tech_features")), StyleRole::SummaryText, banner));
    bannerRow->addLayout(bannerText, 1);
    column->addWidget(banner);

    waiting_ = new ProgressSpinner(AppTheme::current().scheme.primary, 36, page);
    column->addWidget(waiting_, 0, Qt::AlignHCenter);
    stats_ = new QVBoxLayout;
    column->addLayout(stats_);
    column->addStretch(1);

    // Started last, because a snapshot uses waiting_ and stats_, which have no value before the
    // lines above. The listener gets a function that makes the subscription, so each call builds a
    // new query. Both callbacks report to it; an error goes no further, and the spinner or the
    // last cards stay as they are.
    listener_.start([this] {
        return CloudDatabase::instance()
            .collection(collections::kUsers)
            .where(QStringLiteral("role"), QStringLiteral("=="), QStringLiteral("admin"))
            .snapshots(
                [this](const QuerySnapshot& s) {
                    listener_.succeeded();
                    onSnapshot(s);
                },
                [this](const CloudException&) { listener_.failed(); });
    });
}

void PlatformOwnerDashboard::onSnapshot(const QuerySnapshot& snapshot)
{
    QList<QVariantMap> listed;
    for (const DocumentSnapshot& d : snapshot.docs)
        if (isListedCompanyAdmin(d.data)) listed << d.data;
    // Counted after the filter, so registrations still marked as new are in neither number.
    const DashboardCounts counts = dashboardCounts(listed);
    loaded_ = true;
    waiting_->hide();
    // Null at the first snapshot. Later the old content, with all its cards as children, is
    // deleted once control is back in the event loop, and that also takes it out of stats_. The
    // members below are pointed at the new cards before then.
    if (statsContent_) statsContent_->deleteLater();
    statsContent_ = new QWidget(this);
    auto* column = new QVBoxLayout(statsContent_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    auto* row = new QHBoxLayout;
    total_ = new DashboardStatCard(QStringLiteral("Toplam Şirket"), QString::number(counts.total), Glyph::Building,
                                   Tone::Info, statsContent_);
    active_ = new DashboardStatCard(QStringLiteral("Aktif"), QString::number(counts.active), Glyph::CheckCircle,
                                    Tone::Success, statsContent_);
    row->addWidget(total_, 1);
    row->addWidget(active_, 1);
    column->addLayout(row);
    recent_ = new RecentCompaniesCard(listed, statsContent_);
    column->addWidget(recent_);
    stats_->addWidget(statsContent_);
}
