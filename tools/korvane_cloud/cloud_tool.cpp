#include "cloud_tool.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <csignal>
#include <cstdio>
#include <optional>

#include "cloud/auth_service.h"
#include "cloud/cloud_folders.h"
#include "cloud/document_store.h"
#include "cloud/job_store.h"
#include "cloud/local_cloud.h"
#include "cloud/outbox.h"
#include "engine/version_block.h"
#include "hosted/accounts_client.h"
#include "hosted/firestore_client.h"
#include "hosted/hosted_job_store.h"
#include "hosted/jobs_worker.h"
#include "hosted/server_credentials.h"

namespace {

const char* kUsage =
    "usage: korvane-cloud [--cloud DIR] set-role EMAIL ROLE\n"
    "       korvane-cloud [--cloud DIR] outbox [ID]\n"
    "       korvane-cloud --options FILE --credentials FILE set-role EMAIL ROLE\n"
    "       korvane-cloud [--cloud DIR] jobs --options FILE --credentials FILE [--name NAME] [--lease-seconds N]\n";

// The commands' settings from the command line.
struct Settings {
    QString folder;      // the embedded cloud's folder; the worker's outbox lives under it too
    QString options;     // cloud-options.json of a hosted project
    QString credentials; // the server credentials for it
    QString name;
    int leaseSeconds = 20;
};

QString defaultFolder()
{
    VersionBlock block;
    block.companyName = QStringLiteral(KORVANE_COMPANY_NAME);
    block.productName = QStringLiteral(KORVANE_PRODUCT_NAME);
    return cloud::defaultCloudFolder(cloud::defaultDeviceFolder(perUserDataFolder(block)));
}

bool validRole(const QString& role, QString* err)
{
    for (const QChar c : role) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            *err += QStringLiteral("korvane-cloud: the role must be plain text\n");
            return false;
        }
    }
    if (role.isEmpty()) {
        *err += QStringLiteral("korvane-cloud: the role must not be empty\n");
        return false;
    }
    return true;
}

// Gives the account its role; an account that never signed in gets a
// profile it can use at once.
int writeRole(cloud::JobStore& store, const QString& uid, const QString& email, const QString& role, QString* out,
              QString* err)
{
    const QString path = QStringLiteral("users/") + uid;
    try {
        if (store.get(path).exists) {
            store.update(path, QVariantMap{{QStringLiteral("role"), role}});
        } else {
            store.commit({cloud::Write{
                cloud::WriteKind::Set, path,
                QVariantMap{{QStringLiteral("email"), email},
                            {QStringLiteral("role"), role},
                            {QStringLiteral("companyId"), uid},
                            {QStringLiteral("isActive"), true},
                            {QStringLiteral("createdAt"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs)}},
                false}});
        }
    } catch (const cloud::StoreError& e) {
        *err += QStringLiteral("korvane-cloud: cannot write %1: %2\n").arg(path, e.message());
        return 1;
    }
    *out += QStringLiteral("%1 (%2) now has the role \"%3\"\n").arg(email, uid, role);
    return 0;
}

int setRole(const QString& folder, const QString& email, const QString& roleIn, QString* out, QString* err)
{
    const QString role = roleIn.trimmed();
    if (!validRole(role, err)) return 2;
    QString why;
    auto cloud = cloud::LocalCloud::open(folder, &why);
    if (!cloud) {
        *err += QStringLiteral("korvane-cloud: cannot open the cloud in %1: %2\n").arg(folder, why);
        return 1;
    }
    const auto account = cloud->auth().findAccount(email, &why);
    if (!account) {
        *err += why.isEmpty() ? QStringLiteral("korvane-cloud: no account with the e-mail %1\n").arg(email)
                              : QStringLiteral("korvane-cloud: %1\n").arg(why);
        return 1;
    }
    const auto store = cloud::makeJobStore(cloud->store());
    return writeRole(*store, account->uid, account->email, role, out, err);
}

// The hosted project of an options file, and the credentials to act on it
// as the service itself.
struct Hosted {
    hosted::HostedOptions options;
    std::shared_ptr<hosted::ServerCredentials> credentials;
};

std::optional<Hosted> openHosted(const Settings& s, QString* err)
{
    if (s.options.isEmpty() || s.credentials.isEmpty()) {
        *err += QStringLiteral("korvane-cloud: a hosted project needs --options FILE and --credentials FILE\n");
        return std::nullopt;
    }
    QFile file(s.options);
    if (!file.open(QIODevice::ReadOnly)) {
        *err += QStringLiteral("korvane-cloud: cannot read %1: %2\n").arg(s.options, file.errorString());
        return std::nullopt;
    }
    const QVariantMap map = QJsonDocument::fromJson(file.readAll()).object().toVariantMap();
    if (map.value(QStringLiteral("backend")).toString() != QLatin1String("hosted")) {
        *err += QStringLiteral("korvane-cloud: %1 does not name a hosted project (\"backend\": \"hosted\")\n")
                    .arg(s.options);
        return std::nullopt;
    }
    QString why;
    const auto options = hosted::HostedOptions::fromMap(map, &why);
    if (!options) {
        *err += QStringLiteral("korvane-cloud: %1\n").arg(why);
        return std::nullopt;
    }
    auto credentials = hosted::ServerCredentials::fromFile(s.credentials, &why);
    if (!credentials) {
        *err += QStringLiteral("korvane-cloud: %1\n").arg(why);
        return std::nullopt;
    }
    return Hosted{*options, credentials};
}

