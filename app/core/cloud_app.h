#pragma once
// Cloud app instances as the app sees them: the default instance, created at
// start-up with the built-in options, and named secondary instances (for
// creating other people's accounts without signing the user out).

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class CloudApp {
public:
    static const QString kDefaultApp; // "[DEFAULT]"

    // Creates the instance and then learns who is signed in on it, so that
    // CloudAuth::forApp(name).currentUser() is answerable at once.
    // Throws CloudException ("firebase_core", code, message).
    static QCoro::Task<void> initializeApp(QString name, QVariantMap options);
    static QCoro::Task<void> deleteApp(QString name);
    // The database settings call of the start-up.
    static QCoro::Task<void> setDatabaseSettings(bool persistenceEnabled, QString name = kDefaultApp);

    // The instances this app has initialised and not deleted.
    static bool exists(const QString& name);
    static QStringList names();
    static QVariantMap options(const QString& name);
};
