/*
 * Keeps one CloudClientState for each messenger in a registry, and in it the app instances, their
 * back ends and their sign-ins. The sign-ins are read from the device folder on first need and the
 * whole file is written again after each change. Setting a sign-in goes in a fixed order: store
 * and save, tell the watchers, then let the instance's back end adopt the token. Lookups that look
 * read-only can change the state: backendFor opens a local cloud that could not be opened before,
 * and currentUser drops a sign-in whose session has ended.
 */
#include "cloud_client_state.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include "cloud/auth_service.h"
#include "cloud/cloud_folders.h"
#include "cloud/private_file.h"
#include "engine/binary_messenger.h"
#include "engine/engine.h"
#include "plugin_log.h"

namespace {

// There is no lock around the map, so it must stay on the UI thread like the states in it.
QHash<BinaryMessenger*, std::shared_ptr<CloudClientState>>& registry()
{
    static QHash<BinaryMessenger*, std::shared_ptr<CloudClientState>> map;
    return map;
}

// Lives in a handler of the messenger: when the messenger goes, its state goes
// with it, so a later messenger at the same address starts afresh.
struct RegistryEntryGuard {
    RegistryEntryGuard(BinaryMessenger* m, std::weak_ptr<CloudClientState> s) : messenger(m), state(std::move(s)) {}
    RegistryEntryGuard(const RegistryEntryGuard&) = delete;
    RegistryEntryGuard& operator=(const RegistryEntryGuard&) = delete;
    BinaryMessenger* messenger;
    // Weak, because the registry is what owns the state; the guard only needs to recognise it.
    std::weak_ptr<CloudClientState> state;
    ~RegistryEntryGuard()
    {
        auto it = registry().find(messenger);
        // The entry is removed only if it still holds this guard's state. If another state has
        // taken the address meanwhile, or this one is already gone, the comparison fails and the
        // entry stays.
        if (it != registry().end() && it.value() == state.lock()) registry().erase(it);
    }
};

const QString kLifetimeChannel = QStringLiteral("korvane/cloud_client_state/lifetime");

} // namespace

std::shared_ptr<CloudClientState> CloudClientState::forMessenger(BinaryMessenger* hostEnd)
{
    auto& map = registry();
    if (auto existing = map.value(hostEnd)) return existing;
    auto state = std::make_shared<CloudClientState>();
    map.insert(hostEnd, state);
    auto guard = std::make_shared<RegistryEntryGuard>(hostEnd, state);
    // After this function returns only the handler owns the guard. Setting another handler on this
    // channel would therefore destroy it and remove the state from the registry while the
    // messenger still lives.
    hostEnd->setMessageHandler(kLifetimeChannel,
                               [guard](const QByteArray&, BinaryMessenger::Reply reply) { reply(QByteArray()); });
    return state;
}

void CloudClientState::setFolders(const QString& deviceFolder, const QString& cloudFolder)
{
    // Instances already initialised keep the back end they were given; only those opened later use
    // the new cloud folder.
    deviceFolder_ = deviceFolder;
    cloudFolder_ = cloudFolder;
    // Sign-ins belong to the device folder: read them again from the new one.
    loaded_ = false;
    signedIn_.clear();
}

QString CloudClientState::deviceFolder() const
{
    return deviceFolder_.isEmpty() ? cloud::defaultDeviceFolder(perUserDataFolder(Engine::hostVersionBlock()))
                                   : deviceFolder_;
}

QString CloudClientState::cloudFolder() const
{
    // The default is derived from the device folder in use, so a device folder set alone is passed
    // on to it.
    return cloudFolder_.isEmpty() ? cloud::defaultCloudFolder(deviceFolder()) : cloudFolder_;
}

QString CloudClientState::signInFile() const { return deviceFolder() + QStringLiteral("/cloud_sign_in.json"); }

