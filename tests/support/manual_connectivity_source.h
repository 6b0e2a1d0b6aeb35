#pragma once
// The network cannot be unplugged in a test: a connectivity source whose
// kinds the test sets.

#include <QStringList>

#include "plugins/connectivity_plugin.h"

namespace testing_support {

class ManualConnectivitySource : public ConnectivitySource {
public:
    explicit ManualConnectivitySource(QStringList kinds) : kinds_(std::move(kinds)) {}

    QStringList kinds() const override { return kinds_; }
    void set(const QStringList& kinds)
    {
        kinds_ = kinds;
        emit kindsChanged(kinds);
    }

private:
    QStringList kinds_;
};

} // namespace testing_support