std::shared_ptr<hosted::FirestoreClient> serverClient(const Hosted& h)
{
    auto credentials = h.credentials;
    return std::make_shared<hosted::FirestoreClient>(
        h.options, [credentials] { return credentials->bearer(hosted::ServerCredentials::kFirestoreAudience); });
}

int setRoleHosted(const Settings& s, const QString& email, const QString& roleIn, QString* out, QString* err)
{
    const QString role = roleIn.trimmed();
    if (!validRole(role, err)) return 2;
    const auto h = openHosted(s, err);
    if (!h) return 1;
    QString why;
    const QString admin = h->credentials->bearer(hosted::ServerCredentials::kAccountsAudience, &why);
    if (admin.isEmpty()) {
        *err += QStringLiteral("korvane-cloud: %1\n").arg(why);
        return 1;
    }
    hosted::AccountsClient accounts(h->options);
    const hosted::AccountResult account = accounts.findByEmail(admin, email);
    if (!account.ok()) {
        *err += account.code == cloud::auth_error::kUserNotFound
                    ? QStringLiteral("korvane-cloud: no account with the e-mail %1\n").arg(email)
                    : QStringLiteral("korvane-cloud: %1\n").arg(account.message);
        return 1;
    }
    hosted::HostedJobStore store(serverClient(*h));
    return writeRole(store, account.tokens.uid, account.tokens.email, role, out, err);
}

hosted::JobsWorker* runningWorker = nullptr;

void askToStop(int) { runningWorker->requestStop(); }

int jobs(const Settings& s, QString* err)
{
    const auto h = openHosted(s, err);
    if (!h) return 1;
    hosted::WorkerSettings settings;
    settings.holder =
        s.name.isEmpty()
            ? QStringLiteral("%1:%2").arg(QSysInfo::machineHostName()).arg(QCoreApplication::applicationPid())
            : s.name;
    settings.leaseMs = s.leaseSeconds * 1000;
    settings.outboxFolder = s.folder + QStringLiteral("/outbox");
    hosted::JobsWorker worker(serverClient(*h), settings);
    runningWorker = &worker;
    std::signal(SIGTERM, askToStop);
    std::signal(SIGINT, askToStop);
    std::fprintf(stderr, "korvane-cloud: jobs worker %s for project %s\n", qPrintable(settings.holder),
                 qPrintable(h->options.projectId));
    worker.run();
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    runningWorker = nullptr;
    return 0;
}

int outbox(const QString& folder, const QString& id, QString* out, QString* err)
{
    if (!QDir(folder).exists()) {
        *err += QStringLiteral("korvane-cloud: no cloud in %1\n").arg(folder);
        return 1;
    }
    cloud::Outbox box(folder + QStringLiteral("/outbox"));
    if (id.isEmpty()) {
        const auto messages = box.list();
        for (const auto& m : messages)
            *out += QStringLiteral("%1  %2  %3  %4  [%5]\n")
                        .arg(m.id, m.created.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), m.to,
                             m.subject, m.status);
        if (messages.isEmpty()) *out += QStringLiteral("The outbox is empty.\n");
        return 0;
    }
    const auto m = box.message(id);
    if (!m) {
        *err += QStringLiteral("korvane-cloud: no message %1 in the outbox\n").arg(id);
        return 1;
    }
    *out += QStringLiteral("To: %1\nSubject: %2\nDate: %3\nStatus: %4\n\n%5")
                .arg(m->to, m->subject, m->created.toLocalTime().toString(Qt::ISODate), m->status, m->body);
    if (!m->body.endsWith(QLatin1Char('\n'))) *out += QLatin1Char('\n');
    return 0;
}

} // namespace

int runCloudTool(const QStringList& argsIn, QString* out, QString* err)
{
    Settings s;
    QStringList args;
    for (qsizetype i = 0; i < argsIn.size(); ++i) {
        const QString& a = argsIn[i];
        const bool takesValue = a == QLatin1String("--cloud") || a == QLatin1String("--options")
                                || a == QLatin1String("--credentials") || a == QLatin1String("--name")
                                || a == QLatin1String("--lease-seconds");
        if (!takesValue) {
            args.append(a);
            continue;
        }
        if (i + 1 >= argsIn.size()) {
            *err += QString::fromLatin1(kUsage);
            return 2;
        }
        const QString value = argsIn[++i];
        if (a == QLatin1String("--cloud")) s.folder = value;
        if (a == QLatin1String("--options")) s.options = value;
        if (a == QLatin1String("--credentials")) s.credentials = value;
        if (a == QLatin1String("--name")) s.name = value;
        if (a == QLatin1String("--lease-seconds")) {
            bool ok = false;
            s.leaseSeconds = value.toInt(&ok);
            if (!ok || s.leaseSeconds < 1) {
                *err += QStringLiteral("korvane-cloud: --lease-seconds takes a whole number of seconds\n");
                return 2;
            }
        }
    }
    if (s.folder.isEmpty()) s.folder = defaultFolder();
    const QString command = args.value(0);
    const bool onHosted = !s.options.isEmpty() || !s.credentials.isEmpty();
    if (command == QLatin1String("set-role") && args.size() == 3)
        return onHosted ? setRoleHosted(s, args[1], args[2], out, err) : setRole(s.folder, args[1], args[2], out, err);
    if (command == QLatin1String("outbox") && args.size() <= 2) return outbox(s.folder, args.value(1), out, err);
    if (command == QLatin1String("jobs") && args.size() == 1) return jobs(s, err);
    *err += QString::fromLatin1(kUsage);
    return 2;
}
