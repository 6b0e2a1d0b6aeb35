#pragma once
// The key of a sealed file: a key file from an earlier run wins (the file was
// sealed with it); else the desktop keyring's entry where a keyring runs
// (one is reached over the session bus), a new key stored there when it has
// none; else a new key file readable only by the user. A keyring that does
// not answer while a sealed file exists gives no key at all: a new key would
// make that file unreadable, so the caller tries again later.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>

namespace secure_store {

struct KeyOptions {
    QString keyFilePath;
    QString sealedFilePath; // the file the key opens
    bool useKeyring = true;
    QString keyringService;
    QString keyringEntry;
    int keyringTimeoutMs = 3000; // how long to wait for the keyring
};

struct KeyResult {
    QByteArray key;
    QString source; // "keyring" or "file"
    QString error;  // empty when there is a key
    bool ok() const { return error.isEmpty(); }
};

// Lines worth a developer's eye (keyring errors); never the key.
using KeyLog = std::function<void(const QString& line)>;

// Finds the key on the thread it lives on, whose event loop must run while a
// keyring is asked; finished() follows start() once the key is known (at
// once when no keyring is asked).
class KeyLookup : public QObject {
    Q_OBJECT
public:
    explicit KeyLookup(KeyOptions options, KeyLog log = {}, QObject* parent = nullptr);
    ~KeyLookup() override;

    void start();
    bool isDone() const { return done_; }
    const KeyResult& result() const { return result_; }

signals:
    void finished();

private:
    void askKeyring();
    void keyringRead(bool answered, int error, const QString& errorText, const QByteArray& data);
    void keyringWritten(bool answered, int error, const QString& errorText);
    void useKeyFile();
    void finish(KeyResult result);
    void log(const QString& line) const;

    KeyOptions options_;
    KeyLog log_;
    QByteArray fresh_;
    bool done_ = false;
    KeyResult result_;
};

// The same, waiting for the answer: at once without a keyring, else on a
// thread of its own (nothing else of the caller's thread runs meanwhile).
KeyResult lookUpKey(const KeyOptions& options, const KeyLog& log = {});

} // namespace secure_store
