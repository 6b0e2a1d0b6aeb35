/*
 * Awaits the sign-out and turns a std::exception into a log line, so callers can carry on after
 * it.
 */
#include "sign_out.h"

#include "core/cloud_auth.h"
#include "core/cloud_errors.h"
#include "core/dev_log.h"

QCoro::Task<void> signOutQuietly(CloudAuth* auth)
{
    CloudAuth& client = auth ? *auth : CloudAuth::instance();
    try {
        co_await client.signOut();
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Sign-out error: ") + errorText(e));
    }
}
