#pragma once
// The device side of the cloud connection of one engine, shared by the four
// cloud plug-ins: the app instances the application initialised, the cloud
// each talks to, and the account signed in on each. Like the real SDK, the
// signed-in account of each instance is kept in the device folder and
// survives a restart. UI thread only.

#include <QHash>
#include <QString>
#include <QVariantMap>
#include <memory>

#include "cloud/local_cloud.h"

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

    // App core. Options are the web-style options; the embedded cloud is the
    // back end whatever they say, until another back end exists.
    bool initializeApp(const QString& appName, const QVariantMap& options, QString* error);
    bool deleteApp(const QString& appName);
    bool isInitialized(const QString& appName) const;

    // Null when the instance was not initialised.
    std::shared_ptr<cloud::LocalCloud> cloudFor(const QString& appName) const;

    // Auth: who is signed in on an instance (empty Caller: nobody).
    cloud::Caller currentUser(const QString& appName) const;
    void setCurrentUser(const QString& appName, const cloud::Caller& caller);

private:
    void loadSignIns();
    void saveSignIns() const;

    QString deviceFolder_;
    QString cloudFolder_;
    struct Instance {
        QVariantMap options;
        std::shared_ptr<cloud::LocalCloud> cloud;
    };
    QHash<QString, Instance> apps_;
    QHash<QString, cloud::Caller> signedIn_;
    bool loaded_ = false;
};