bool CloudClientState::initializeApp(const QString& appName, const QVariantMap& options, QString* error)
{
    if (appName.trimmed().isEmpty()) {
        if (error) *error = QStringLiteral("An app name must not be empty.");
        return false;
    }
    bool hosted = false;
    if (!isHostedChoice(options, &hosted, error)) return false;
    if (auto it = apps_.constFind(appName); it != apps_.constEnd()) {
        // The maps are compared as they are, not by what they mean: an empty map and one with
        // "backend" set to "local" choose the same cloud but count as different options.
        if (it->options == options) return true;
        if (error)
            *error = QStringLiteral("A cloud app named \"%1\" already exists with different options.").arg(appName);
        return false;
    }
    ensureLoaded();
    Instance instance;
    instance.options = options;
    instance.hosted = hosted;
    if (hosted) {
        instance.backend = makeHostedBackend(options, error);
        // Nothing has been inserted yet, so the name stays free and can be initialised again with
        // corrected options.
        if (!instance.backend) return false;
        // The sign-in kept on the device, for the instance's database.
        instance.backend->auth->adopt(signedIn_.value(appName).token);
    } else {
        QString why;
        // A local instance is inserted even with a null back end, and backendFor tries again
        // later.
        instance.backend = openLocalBackend(cloudFolder(), &why);
        if (!instance.backend)
            qCWarning(lcPlugins, "Cloud: the cloud folder cannot be opened yet (%s); calls fail until it can",
                      qPrintable(why));
    }
    apps_.insert(appName, instance);
    return true;
}

bool CloudClientState::deleteApp(const QString& appName)
{
    auto it = apps_.find(appName);
    if (it == apps_.end()) return false;
    if (appName != QLatin1String(kDefaultApp)) {
        ensureLoaded();
        // Taken out of the table first, with the token kept in a copy for the sign-out below.
        const SignIn signIn = signedIn_.take(appName);
        if (!signIn.token.isEmpty()) {
            if (auto b = backendFor(appName)) b->auth->signOut(signIn.token);
        }
        saveSignIns();
    }
    // The instance goes last, because backendFor above finds the cloud to sign out from through
    // it.
    apps_.erase(apps_.find(appName));
    return true;
}

bool CloudClientState::isInitialized(const QString& appName) const { return apps_.contains(appName); }

QVariantMap CloudClientState::options(const QString& appName) const { return apps_.value(appName).options; }

QStringList CloudClientState::appNames() const { return apps_.keys(); }

std::shared_ptr<CloudBackend> CloudClientState::backendFor(const QString& appName) const
{
    auto it = apps_.find(appName);
    if (it == apps_.end()) return nullptr;
    // Fills in the missing back end for good once the folder opens, which is why apps_ is mutable.
    // A hosted instance is never stored without one.
    if (!it->backend && !it->hosted) it->backend = openLocalBackend(cloudFolder());
    return it->backend;
}

std::shared_ptr<cloud::LocalCloud> CloudClientState::cloudFor(const QString& appName) const
{
    const auto backend = backendFor(appName);
    return backend ? backend->local : nullptr;
}

cloud::Caller CloudClientState::currentUser(const QString& appName) const
{
    if (!isInitialized(appName)) return {};
    ensureLoaded();
    auto it = signedIn_.find(appName);
    if (it == signedIn_.end()) return {};
    // A sign-in set without a session has nothing that could be checked.
    if (it->token.isEmpty()) return it->caller;
    auto backend = backendFor(appName);
    if (!backend) return it->caller; // unreachable: the device keeps its user while offline
    if (backend->auth->checksRemotely()) return it->caller;
    const cloud::AuthResult check = backend->auth->checkSession(it->token);
    if (check.ok()) return it->caller;
    // Only these two codes prove that the sign-in is over. After any other error, such as a
    // failure to reach the accounts, the user stays signed in.
    if (check.code == cloud::auth_error::kUserNotFound || check.code == cloud::auth_error::kUserTokenExpired) {
        // The sign-out comes before the erase because the token is read through the iterator.
        backend->auth->signOut(it->token);
        signedIn_.erase(it);
        saveSignIns();
        return {};
    }
    return it->caller;
}

