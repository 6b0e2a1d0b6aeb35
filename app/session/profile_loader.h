#pragma once
// Loading the signed-in account's profile (its `users` document) and its
// company name, for the session. The sign-in and the start-up both load it;
// where they differ, ProfileLoad says so:
//
//                      sign-in                     start-up (splash)
//   reads              the server, each within     the server, else the device's
//                      10 s                        cache (an offline start)
//   unfinished         not looked at (the sign-in  an empty profile or an
//   profile            has confirmed the address)  unconfirmed address ends the load
//   company name       the company's document      staff: their administrator's;
//                                                  others: their own
//   without a name     "Yeni Şirket"               "KORVANE"
//
// A missing profile is written as a pending one (create-only: one written
// meanwhile is used as it is), unless only the cache answered, which says
// nothing about the account.

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

#include "core/cloud_auth.h"
#include "user_record.h"

struct ProfileLoad {
    enum class CompanyName {
        // The company's own document (users/{companyId}) holds the name;
        // else the profile's.
        CompanyDocument,
        // Company staff take their administrator's; everyone else the
        // profile's.
        CompanyAdministrator,
    };

    // The device's cache answers when the server cannot.
    bool cacheFallback = false;
    // Every read waits at most this long; none: as long as the cloud takes.
    std::optional<int> timeoutMs;
    // An empty profile or an unconfirmed address ends the load (Empty,
    // Unconfirmed) instead of loading it.
    bool stopAtUnfinished = false;
    CompanyName companyName = CompanyName::CompanyDocument;
    QString defaultCompanyName;

    static constexpr int kSignInTimeoutMs = 10000;
};

// The two loads of the table above.
ProfileLoad signInProfileLoad();
ProfileLoad startUpProfileLoad();

struct LoadedProfile {
    enum class Outcome { Loaded, Empty, Unconfirmed };
    Outcome outcome = Outcome::Loaded;
    UserRecord profile;  // when loaded
    QString companyName; // when loaded
};

// Throws CloudException when a read or write fails, the profile cannot be
// read (a field of the wrong type) or only the cache answered without it.
QCoro::Task<LoadedProfile> loadProfile(AuthUser account, ProfileLoad how);
