#pragma once
// Mails e-mail verification codes. It reacts to every new code in
// `verification_codes` (one document per account; each send rewrites it):
// an address that is not a mail address gets `error` "invalid_format";
// otherwise the message with the code goes to the outbox (and out by SMTP
// when configured) and the document gets `sent` true, or `error` with the
// reason when SMTP refused it.
//
// A code is known by its text and its creation time, so the
// client's own later writes (attempts, lastCheck, verified) never mail it
// again, and a code written while an older one is still being delivered is
// mailed in its turn.

#include <QHash>
#include <QString>
#include <QVariantMap>
#include <memory>

#include "server_jobs.h"

namespace cloud {

class EmailCodeJob : public ServerJob {
public:
    static constexpr const char* kCollection = "verification_codes";

    EmailCodeJob(JobStore& store, Outbox& outbox);
    ~EmailCodeJob() override;

    // The message of a code (the subject is one line).
    static QString subject();
    static QString body(const QString& code);

private:
    struct Pending {
        QString id;
        QString key;                  // code + creation time
        bool alreadyAnswered = false; // `sent` or `error` present
        bool firstSnapshot = false;
    };
    void consider(const Pending& change);
    void mail(const QString& id, const QString& key, const QString& email, const QString& code);
    void answer(const QString& id, const QString& key, const QVariantMap& fields);

    struct Gate; // lets a delivery that ends after the job is gone find nothing to call

    JobStore& store_;
    Outbox& outbox_;
    std::shared_ptr<Gate> gate_;
    quint64 listener_ = 0;
    bool firstSnapshot_ = true;       // listener thread only
    QHash<QString, QString> handled_; // job thread only: id -> key mailed or skipped
};

} // namespace cloud
