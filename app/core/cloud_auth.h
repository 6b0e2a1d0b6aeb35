#pragma once
// The authentication client of one cloud app instance. The signed-in user is
// kept here, so that currentUser() answers at once; it is fetched when the
// instance is initialised and follows every sign-in, sign-out and deletion.
// Failures throw CloudException with plug-in "firebase_auth" and the code
// text ("invalid-credential", "too-many-requests", ...).

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

struct AuthUser {
    QString uid;
    QString email;
    friend bool operator==(const AuthUser& a, const AuthUser& b) { return a.uid == b.uid && a.email == b.email; }
};

class CloudAuth : public QObject {
    Q_OBJECT
public:
    // The plug-in name of the failures it throws.
    static QString pluginName();

    static CloudAuth& instance(); // the default instance
    static CloudAuth& forApp(const QString& appName);

    const QString& appName() const { return app_; }
    std::optional<AuthUser> currentUser() const { return user_; }

    // Asks the service again (a sign-in ended elsewhere shows up here).
    QCoro::Task<std::optional<AuthUser>> reloadCurrentUser();
    QCoro::Task<AuthUser> signInWithEmailAndPassword(QString email, QString password);
    QCoro::Task<AuthUser> createUserWithEmailAndPassword(QString email, QString password);
    // Proves the signed-in user's password again (needed shortly before
    // updatePassword and deleteCurrentUser: "requires-recent-login").
    QCoro::Task<AuthUser> reauthenticate(QString email, QString password);
    QCoro::Task<void> updatePassword(QString newPassword);
    QCoro::Task<void> sendPasswordResetEmail(QString email);
    QCoro::Task<void> deleteCurrentUser();
    QCoro::Task<void> signOut();

    // Drops the cached user (the instance was deleted).
    void forget();

signals:
    void userChanged();

private:
    explicit CloudAuth(QString appName);
    QCoro::Task<QVariant> call(QString method, QVariantMap args);
    void setUser(std::optional<AuthUser> user);

    QString app_;
    std::optional<AuthUser> user_;
};
