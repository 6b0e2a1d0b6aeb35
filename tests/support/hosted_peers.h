#pragma once
// The hosted service's emulators as test peers: the document database's
// emulator (a Java program of the cloud SDK) and the accounts emulator of the
// firebase command-line tools (installed by scripts/setup under .cache/node).
// Each is started on first use, on loopback inside the test program's private
// network namespace, waited for until it answers, and stopped by its process
// group id when the program ends. Where one cannot run here, the tests that
// need it are skipped with one line saying why.
//
// Test programs that use these peers are built with hosted_test_main, which
// enters the private namespace before anything else runs; the peers refuse to
// start outside it.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

#include "hosted/hosted_options.h"

namespace testing_support {

inline const QString kEmulatorProject = QStringLiteral("demo-korvane");

class EmulatorProcess {
public:
    EmulatorProcess() = default;
    ~EmulatorProcess();
    EmulatorProcess(const EmulatorProcess&) = delete;
    EmulatorProcess& operator=(const EmulatorProcess&) = delete;

    // Starts the program in a process group of its own; waits until GET
    // http://127.0.0.1:port/ answers. False and the reason (with the end of
    // its log) in *why when it does not within timeoutMs.
    bool start(const QString& program, const QStringList& args, const QStringList& extraEnv, quint16 port,
               int timeoutMs, QString* why);
    // Ends the process group (TERM, then KILL after a grace time).
    void stop();
    bool running() const;
    qint64 pid() const { return pid_; }
    QString logTail() const;

private:
    std::unique_ptr<QProcess> process_;
    QTemporaryDir dir_;
    qint64 pid_ = 0;
};

class HostedPeers {
public:
    static HostedPeers& instance();

    // Whether each peer runs (started on the first ask); else the reason.
    bool documentsAvailable(QString* why = nullptr);
    bool accountsAvailable(QString* why = nullptr);

    // Options naming the running emulators (the accounts one only when asked
    // for and running).
    hosted::HostedOptions options(bool withAccounts = true);

    // Empties the emulators' data (documents; accounts) between tests.
    void resetDocuments();
    void resetAccounts();
    // The document emulator starts with deploy/firestore.rules. Replaces
    // its rules; false when the emulator refuses the text (its answer in
    // setRulesError()).
    bool setRules(const QString& rulesText);
    bool restoreDeployedRules();
    QString setRulesError() const;

    quint16 documentsPort() const { return kDocumentsPort; }
    quint16 accountsPort() const { return kAccountsPort; }

    // Makes every peer unavailable for this reason (no private namespace).
    void setUnavailable(const QString& why);

    // Stops both; hosted_test_main does so when the tests are done.
    void stop();

private:
    HostedPeers() = default;
    ~HostedPeers();
    bool startDocuments(QString* why);
    bool startAccounts(QString* why);

    // Fixed: the private namespace has its own loopback, so nothing else
    // holds these.
    static constexpr quint16 kDocumentsPort = 8080;
    static constexpr quint16 kAccountsPort = 9099;

    EmulatorProcess documents_;
    EmulatorProcess accounts_;
    bool documentsTried_ = false, accountsTried_ = false;
    QString documentsWhy_, accountsWhy_;
    QString rulesError_;
    QTemporaryDir accountsHome_;
};

// Options whose services are on a loopback port that nothing listens on.
hosted::HostedOptions unreachableOptions();

// Skips the current test (with the reason, once per program on standard
// error) unless the named peer runs.
#define KORVANE_NEED_DOCUMENTS_PEER()                                                                                  \
    do {                                                                                                               \
        QString why_;                                                                                                  \
        if (!::testing_support::HostedPeers::instance().documentsAvailable(&why_))                                     \
            GTEST_SKIP() << ::testing_support::skipLine(why_).toStdString();                                           \
    } while (0)
#define KORVANE_NEED_ACCOUNTS_PEER()                                                                                   \
    do {                                                                                                               \
        QString why_;                                                                                                  \
        if (!::testing_support::HostedPeers::instance().accountsAvailable(&why_))                                      \
            GTEST_SKIP() << ::testing_support::skipLine(why_).toStdString();                                           \
    } while (0)

// "hosted tests skipped: <why>", printed to standard error the first time
// for each reason.
QString skipLine(const QString& why);

// Blocking HTTP to a peer for the fixture's own housekeeping: the status
// (0 when there is no answer) and the body.
struct PeerReply {
    int status = 0;
    QByteArray body;
};
PeerReply peerRequest(const QByteArray& verb, const QString& url, const QByteArray& body = {},
                      const QByteArray& authorization = {}, int timeoutMs = 5000);

} // namespace testing_support
