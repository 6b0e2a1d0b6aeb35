#pragma once
// Signing the account out of this device where nothing more is to be done:
// a failure is only logged ("Sign-out error: ..."), never thrown.

#include <QCoro/QCoroTask>

QCoro::Task<void> signOutQuietly();