void CloudClientState::setCurrentUser(const QString& appName, const cloud::Caller& caller)
{
    setSignIn(appName, caller, {});
}

void CloudClientState::setSignIn(const QString& appName, const cloud::Caller& caller, const QString& sessionToken)
{
    ensureLoaded();
    // A caller who is not signed in removes the entry, and a token passed along with it is ignored
    // here and in adopt below.
    if (caller.signedIn())
        signedIn_.insert(appName, SignIn{caller, sessionToken});
    else
        signedIn_.remove(appName);
    saveSignIns();
    const auto watchers = signInWatchers_; // a watcher may unwatch
    // The watchers run before adopt, which makes a hosted back end reopen its listeners. The
    // database plug-in has by then ended the listeners of the former account, so they are not
    // reopened under the new one.
    for (const auto& [id, watcher] : watchers) watcher(appName, caller);
    if (auto it = apps_.find(appName); it != apps_.end() && it->backend)
        it->backend->auth->adopt(caller.signedIn() ? sessionToken : QString());
}

int CloudClientState::watchSignIns(SignInWatcher watcher)
{
    // Ids start at 1 and are not reused, so a holder can keep 0 for "no watch".
    const int id = nextSignInWatcher_++;
    signInWatchers_.emplace(id, std::move(watcher));
    return id;
}

void CloudClientState::unwatchSignIns(int id) { signInWatchers_.erase(id); }

QString CloudClientState::sessionToken(const QString& appName) const
{
    ensureLoaded();
    // Empty for nobody and for a sign-in without a session. Unlike currentUser, this does not
    // check whether the session still holds.
    return signedIn_.value(appName).token;
}

void CloudClientState::ensureLoaded() const
{
    // Put off until first use, so that setFolders can run before the file is read.
    if (!loaded_) const_cast<CloudClientState*>(this)->loadSignIns();
}

void CloudClientState::loadSignIns()
{
    // Set before the file is opened, so a missing file counts as read, with nobody signed in, and
    // is not tried at each call.
    loaded_ = true;
    signedIn_.clear();
    QFile f(signInFile());
    if (!f.open(QIODevice::ReadOnly)) return;
    // Broken JSON gives empty objects at each of these steps and so ends as nobody signed in, not
    // as an error.
    const QJsonObject apps = QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("apps")).toObject();
    for (auto it = apps.begin(); it != apps.end(); ++it) {
        const QJsonObject o = it.value().toObject();
        SignIn s{cloud::Caller{o.value(QStringLiteral("uid")).toString(), o.value(QStringLiteral("email")).toString()},
                 o.value(QStringLiteral("session")).toString()};
        // An entry without a usable account is skipped, and so disappears from the file at the
        // next save.
        if (s.caller.signedIn()) signedIn_.insert(it.key(), s);
    }
}

void CloudClientState::saveSignIns() const
{
    // The file is written from signedIn_ alone. Callers must have loaded it first, or saving one
    // instance's sign-in would wipe those of the others.
    QJsonObject apps;
    for (auto it = signedIn_.begin(); it != signedIn_.end(); ++it) {
        apps.insert(it.key(), QJsonObject{{QStringLiteral("uid"), it->caller.uid},
                                          {QStringLiteral("email"), it->caller.email},
                                          {QStringLiteral("session"), it->token}});
    }
    const QString file = signInFile();
    if (!QDir().mkpath(QFileInfo(file).absolutePath())) {
        qCWarning(lcPlugins, "Cloud: cannot create the device folder for %s", qPrintable(file));
        return;
    }
    // The session tokens are secrets.
    if (!cloud::writePrivateFile(file, QJsonDocument(QJsonObject{{QStringLiteral("apps"), apps}}).toJson()))
        qCWarning(lcPlugins, "Cloud: cannot write %s", qPrintable(file));
}
