#pragma once
// Proving the signed-in account's password again before a company data job:
// re-authentication first, and when that hangs a fresh sign-in with the same
// e-mail and password. The time limits are variables so that tests can
// shorten them.

#include <QCoro/QCoroTask>
#include <QString>
#include <exception>
#include <optional>

struct RecheckLimits {
    static inline int reauthenticateMs = 15000;
    static inline int signInMs = 15000; // the company jobs' fresh sign-in
};

// The fresh sign-in did not answer within its limit.
class RecheckTimeout : public std::exception {
public:
    const char* what() const noexcept override { return "timeout"; }
};

// Throws CloudException for a refusal of the service, RecheckTimeout when
// the fresh sign-in outlasts signInLimitMs (none: it may take as long as the
// service needs).
QCoro::Task<void> reauthenticateOrSignIn(QString email, QString password, std::optional<int> signInLimitMs);

// Whether the failure is the service's word on the password itself.
bool isWrongPasswordError(const std::exception& error);
// The authentication error's code; none for any other failure.
std::optional<QString> authErrorCode(const std::exception& error);
