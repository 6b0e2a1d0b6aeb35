#pragma once
// The platform owner's "Dashboard" tab: a fixed version banner, the number
// of companies and of active ones, and the five newest companies, from the
// live query of the users whose role is exactly "admin".

#include <QColor>
#include <QFrame>
#include <QWidget>

#include "company_list.h"
#include "core/resubscribing_listener.h"
#include "widgets/app_theme.h"
#include "widgets/glyphs.h"

class QLabel;
class QVBoxLayout;

// True unless isNewRegistration is the boolean true.
bool isListedCompanyAdmin(const QVariantMap& document);

struct DashboardCounts {
    int total = 0;
    int active = 0; // isActive true or absent
};
DashboardCounts dashboardCounts(const QList<QVariantMap>& listed);
// Newest first, undated after the dated; at most five.
QList<QVariantMap> newestCompanies(const QList<QVariantMap>& listed);

class DashboardStatCard : public QFrame {
    Q_OBJECT
public:
    DashboardStatCard(const QString& title, const QString& value, Glyph icon, Tone tone, QWidget* parent = nullptr);
    QString value() const;

private:
    QLabel* value_;
};

class RecentCompaniesCard : public QFrame {
    Q_OBJECT
public:
    RecentCompaniesCard(const QList<QVariantMap>& listed, QWidget* parent = nullptr);
    // The rows' company names, in the order shown.
    QStringList names() const { return names_; }

private:
    QStringList names_;
};

class PlatformOwnerDashboard : public QWidget {
    Q_OBJECT
public:
    explicit PlatformOwnerDashboard(QWidget* parent = nullptr);
    bool isLoaded() const { return loaded_; }
    DashboardStatCard* totalCard() const { return total_; }
    DashboardStatCard* activeCard() const { return active_; }
    RecentCompaniesCard* recentCard() const { return recent_; }

private:
    void onSnapshot(const QuerySnapshot& snapshot);

    ResubscribingListener listener_;
    bool loaded_ = false;
    QVBoxLayout* stats_;
    QWidget* waiting_;
    DashboardStatCard* total_ = nullptr;
    DashboardStatCard* active_ = nullptr;
    RecentCompaniesCard* recent_ = nullptr;
    QWidget* statsContent_ = nullptr;
};
