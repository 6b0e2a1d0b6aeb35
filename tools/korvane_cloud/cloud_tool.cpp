/*
 * Runs one of two commands on a local cloud folder: giving an account a role, or showing the
 * outbox. Results and errors are appended to *out and *err instead of being printed, and the
 * returned number serves as the exit code: 0 for success, 2 for unusable arguments, 1 when the
 * request itself fails. Setting a role opens the whole cloud, while the outbox is read from its
 * subfolder directly.
 */
#include "cloud_tool.h"

#include <QDateTime>
#include <QDir>

#include "cloud/auth_service.h"
#include "cloud/cloud_folders.h"
#include "cloud/document_store.h"
#include "cloud/local_cloud.h"
#include "cloud/outbox.h"
#include "engine/version_block.h"

namespace {

const char* kUsage = "usage: korvane-cloud [--cloud DIR] set-role EMAIL ROLE\n"
                     "       korvane-cloud [--cloud DIR] outbox [ID]\n";

// Builds the path in steps from the company and product names compiled into the program: per-user
// data folder, device folder, cloud folder.
QString defaultFolder()
{
    VersionBlock block;
    block.companyName = QStringLiteral(KORVANE_COMPANY_NAME);
    block.productName = QStringLiteral(KORVANE_PRODUCT_NAME);
    return cloud::defaultCloudFolder(cloud::defaultDeviceFolder(perUserDataFolder(block)));
}

int setRole(const QString& folder, const QString& email, const QString& roleIn, QString* out, QString* err)
{
    // The role is checked before the cloud is opened, so a bad one changes nothing. Outer
    // whitespace is trimmed first: " admin " becomes "admin", but a tab inside the word is refused
    // with 2.
    const QString role = roleIn.trimmed();
    for (const QChar c : role) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            *err += QStringLiteral("korvane-cloud: the role must be plain text\n");
            return 2;
        }
    }
    if (role.isEmpty()) {
        *err += QStringLiteral("korvane-cloud: the role must not be empty\n");
        return 2;
    }
    QString why;
    auto cloud = cloud::LocalCloud::open(folder, &why);
    if (!cloud) {
        *err += QStringLiteral("korvane-cloud: cannot open the cloud in %1: %2\n").arg(folder, why);
        return 1;
    }
    const auto account = cloud->auth().findAccount(email, &why);
    // An empty reason is reported as an unknown e-mail; otherwise the lookup's own reason is
    // shown.
    if (!account) {
        *err += why.isEmpty() ? QStringLiteral("korvane-cloud: no account with the e-mail %1\n").arg(email)
                              : QStringLiteral("korvane-cloud: %1\n").arg(why);
        return 1;
    }
    const QString path = QStringLiteral("users/") + account->uid;
    // Covers the read as well as both writes: a StoreError from any of them ends in exit code 1.
    try {
        cloud::DocumentStore& store = cloud->store();
        const cloud::Actor server = cloud::Actor::server();
        // An existing profile is handed the role alone. A new one needs the full set of fields,
        // and its companyId is the account's own uid.
        if (store.get(path, server).exists) {
            store.update(path, QVariantMap{{QStringLiteral("role"), role}}, server);
        } else {
            // An account that never signed in gets a profile it can use at once.
            store.set(
                path,
                QVariantMap{{QStringLiteral("email"), account->email},
                            {QStringLiteral("role"), role},
                            {QStringLiteral("companyId"), account->uid},
                            {QStringLiteral("isActive"), true},
                            {QStringLiteral("createdAt"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs)}},
                server);
        }
    } catch (const cloud::StoreError& e) {
        *err += QStringLiteral("korvane-cloud: cannot write %1: %2\n").arg(path, e.message());
        return 1;
    }
    *out += QStringLiteral("%1 (%2) now has the role \"%3\"\n").arg(account->email, account->uid, role);
    return 0;
}

int outbox(const QString& folder, const QString& id, QString* out, QString* err)
{
    // A mistyped folder is reported here, before an Outbox is made on it.
    if (!QDir(folder).exists()) {
        *err += QStringLiteral("korvane-cloud: no cloud in %1\n").arg(folder);
        return 1;
    }
    cloud::Outbox box(folder + QStringLiteral("/outbox"));
    // No id means a listing, one line per message; an id prints that message in full.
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
    // Ends the output with a line break without doubling one the body already has.
    if (!m->body.endsWith(QLatin1Char('\n'))) *out += QLatin1Char('\n');
    return 0;
}

} // namespace

int runCloudTool(const QStringList& argsIn, QString* out, QString* err)
{
    QStringList args = argsIn;
    QString folder;
    // The option is recognised only in first place. With "--cloud /tmp/c outbox 7" the folder
    // becomes /tmp/c and the arguments left are "outbox 7".
    if (!args.isEmpty() && args.first() == QLatin1String("--cloud")) {
        if (args.size() < 2) {
            *err += QString::fromLatin1(kUsage);
            return 2;
        }
        folder = args.at(1);
        args = args.mid(2);
    }
    // Also reached when --cloud was given an empty string.
    if (folder.isEmpty()) folder = defaultFolder();
    // value() gives an empty string when there is no such entry, so a call without arguments falls
    // through to the usage text, and "outbox" alone passes an empty id.
    const QString command = args.value(0);
    if (command == QLatin1String("set-role") && args.size() == 3) return setRole(folder, args[1], args[2], out, err);
    if (command == QLatin1String("outbox") && args.size() <= 2) return outbox(folder, args.value(1), out, err);
    *err += QString::fromLatin1(kUsage);
    return 2;
}
