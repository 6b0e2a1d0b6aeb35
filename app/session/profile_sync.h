#pragma once
// The profile of a shell opened without one, and the profile kept in step
// with the account's users document while the shell runs. Staff take their
// company's name from the administrator's document, read through a
// process-wide cache of 300 s.

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>
#include <chrono>
#include <functional>
#include <optional>

#include "user_record.h"

class InventoryController;
class ResubscribingListener;
class SessionModel;

// The company administrator's document, kept for one company at a time.
// Never cleared (a logout keeps it); it only serves the company it was read for.
class CompanyAdminCache {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::microseconds kLife = std::chrono::seconds(300);

    static CompanyAdminCache& instance();

    // The monotonic clock (tests move it); null: the steady clock.
    void setClock(std::function<Clock::time_point()> now) { now_ = std::move(now); }
    // Forgets the entry (tests).
    void reset();

    // The administrator's fields: the cached ones while fresh for this
    // company, else read again. Nothing found gives none and keeps the entry.
    QCoro::Task<std::optional<QVariantMap>> get(QString companyId, bool forceRefresh = false);

private:
    Clock::time_point now() const { return now_ ? now_() : Clock::now(); }

    std::optional<QVariantMap> fields_;
    QString companyId_;
    Clock::time_point readAt_{};
    std::function<Clock::time_point()> now_;
};

inline QCoro::Task<std::optional<QVariantMap>> companyAdminCache(QString companyId, bool forceRefresh = false)
{
    return CompanyAdminCache::instance().get(std::move(companyId), forceRefresh);
}

// The company name from the administrator's document ("KORVANE" without one).
void applyCompanyFromAdminDoc(SessionModel& session, const QVariantMap& adminDocument);
// Staff with an administrator document take its name; staff without one keep
// the name as it is; everyone else the profile's (or "KORVANE").
void applyCompanyFromProfile(SessionModel& session, const UserRecord& record,
                             const std::optional<QVariantMap>& adminDocument);

// Reads users/uid from the server after 100 ms and sets the profile and the
// company name; none (logged) when there is none or it cannot be read.
QCoro::Task<std::optional<UserRecord>> loadUserProfile(QString uid, SessionModel* session);

// Follows users/uid into the model; onChange runs after every applied
// snapshot. A document the record cannot take keeps the last profile. A
// stream error is logged and the listener opened again.
void startProfileSync(ResubscribingListener& holder, std::function<void()> onChange, const QString& uid,
                      SessionModel* session);

// The shell opened without a profile: load it, follow it, and start the
// listeners of the account's role.
QCoro::Task<void> startHomeProfile(InventoryController* controller, SessionModel* session);
