#pragma once
// Six-digit e-mail codes: written into the account's `verification_codes`
// document for the cloud's mail job to send, and checked when typed.
// Neither operation throws; every outcome is a VerificationResult with the
// text to show. The code itself is never logged.

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <functional>

#include "core/cloud_database.h"

struct VerificationResult {
    bool ok = false;
    QString message;
    bool expired = false;
    bool tooManyAttempts = false;
};

class EmailVerificationService {
public:
    static constexpr int kCodeLifetimeSeconds = 300;
    static constexpr int kResendSeconds = 60;
    static constexpr int kMaxWrongAttempts = 5;
    static constexpr int kJobSilenceMs = 30000;

    struct Options {
        // How long the mail job may stay silent while a code is being sent.
        int jobSilenceMs = kJobSilenceMs;
        // The device's clock (tests put it behind or ahead).
        std::function<QDateTime()> localClock;
    };

    EmailVerificationService();
    explicit EmailVerificationService(Options options);

    // A secure random number from 100000 to 999999, as text.
    static QString generateVerificationCode();

    QCoro::Task<VerificationResult> sendVerificationCode(QString email, QString uid);
    QCoro::Task<VerificationResult> checkVerificationCode(QString typedCode, QString uid);

private:
    QDateTime now() const;
    CollectionReference codes() const;
    CollectionReference users() const;

    Options options_;
};
