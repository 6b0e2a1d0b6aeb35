/*
 * Mails verification codes found in a collection and writes the outcome back to each document. The
 * listener turns changes into small records and posts them to consider(), which rereads and checks
 * the document before mail() hands it to the outbox; answer() stores the result. A key made of the
 * code and its time ties the steps together, so a result for a replaced code is dropped.
 * Deliveries reach the job through a shared gate, because they may end after it is gone.
 */
#include "email_code_job.h"

#include <memory>
#include <mutex>

#include "cloud_log.h"
#include "document_store.h"
#include "local_cloud.h"
#include "outbox.h"

namespace cloud {

namespace {

const QString kCode = QStringLiteral("code");
const QString kEmail = QStringLiteral("email");
const QString kSent = QStringLiteral("sent");
const QString kError = QStringLiteral("error");
const QString kCreatedAt = QStringLiteral("createdAt");
const QString kClientCreatedAt = QStringLiteral("clientCreatedAt");

QString collection() { return QString::fromLatin1(EmailCodeJob::kCollection); }

// Which code a document holds: its text and when the device wrote it (the
// server's time for a document without one). The client's later writes
// change neither.
QString codeKey(const QVariantMap& data)
{
    QString when = data.value(kClientCreatedAt).toString();
    const QVariant created = data.value(kCreatedAt);
    // Code 123456 with no device time and a server time of 1.5 s gives "123456|1500000"; with
    // neither time it gives "123456|".
    if (when.isEmpty() && value::isTimestamp(created))
        when = QString::number(created.value<Timestamp>().toMicroseconds());
    return data.value(kCode).toString() + QLatin1Char('|') + when;
}

// A null `error` is no answer: `sent` false with `error` null still counts as open.
bool isAnswered(const QVariantMap& data)
{
    return data.value(kSent).toBool() || (data.contains(kError) && !data.value(kError).isNull());
}

} // namespace

// Shared by the job and its pending deliveries; a null `job`, read under the mutex, means the job
// is going away.
struct EmailCodeJob::Gate {
    std::mutex mutex;
    EmailCodeJob* job = nullptr;
};

QString EmailCodeJob::subject() { return QStringLiteral("Korvane e-posta doğrulama kodu / verification code"); }

QString EmailCodeJob::body(const QString& code)
{
    return QStringLiteral("Korvane doğrulama kodunuz: %1\n"
                          "Kod 5 dakika geçerlidir. Bu isteği siz yapmadıysanız bu e-postayı yok sayabilirsiniz.\n\n"
                          "Your Korvane verification code: %1\n"
                          "The code is valid for 5 minutes. If you did not ask for it, you can ignore this e-mail.\n")
        .arg(code);
}

EmailCodeJob::EmailCodeJob(LocalCloud& cloud) : cloud_(cloud), gate_(std::make_shared<Gate>())
{
    gate_->job = this;

    Query q;
    q.collection = collection();
    listener_ =
        cloud_.store().listenQuery(q, Actor::server(), [this](const QuerySnapshot* snapshot, const StoreError* error) {
            if (error) {
                qCWarning(lcCloud).noquote() << "verification_codes listener failed:" << error->message();
                return;
            }
            // Marks the changes of the first snapshot, where consider() skips codes that already
            // carry an answer.
            const bool first = firstSnapshot_;
            firstSnapshot_ = false;
            for (const DocumentChange& change : snapshot->changes) {
                if (change.type == DocumentChange::Type::Removed) continue;
                Pending pending{change.doc.id, codeKey(change.doc.data), isAnswered(change.doc.data), first};
                post([this, pending] { consider(pending); });
            }
        });
}

// The order matters: the listener is removed first, then the gate is closed, then the job stops. A
// delivery that holds the mutex finishes its post() before the pointer is cleared.
EmailCodeJob::~EmailCodeJob()
{
    cloud_.store().removeListener(listener_);
    {
        std::lock_guard lock(gate_->mutex);
        gate_->job = nullptr;
    }
    stop();
}

void EmailCodeJob::consider(const Pending& change)
{
    // Keys always contain a '|', so the empty string that value() gives for an unknown id never
    // matches.
    if (handled_.value(change.id) == change.key) return; // our own answer, or the client's later writes
    // Codes answered before this start were dealt with by an earlier run.
    if (change.firstSnapshot && change.alreadyAnswered) {
        handled_.insert(change.id, change.key);
        return;
    }
    const QString path = collection() + QLatin1Char('/') + change.id;
    Document doc;
    try {
        // The document may have changed since the listener saw it. A failed read leaves handled_
        // untouched, so a later change with the same key is tried anew.
        doc = cloud_.store().get(path, Actor::server());
    } catch (const StoreError& e) {
        qCWarning(lcCloud).noquote() << "verification code" << change.id << "could not be read:" << e.message();
        return;
    }
    if (!doc.exists) return;
    const QString key = codeKey(doc.data);
    if (key != change.key) return; // replaced meanwhile: its own change follows
    // Recorded before mailing or answering, because the change caused by our own answer carries
    // the same key and must stop at the top. A failed delivery is therefore not repeated for that
    // key.
    handled_.insert(change.id, key);

    const QVariant email = doc.data.value(kEmail);
    const QVariant code = doc.data.value(kCode);
    if (email.typeId() != QMetaType::QString || !Outbox::isValidAddress(email.toString().trimmed())) {
        answer(change.id, key, QVariantMap{{kError, QStringLiteral("invalid_format")}});
        return;
    }
    if (code.typeId() != QMetaType::QString || code.toString().isEmpty()) {
        answer(change.id, key, QVariantMap{{kError, QStringLiteral("missing_code")}});
        return;
    }
    mail(change.id, key, email.toString().trimmed(), code.toString());
}

void EmailCodeJob::mail(const QString& id, const QString& key, const QString& email, const QString& code)
{
    // Held weakly, so a pending delivery does not keep the gate alive after the job.
    std::weak_ptr<Gate> weakGate = gate_;
    QString error;
    const QString messageId = cloud_.outbox().send(
        email, subject(), body(code),
        [weakGate, id, key](bool ok, const QString& reason) {
            const auto gate = weakGate.lock();
            if (!gate) return;
            std::lock_guard lock(gate->mutex);
            if (!gate->job) return;
            EmailCodeJob* job = gate->job;
            const QVariantMap fields =
                ok ? QVariantMap{{kSent, true}} : QVariantMap{{kError, QStringLiteral("delivery_failed: ") + reason}};
            // Posted, not called, so that the store and the document are handled on the job
            // thread.
            job->post([job, id, key, fields] { job->answer(id, key, fields); });
        },
        &error);
    if (messageId.isEmpty()) answer(id, key, QVariantMap{{kError, QStringLiteral("outbox_failed: ") + error}});
}

// If code A is replaced by B during delivery, the keys differ and A's result is discarded. The
// fields written here are not part of the key.
void EmailCodeJob::answer(const QString& id, const QString& key, const QVariantMap& fields)
{
    const QString path = collection() + QLatin1Char('/') + id;
    try {
        const Document doc = cloud_.store().get(path, Actor::server());
        // A newer code is answered on its own turn.
        if (!doc.exists || codeKey(doc.data) != key) return;
        cloud_.store().update(path, fields, Actor::server());
    } catch (const StoreError& e) {
        qCWarning(lcCloud).noquote() << "verification code" << id << "could not be answered:" << e.message();
    }
}

} // namespace cloud
