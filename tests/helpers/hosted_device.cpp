// A device that registers a new company against a hosted project with the
// app's own sign-in steps, through the real cloud plug-ins: the account and
// its users document, the e-mail code written for the jobs worker to send,
// the code read from that worker's outbox (as the person reads their mail)
// and typed, the session kept, and the profile the start-up loads. Prints
// "registered <uid> active=<true|false>" at the end.
//
// Usage: hosted_device <options.json> <device folder> <email> <password> <worker's outbox folder>

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <cstdio>

#include "app/core/cloud_app.h"
#include "app/frame/account/email_verification_service.h"
#include "app/frame/account/sign_in.h"
#include "cloud/outbox.h"
#include "support/cloud_harness.h"

using testing_support::run;

namespace {

int fail(const char* step, const QString& why)
{
    std::fprintf(stderr, "%s failed: %s\n", step, qPrintable(why));
    return 1;
}

// The code of the newest mail to the address, once the worker has sent one.
QString mailedCode(const QString& outboxFolder, const QString& email)
{
    QString code;
    testing_support::waitUntil(
        [&] {
            for (const cloud::OutboxMessage& m : cloud::Outbox(outboxFolder).list()) {
                if (m.to != email) continue;
                const QRegularExpressionMatch found =
                    QRegularExpression(QStringLiteral("\\b(\\d{6})\\b")).match(m.body);
                if (found.hasMatch()) code = found.captured(1);
            }
            return !code.isEmpty();
        },
        30000);
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6) {
        std::fprintf(stderr, "usage: hosted_device <options.json> <device folder> <email> <password> <outbox>\n");
        return 2;
    }
    QFile file(args[1]);
    if (!file.open(QIODevice::ReadOnly)) return 2;
    const QVariantMap options = QJsonDocument::fromJson(file.readAll()).object().toVariantMap();
    const QString email = args[3];

    testing_support::CloudHarness harness(args[2], args[2] + QStringLiteral("/cloud"));
    if (const auto init = run(CloudApp::initializeApp(CloudApp::kDefaultApp, options)); !init.ok())
        return fail("start-up", init.code());
    const auto registered = run(sign_in::registerAccount(email, args[4]), 30000);
    if (!registered.ok()) return fail("registration", registered.code());
    EmailVerificationService verification;
    // The code document's mail job is the worker's: it answers "sent".
    const auto sent = run(verification.sendVerificationCode(email, registered.value->uid), 60000);
    if (!sent.ok() || !sent.value->ok) return fail("sending the code", sent.ok() ? sent.value->message : sent.code());
    const QString code = mailedCode(args[5], email);
    if (code.isEmpty()) return fail("reading the mail", QStringLiteral("no code in the worker's outbox"));
    const auto checked = run(verification.checkVerificationCode(code, registered.value->uid), 30000);
    if (!checked.ok() || !checked.value->ok)
        return fail("confirming the code", checked.ok() ? checked.value->message : checked.code());
    if (const auto kept = run(sign_in::keepSession(registered.value->sessionId)); !kept.ok())
        return fail("keeping the session", kept.code());
    const auto loaded = run(sign_in::loadSignedInProfile(), 30000);
    if (!loaded.ok() || !*loaded.value) return fail("loading the profile", loaded.code());
    std::printf("registered %s active=%s\n", qPrintable(registered.value->uid),
                (*loaded.value)->profile.isActive ? "true" : "false");
    std::fflush(stdout);
    return 0;
}
