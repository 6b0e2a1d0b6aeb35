#include "sign_out.h"

#include "core/cloud_auth.h"
#include "core/cloud_errors.h"
#include "core/dev_log.h"

QCoro::Task<void> signOutQuietly()
{
    try {
        co_await CloudAuth::instance().signOut();
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Sign-out error: ") + errorText(e));
    }
}
