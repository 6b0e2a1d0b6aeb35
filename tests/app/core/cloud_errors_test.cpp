/*
 * Checks how cloud errors become texts for the user: sign-in codes through translation keys,
 * refusals through one fixed permission text, and anything else as a prefix followed by the error
 * itself. The last test passes such errors to the handler with a callback that records each
 * message, then installs an update handler that takes over the decision.
 */
#include <QWidget>
#include <gtest/gtest.h>

#include "core/cloud_call.h"
#include "core/cloud_errors.h"
#include "core/translations.h"

namespace {

// Texts of the shipped tables are not fixed here: compare with translate().
TEST(CloudErrors, AuthCodesMapToTheirKeys)
{
    const std::pair<QString, QString> table[] = {{"user-not-found", "err_user_not_found"},
                                                 {"wrong-password", "err_wrong_password"},
                                                 {"email-already-in-use", "err_email_already_in_use"},
                                                 {"invalid-email", "err_invalid_email"},
                                                 {"weak-password", "err_weak_password"},
                                                 {"network-request-failed", "err_network"},
                                                 {"too-many-requests", "err_too_many_requests"},
                                                 {"invalid-credential", "err_invalid_credential"}};
    for (const auto& [code, key] : table) EXPECT_EQ(authErrorKey(code), translate(key)) << code.toStdString();
    // A code outside the table gets the general text with the raw code appended, so it can still
    // be told apart.
    EXPECT_EQ(authErrorKey("user-disabled"), translate("err_unknown") + " (user-disabled)");
}

TEST(CloudErrors, PermissionTextForAnyError)
{
    // The code is in upper case here, so matching must not depend on case.
    const CloudException refusedUpper("cloud_firestore", "PERMISSION-DENIED", "no");
    EXPECT_EQ(permissionErrorText(refusedUpper), kPermissionDeniedText);
    // The code is no help in this one; the refusal has to be recognised from the message.
    const CloudException insufficient("cloud_firestore", "unknown", "Missing or Insufficient Permissions.");
    EXPECT_EQ(permissionErrorText(insufficient), kPermissionDeniedText);
    const CloudException auth("firebase_auth", "wrong-password", "bad");
    EXPECT_EQ(permissionErrorText(auth), translate("err_wrong_password"));
    const CloudException other("cloud_firestore", "unavailable", "offline");
    EXPECT_EQ(permissionErrorText(other), translate("error_prefix") + ": [cloud_firestore/unavailable] offline");
    // A plain standard exception has no plugin or code, so only its what() text follows the
    // prefix.
    EXPECT_EQ(permissionErrorText(std::runtime_error("boom")), translate("error_prefix") + ": boom");
}

TEST(CloudErrors, HandlePermissionErrorShowsOneMessage)
{
    QWidget screen;
    QStringList shown;
    auto show = [&](const QString& text, const QColor& color) {
        shown << text;
        EXPECT_EQ(color, QColor("#F44336"));
    };
    handlePermissionError(&screen, CloudException("cloud_firestore", "unavailable", "Offline"), show);
    handlePermissionError(&screen, CloudException("cloud_firestore", "permission-denied", "no"), show);
    EXPECT_EQ(shown, (QStringList{translate("error_prefix") + ": [cloud_firestore/unavailable] Offline",
                                  kPermissionDeniedText}));

    // With the version check's answer installed, it decides; the fallback is
    // dropped once the screen is gone.
    std::function<void()> fallback;
    // The handler only stores the fallback, which lets the test run it later, after the widget has
    // been destroyed.
    setMandatoryUpdateHandler([&](QWidget*, std::function<void()> f) { fallback = f; });
    {
        QWidget gone;
        handlePermissionError(&gone, CloudException("cloud_firestore", "permission-denied", "no"), show);
    }
    fallback();
    // The installed handler refers to the local variable fallback, so it must be taken out before
    // the test returns.
    setMandatoryUpdateHandler({});
    // Still the two earlier messages: neither the intercepted call nor its late fallback showed
    // another.
    EXPECT_EQ(shown.size(), 2);
}

} // namespace
