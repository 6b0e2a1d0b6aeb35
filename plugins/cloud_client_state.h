#pragma once
// The device side of the cloud connection of one engine, shared by the four
// cloud plug-ins: the app instances the application initialised, the cloud
// each talks to, and the account signed in on each. The signed-in account of
// each instance is kept in the device folder, so that a restart finds the
// user still signed in. UI thread only.

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <map>
#include <memory>

#include "cloud/local_cloud.h"
#include "cloud_backend.h"

class BinaryMessenger;

class CloudClientState {
public:
    static constexpr const char* kDefaultApp = "[DEFAULT]";

    // The state of the engine that owns this host end; created on first use.
    static std::shared_ptr<CloudClientState> forMessenger(BinaryMessenger* hostEnd);

    // The device folder keeps the sign-in state; the cloud folder is the
    // embedded cloud's. Defaults: $KORVANE_DEVICE_DIR, else the per-user data
    // folder of the host's version block; $KORVANE_CLOUD_DIR, else the device
    // folder + "/cloud". Tests set them before initialising.
    void setFolders(const QString& deviceFolder, const QString& cloudFolder);
    QString deviceFolder() const;
    QString cloudFolder() const;

    // App core. Options are the web-style options; their "backend" chooses
    // the cloud: absent or "local", the embedded cloud in the cloud folder;
    // "hosted", the hosted service they name (see hosted::HostedOptions).
    // Initialising a name again with the same options is fine; with other
    // options it fails ("duplicate-app"). A cloud folder that cannot be
    // opened does not fail the initialisation: like an unreachable service,
    // the instance's calls fail until it opens.
    bool initializeApp(const QString& appName, const QVariantMap& options, QString* error);
    // Deleting a secondary instance also ends its sign-in; the default
    // instance's sign-in stays on the device.
    bool deleteApp(const QString& appName);
    bool isInitialized(const QString& appName) const;
    QVariantMap options(const QString& appName) const;
    QStringList appNames() const;

    // The instance's cloud; null when the instance was not initialised or
    // its embedded cloud cannot be opened now (tried again at each call).
    std::shared_ptr<CloudBackend> backendFor(const QString& appName) const;
    // The embedded cloud of an instance that uses it, else null.
    std::shared_ptr<cloud::LocalCloud> cloudFor(const QString& appName) const;

    // Auth: who is signed in on an instance (empty Caller: nobody). With the
    // embedded cloud, a sign-in whose account was deleted, or whose session
    // was ended elsewhere (a password change), is dropped here; the hosted
    // service is not asked on this thread (its calls find out instead).
    cloud::Caller currentUser(const QString& appName) const;
    // A sign-in without a session (trusted as it is).
    void setCurrentUser(const QString& appName, const cloud::Caller& caller);
    // A sign-in of the auth service, with the session token that proves it;
    // the instance's other services act as it from now on.
    void setSignIn(const QString& appName, const cloud::Caller& caller, const QString& sessionToken);
    QString sessionToken(const QString& appName) const;
    // Told of every sign-in set on an instance (nobody: an empty Caller),
    // before the instance's services act as it.
    using SignInWatcher = std::function<void(const QString& appName, const cloud::Caller& now)>;
    int watchSignIns(SignInWatcher watcher);
    void unwatchSignIns(int id);

    // Where the sign-ins are kept.
    QString signInFile() const;

private:
    void ensureLoaded() const;
    void loadSignIns();
    void saveSignIns() const;

    QString deviceFolder_;
    QString cloudFolder_;
    struct Instance {
        QVariantMap options;
        bool hosted = false;
        std::shared_ptr<CloudBackend> backend;
    };
    struct SignIn {
        cloud::Caller caller;
        QString token;
    };
    mutable QHash<QString, Instance> apps_;
    mutable QHash<QString, SignIn> signedIn_;
    bool loaded_ = false;
    std::map<int, SignInWatcher> signInWatchers_;
    int nextSignInWatcher_ = 1;
};
