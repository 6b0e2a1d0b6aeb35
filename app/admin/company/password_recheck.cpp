/*
 * Proves the password by re-authentication and falls back to a full sign-in when that runs out of
 * time. The time-outs carry a plugin name of their own, which lets a slow answer be told from a
 * refusal.
 */
#include "password_recheck.h"

#include "core/cloud_auth.h"
#include "core/timeout.h"

namespace {
// Names the time-outs of this step apart from the service's own failures.
const QString kLimitPlugin = QStringLiteral("recheck");

bool isLimit(const CloudException& e)
{
    return e.plugin() == kLimitPlugin && e.code() == error_codes::kDeadlineExceeded;
}
} // namespace

QCoro::Task<void> reauthenticateOrSignIn(QString email, QString password, std::optional<int> signInLimitMs)
{
    CloudAuth& auth = CloudAuth::instance();
    try {
        co_await withTimeout(auth.reauthenticate(email, password), RecheckLimits::reauthenticateMs, kLimitPlugin);
        co_return;
    } catch (const CloudException& e) {
        // Only a time-out leads on to the sign-in; a refusal, such as a wrong password, goes
        // straight to the caller.
        if (!isLimit(e)) throw;
    }
    if (!signInLimitMs) {
        co_await auth.signInWithEmailAndPassword(email, password);
        co_return;
    }
    try {
        co_await withTimeout(auth.signInWithEmailAndPassword(email, password), *signInLimitMs, kLimitPlugin);
    } catch (const CloudException& e) {
        if (isLimit(e)) throw RecheckTimeout();
        throw;
    }
}

// Errors from other plugins, this step's time-outs included, give no code.
std::optional<QString> authErrorCode(const std::exception& error)
{
    const auto* cloud = dynamic_cast<const CloudException*>(&error);
    if (!cloud || cloud->plugin() != CloudAuth::pluginName()) return std::nullopt;
    return cloud->code();
}

bool isWrongPasswordError(const std::exception& error)
{
    const auto code = authErrorCode(error);
    return code && (*code == error_codes::kWrongPassword || *code == error_codes::kInvalidCredential);
}
