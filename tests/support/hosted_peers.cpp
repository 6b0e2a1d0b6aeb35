/*
 * Runs the document and accounts emulators as child processes and talks to them over blocking
 * HTTP. HostedPeers starts a peer the first time its availability is asked and remembers the
 * attempt and its reason; EmulatorProcess launches the program, polls its port until it answers
 * and later ends its whole process group. Resets and rule changes act only on a peer that is
 * already running, so a test asks for availability first. The ports are fixed, which is why a
 * start is refused outside the private network namespace.
 */
#include "hosted_peers.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSet>
#include <QTcpServer>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "private_network.h"
#include "wait.h"

namespace testing_support {

namespace {

QString documentsEmulatorProgram()
{
    const QString fromEnv = qEnvironmentVariable("KORVANE_FIRESTORE_EMULATOR");
    if (!fromEnv.isEmpty()) return fromEnv;
    return QStringLiteral("/usr/lib/google-cloud-sdk/platform/cloud-firestore-emulator/cloud_firestore_emulator");
}

QString firebaseToolsProgram()
{
    const QString fromEnv = qEnvironmentVariable("KORVANE_FIREBASE_TOOLS");
    if (!fromEnv.isEmpty()) return fromEnv;
    return qEnvironmentVariable("KORVANE_SOURCE_DIR") + QStringLiteral("/.cache/node/node_modules/.bin/firebase");
}

QString deployedRulesFile()
{
    return qEnvironmentVariable("KORVANE_SOURCE_DIR") + QStringLiteral("/deploy/firestore.rules");
}

// Checked before a launch, so that a missing emulator gives a clear reason to skip instead of a
// failed process start.
bool isExecutable(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && info.isExecutable();
}

// The emulators' own settings that keep them on this machine and quiet.
const QStringList kQuietEnvironment{
    QStringLiteral("METADATA_SERVER_DETECTION=none"),
    QStringLiteral("CI=true"),
    QStringLiteral("NO_UPDATE_NOTIFIER=1"),
};

// The emulator compiles a rules text before it answers; on a busy machine
// that takes longer than an ordinary request.
constexpr int kRulesCompileMs = 30000;

} // namespace

// Blocks the caller but keeps an event loop turning, so other queued events and timers of the test
// program can run during the call.
PeerReply peerRequest(const QByteArray& verb, const QString& url, const QByteArray& body,
                      const QByteArray& authorization, int timeoutMs)
{
    QNetworkAccessManager manager;
    // A proxy configured for the application must not receive requests meant for this machine's
    // loopback.
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request{QUrl(url)};
    // A transfer that stalls this long is aborted, which also emits finished and so ends the loop
    // below.
    request.setTransferTimeout(timeoutMs);
    if (!body.isEmpty()) request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    if (!authorization.isEmpty()) request.setRawHeader("Authorization", authorization);
    QNetworkReply* reply = manager.sendCustomRequest(request, verb, body);
    // A reply that is already finished would not emit the signal again, and the loop would then
    // wait forever.
    if (!reply->isFinished()) {
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Without an HTTP answer the attribute is an invalid QVariant, whose toInt() gives the status
    // 0.
    PeerReply r{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    delete reply;
    return r;
}

hosted::HostedOptions unreachableOptions()
{
    // Listening without a port number lets the system pick a free one. Once the probe is closed
    // the number is known but nobody listens on it, so connections are refused at once instead of
    // timing out.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const QString host = QStringLiteral("127.0.0.1:%1").arg(probe.serverPort());
    probe.close();
    hosted::HostedOptions options;
    options.projectId = kEmulatorProject;
    options.apiKey = QStringLiteral("demo-api-key");
    options.firestoreEmulatorHost = host;
    options.authEmulatorHost = host;
    return options;
}

QString skipLine(const QString& why)
{
    // Lives as long as the program, so fifty tests skipped for one reason print a single line,
    // while each still gets the text for its own skip message.
    static QSet<QString> said;
    const QString line = QStringLiteral("hosted tests skipped: ") + why;
    if (!said.contains(why)) {
        said.insert(why);
        std::fprintf(stderr, "%s\n", qPrintable(line));
        std::fflush(stderr);
    }
    return line;
}

EmulatorProcess::~EmulatorProcess() { stop(); }

bool EmulatorProcess::start(const QString& program, const QStringList& args, const QStringList& extraEnv, quint16 port,
                            int timeoutMs, QString* why)
{
    // Starting again replaces the earlier process, whose group has to be gone before its port can
    // be used anew.
    stop();
    if (!onlyLoopbackVisible()) {
        *why = QStringLiteral("this test program is not in a private network namespace");
        return false;
    }
    process_ = std::make_unique<QProcess>();
    // setEnvironment replaces the whole environment, so the inherited one is the base. The extra
    // entries come last because a later entry wins over an earlier one of the same name, as HOME
    // does for the accounts emulator.
    QStringList env = QProcess::systemEnvironment();
    env << extraEnv;
    process_->setEnvironment(env);
    process_->setProcessChannelMode(QProcess::MergedChannels);
    // Writing to a file means no pipe has to be drained while the emulator runs, and logTail() can
    // still read the output after it has ended. Error output lands there too, since the channels
    // are merged.
    process_->setStandardOutputFile(dir_.filePath(QStringLiteral("log")));
    process_->setStandardInputFile(QProcess::nullDevice());
    process_->setWorkingDirectory(dir_.path());
    // Its own process group, so that stopping it ends its children too (the
    // emulators run Java and Node under shell wrappers).
    process_->setChildProcessModifier([] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
    process_->start(program, args);
    if (!process_->waitForStarted(10000)) {
        *why = QStringLiteral("%1 does not start: %2").arg(program, process_->errorString());
        process_.reset();
        return false;
    }
    // The child made itself a group leader, so its pid is also the group id that stop() signals.
    // It is kept here because QProcess reports 0 once the process has ended, while its children
    // may live on.
    pid_ = process_->processId();
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(port);
    bool ready = false;
    waitUntil(
        [&] {
            // An early exit also ends the wait, rather than using up the full timeout; `ready`
            // stays false and tells this case from a real answer.
            if (process_->state() != QProcess::Running) return true;
            ready = peerRequest("GET", url, {}, {}, 1000).status == 200;
            return ready;
        },
        timeoutMs);
    if (ready) return true;
    if (process_->state() != QProcess::Running)
        *why = QStringLiteral("%1 ended while starting:\n%2").arg(program, logTail());
    else
        *why = QStringLiteral("%1 did not answer within %2 s:\n%3").arg(program).arg(timeoutMs / 1000).arg(logTail());
    // A program that runs but never answered must not keep its port. The reason was composed
    // first, while the process state still told the two failures apart.
    stop();
    return false;
}

bool EmulatorProcess::running() const { return process_ && process_->state() == QProcess::Running; }

QString EmulatorProcess::logTail() const
{
    QFile f(dir_.filePath(QStringLiteral("log")));
    if (!f.open(QIODevice::ReadOnly)) return {};
    // Only the last 2000 bytes are returned: of a 5000-byte log, the first 3000 are dropped.
    const QByteArray all = f.readAll();
    return QString::fromUtf8(all.right(2000));
}

void EmulatorProcess::stop()
{
    if (!process_) return;
    const pid_t group = static_cast<pid_t>(pid_);
    // A group of 0 must never reach kill(), where it would mean the test program's own process
    // group.
    if (group > 0) {
        if (process_->state() != QProcess::NotRunning) {
            ::kill(-group, SIGTERM);
            // TERM gives the emulator up to ten seconds to shut down by itself before it is
            // killed.
            if (!process_->waitForFinished(10000)) ::kill(-group, SIGKILL);
        }
        // What is left of the group (a wrapper may end before its program).
        ::kill(-group, SIGKILL);
        // Collects the killed process before the QProcess object is destroyed; it returns at once
        // if the process has already finished.
        process_->waitForFinished(5000);
    }
    process_.reset();
    pid_ = 0;
}

HostedPeers& HostedPeers::instance()
{
    static HostedPeers peers;
    return peers;
}

HostedPeers::~HostedPeers() { stop(); }

void HostedPeers::stop()
{
    accounts_.stop();
    documents_.stop();
}

void HostedPeers::setUnavailable(const QString& why)
{
    // Marking both as tried keeps later asks from starting anything, and they return this reason.
    // It has to come before the first ask, since a peer that already runs would still count as
    // available.
    documentsTried_ = accountsTried_ = true;
    documentsWhy_ = accountsWhy_ = why;
}

bool HostedPeers::documentsAvailable(QString* why)
{
    if (!documentsTried_) {
        // Set before the attempt, so a start that fails after its long wait is not repeated for
        // each test; later asks get the stored reason.
        documentsTried_ = true;
        startDocuments(&documentsWhy_);
    }
    if (why) *why = documentsWhy_;
    // The live state is returned, not the result of the start, so a peer that has ended since then
    // counts as unavailable.
    return documents_.running();
}

bool HostedPeers::accountsAvailable(QString* why)
{
    // Tracked apart from the documents peer, so that one can be missing while tests of the other
    // still run.
    if (!accountsTried_) {
        accountsTried_ = true;
        startAccounts(&accountsWhy_);
    }
    if (why) *why = accountsWhy_;
    return accounts_.running();
}

bool HostedPeers::startDocuments(QString* why)
{
    const QString program = documentsEmulatorProgram();
    if (!isExecutable(program)) {
        *why = QStringLiteral("the document database emulator is not installed (%1)").arg(program);
        return false;
    }
    QStringList args{QStringLiteral("start"), QStringLiteral("--host=127.0.0.1"),
                     QStringLiteral("--port=%1").arg(kDocumentsPort),
                     QStringLiteral("--project_id=") + kEmulatorProject};
    // The deployed rules; the owner token used for set-up passes them by.
    if (QFileInfo::exists(deployedRulesFile())) args << QStringLiteral("--rules=") + deployedRulesFile();
    // The start may take up to 60 seconds; the accounts emulator is given 90.
    return documents_.start(program, args, kQuietEnvironment, kDocumentsPort, 60000, why);
}

bool HostedPeers::startAccounts(QString* why)
{
    const QString program = firebaseToolsProgram();
    if (!isExecutable(program)) {
        *why = QStringLiteral("the accounts emulator is not installed (%1; scripts/setup installs it)").arg(program);
        return false;
    }
    if (!accountsHome_.isValid()) {
        *why = QStringLiteral("no temporary folder for the accounts emulator");
        return false;
    }
    // Its configuration: only the accounts emulator, no UI, its hub and
    // logging ports fixed (the namespace is ours alone).
    const QJsonObject config{
        {"emulators", QJsonObject{{"auth", QJsonObject{{"host", "127.0.0.1"}, {"port", int(kAccountsPort)}}},
                                  {"hub", QJsonObject{{"host", "127.0.0.1"}, {"port", 4400}}},
                                  {"logging", QJsonObject{{"host", "127.0.0.1"}, {"port", 4500}}},
                                  {"ui", QJsonObject{{"enabled", false}}}}}};
    QFile file(accountsHome_.filePath(QStringLiteral("firebase.json")));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(config).toJson()) <= 0) {
        *why = QStringLiteral("the accounts emulator's configuration cannot be written");
        return false;
    }
    // Closing flushes the buffered text to disk, which must happen before the emulator opens the
    // file by name.
    file.close();
    QStringList env = kQuietEnvironment;
    env << QStringLiteral("HOME=") + accountsHome_.path(); // its settings stay in the temporary folder
    return accounts_.start(program,
                           {QStringLiteral("emulators:start"), QStringLiteral("--only"), QStringLiteral("auth"),
                            QStringLiteral("--project"), kEmulatorProject, QStringLiteral("--config"), file.fileName()},
                           env, kAccountsPort, 90000, why);
}

// Starts nothing itself: the accounts host is filled in only if accountsAvailable() has already
// brought that peer up, while the documents host is always named.
hosted::HostedOptions HostedPeers::options(bool withAccounts)
{
    hosted::HostedOptions o;
    o.projectId = kEmulatorProject;
    o.apiKey = QStringLiteral("demo-api-key");
    o.firestoreEmulatorHost = QStringLiteral("127.0.0.1:%1").arg(kDocumentsPort);
    if (withAccounts && accounts_.running()) o.authEmulatorHost = QStringLiteral("127.0.0.1:%1").arg(kAccountsPort);
    return o;
}

// The emulator outlives single tests, so documents written by one would otherwise be seen by the
// next. The rules are not part of this reset.
void HostedPeers::resetDocuments()
{
    if (!documents_.running()) return;
    peerRequest("DELETE", QStringLiteral("http://127.0.0.1:%1/emulator/v1/projects/%2/databases/(default)/documents")
                              .arg(kDocumentsPort)
                              .arg(kEmulatorProject));
}

void HostedPeers::resetAccounts()
{
    if (!accounts_.running()) return;
    peerRequest("DELETE", QStringLiteral("http://127.0.0.1:%1/emulator/v1/projects/%2/accounts")
                              .arg(kAccountsPort)
                              .arg(kEmulatorProject));
}

// For a test that has called setRules(), since the replaced rules stay in force for later tests in
// the same program. It gives false if the file cannot be read or the emulator refuses it.
bool HostedPeers::restoreDeployedRules()
{
    QFile file(deployedRulesFile());
    return file.open(QIODevice::ReadOnly) && setRules(QString::fromUtf8(file.readAll()));
}

QString HostedPeers::setRulesError() const { return rulesError_; }

bool HostedPeers::setRules(const QString& rulesText)
{
    if (!documents_.running()) return false;
    const QJsonObject body{
        {"rules",
         QJsonObject{{"files", QJsonArray{QJsonObject{{"name", "firestore.rules"}, {"content", rulesText}}}}}}};
    // Uses the longer compile timeout. No answer within it gives status 0, which counts as a
    // refusal just like an error status.
    const PeerReply r = peerRequest("PUT",
                                    QStringLiteral("http://127.0.0.1:%1/emulator/v1/projects/%2:securityRules")
                                        .arg(kDocumentsPort)
                                        .arg(kEmulatorProject),
                                    QJsonDocument(body).toJson(QJsonDocument::Compact), {}, kRulesCompileMs);
    // Success clears the text of an earlier refusal, so the error belongs to the latest rules that
    // were sent.
    rulesError_ = r.status == 200 ? QString() : QString::fromUtf8(r.body);
    return r.status == 200;
}

} // namespace testing_support
