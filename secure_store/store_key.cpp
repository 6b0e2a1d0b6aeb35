/*
 * Finds the 32-byte key that opens a sealed file, or makes one and stores it before handing it
 * out. start() settles at once from an existing key file; otherwise it draws a fresh key and goes
 * to the keyring or straight to useKeyFile(). The keyring steps run as callbacks, read first and
 * then write, and a KeyringWait bounds both. Every path ends in finish(), which publishes the
 * result once. lookUpKey() wraps the same steps in a blocking call and gives them a thread with an
 * event loop when the keyring is to be asked.
 */
#include "store_key.h"

#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <qt6keychain/keychain.h>
#include <sodium.h>

#include "sealed_file.h"

namespace secure_store {

namespace {

// Ends a wait on a keyring job at its answer or at the time limit, whichever
// comes first, and hands the answer on once: the job deletes itself once done.
class KeyringWait : public QObject {
public:
    using Done = std::function<void(bool answered, int error, const QString& text, const QByteArray& data)>;

    KeyringWait(QKeychain::Job* job, int timeoutMs, QObject* parent, Done done)
        : QObject(parent),
          done_(std::move(done))
    {
        connect(job, &QKeychain::Job::finished, this, [this](QKeychain::Job* j) {
            QByteArray data;
            if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(j)) data = read->binaryData();
            end(true, j->error(), j->errorString(), data);
        });
        // The answer and the timer both call end(); whichever comes second finds done_ empty, or
        // this object already deleted and the connection gone with it.
        QTimer::singleShot(timeoutMs, this, [this] { end(false, QKeychain::OtherError, QString(), {}); });
    }

private:
    void end(bool answered, int error, const QString& text, const QByteArray& data)
    {
        if (!done_) return;
        // done_ is emptied before the call, so an answer arriving while done() runs is ignored,
        // and the local copy keeps the function alive until it returns.
        const Done done = std::exchange(done_, nullptr);
        deleteLater();
        done(answered, error, text, data);
    }
    Done done_;
};

} // namespace

KeyLookup::KeyLookup(KeyOptions options, KeyLog log, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      log_(std::move(log))
{}

KeyLookup::~KeyLookup()
{
    if (!fresh_.isEmpty()) sodium_memzero(fresh_.data(), size_t(fresh_.size()));
}

void KeyLookup::log(const QString& line) const
{
    if (log_) log_(line);
}

void KeyLookup::finish(KeyResult result)
{
    if (done_) return;
    done_ = true;
    result_ = std::move(result);
    emit finished();
}

void KeyLookup::start()
{
    if (!sodiumReady()) {
        finish({{}, {}, QStringLiteral("libsodium could not be initialised")});
        return;
    }
    QFile keyFile(options_.keyFilePath);
    if (keyFile.exists()) {
        if (!keyFile.open(QIODevice::ReadOnly)) {
            finish({{}, {}, QStringLiteral("the key file cannot be read: ") + keyFile.errorString()});
            return;
        }
        const QByteArray key = keyFile.readAll();
        // A short or long file is an error, not a reason for a new key: replacing it would lose
        // the key that the sealed file may need.
        if (key.size() != kKeyBytes) {
            finish({{}, {}, QStringLiteral("the key file is damaged")});
            return;
        }
        finish({key, QStringLiteral("file"), {}});
        return;
    }
    // Drawn before the keyring is asked, because the answer may lead to a keyring write or to a
    // key file, and both store this same key. It goes unused when the keyring already has one.
    fresh_ = QByteArray(kKeyBytes, '\0');
    randombytes_buf(fresh_.data(), size_t(fresh_.size()));
    // Without a session bus there is no keyring to ask (and nothing should
    // be started to find one).
    if (options_.useKeyring && !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        askKeyring();
        return;
    }
    useKeyFile();
}

void KeyLookup::askKeyring()
{
    auto* job = new QKeychain::ReadPasswordJob(options_.keyringService);
    job->setAutoDelete(true);
    job->setKey(options_.keyringEntry);
    QPointer<KeyLookup> self(this);
    new KeyringWait(job, options_.keyringTimeoutMs, this,
                    [self](bool answered, int error, const QString& text, const QByteArray& data) {
                        if (self) self->keyringRead(answered, error, text, data);
                    });
    job->start();
}

void KeyLookup::keyringRead(bool answered, int error, const QString& errorText, const QByteArray& data)
{
    bool unavailable = false;
    if (!answered) {
        log(QStringLiteral("Keyring read error: no answer in time"));
        unavailable = true;
    } else if (error == QKeychain::NoError) {
        if (data.size() == kKeyBytes) {
            finish({data, QStringLiteral("keyring"), {}});
            return;
        }
        log(QStringLiteral("Keyring read error: the stored key has the wrong size"));
        unavailable = true; // something else lives under our name
    } else if (error != QKeychain::EntryNotFound) {
        log(QStringLiteral("Keyring read error: ") + errorText);
        unavailable = true;
    }
    if (unavailable) {
        // The keyring may hold the key of the stored map.
        if (QFile::exists(options_.sealedFilePath)) {
            finish({{}, {}, QStringLiteral("the desktop keyring does not answer")});
            return;
        }
        useKeyFile();
        return;
    }
    // Only EntryNotFound gets here: the keyring answered and holds nothing, so the fresh key is
    // stored there even if a sealed file exists.
    auto* job = new QKeychain::WritePasswordJob(options_.keyringService);
    job->setAutoDelete(true);
    job->setKey(options_.keyringEntry);
    job->setBinaryData(fresh_);
    QPointer<KeyLookup> self(this);
    new KeyringWait(job, options_.keyringTimeoutMs, this,
                    [self](bool answered, int error, const QString& text, const QByteArray&) {
                        if (self) self->keyringWritten(answered, error, text);
                    });
    job->start();
}

void KeyLookup::keyringWritten(bool answered, int error, const QString& errorText)
{
    if (answered && error != QKeychain::NoError) log(QStringLiteral("Keyring write error: ") + errorText);
    if (answered && error == QKeychain::NoError) {
        finish({fresh_, QStringLiteral("keyring"), {}});
        return;
    }
    // A timeout comes here too. If the keyring still stores the key later, it is the same one as
    // in the file, and the file is read first on the next run.
    useKeyFile();
}

void KeyLookup::useKeyFile()
{
    QString error;
    // The key is handed out only once it is on disk, or data sealed with it could not be opened in
    // the next run.
    if (!writePrivateAtomically(options_.keyFilePath, fresh_, &error)) {
        finish({{}, {}, QStringLiteral("the key file cannot be written: ") + error});
        return;
    }
    finish({fresh_, QStringLiteral("file"), {}});
}

KeyResult lookUpKey(const KeyOptions& options, const KeyLog& log)
{
    const bool asksKeyring = options.useKeyring && !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")
                             && !QFile::exists(options.keyFilePath);
    if (!asksKeyring) {
        KeyLookup lookup(options, log);
        lookup.start();
        return lookup.result();
    }
    KeyResult result;
    QThread* thread = QThread::create([&] {
        QEventLoop loop;
        KeyLookup lookup(options, log);
        QObject::connect(&lookup, &KeyLookup::finished, &loop, &QEventLoop::quit);
        lookup.start();
        // start() may finish at once even here, for example when a key file has appeared since the
        // check above. A quit() before exec() has no effect, so without this test the loop would
        // never end.
        if (!lookup.isDone()) loop.exec();
        result = lookup.result();
    });
    thread->start();
    // wait() keeps the captured references valid; log is called on the other thread while the
    // caller's stands still.
    thread->wait();
    delete thread;
    return result;
}

} // namespace secure_store
