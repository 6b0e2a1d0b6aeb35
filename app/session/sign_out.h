#pragma once
// Signing the account out of this device where nothing more is to be done:
// a failure is only logged ("Sign-out error: ..."), never thrown.

#include <QCoro/QCoroTask>

class CloudAuth;

// auth: the app instance (null: the default one).
QCoro::Task<void> signOutQuietly(CloudAuth* auth = nullptr);
inline QCoro::Task<void> signOutQuietly(CloudAuth& auth) { return signOutQuietly(&auth); }
