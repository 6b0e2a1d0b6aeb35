#pragma once
// A cloud for tests: a messenger pair whose host end carries the four real
// cloud plug-ins (database, auth, core, storage) on a device folder and a
// cloud folder, and whose app end becomes AppContext's messenger. A "restart"
// is a new harness on the same folders.

#include <QCoro/QCoroTask>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "app/core/cloud_call.h"
#include "engine/binary_messenger.h"
#include "plugins/cloud_client_state.h"
#include "support/wait.h"

class PluginRegistrar;
namespace hosted {
class FirestoreClient;
}

namespace testing_support {

// Which cloud a program's app tests run on: the embedded local cloud (the
// default), or the hosted service's emulators, which a program of hosted
// tests chooses before its tests run. Fixtures that can run on both ask.
void chooseHostedCloud(bool hosted);
bool hostedCloudChosen();

class CloudHarness {
public:
    // Folders in a temporary folder of its own.
    CloudHarness();
    // Given folders (they outlive the harness, e.g. for a restart).
    CloudHarness(const QString& deviceFolder, const QString& cloudFolder);
    ~CloudHarness();
    CloudHarness(const CloudHarness&) = delete;
    CloudHarness& operator=(const CloudHarness&) = delete;

    const QString& deviceFolder() const { return deviceFolder_; }
    const QString& cloudFolder() const { return cloudFolder_; }
    MessengerPair& messengers() { return *pair_; }
    BinaryMessenger& appEnd() { return pair_->appEnd(); }
    std::shared_ptr<CloudClientState> state() { return state_; }

    // Initialises the default app instance through the core channel (and
    // learns who is signed in on it, like the start-up), on the cloud the
    // program chose.
    struct InitResult {
        bool ok;
        QString error;
    };
    InitResult initializeDefaultApp();
    InitResult initializeDefaultApp(const QVariantMap& options);
    // The options initializeDefaultApp gives, which a second app instance
    // (another device) takes as well.
    static QVariantMap defaultAppOptions();
    // Options of the hosted back end naming the running emulators.
    static QVariantMap emulatorAppOptions();

    // The hosted database as the service itself sees it (rules off), for
    // set-up and checks; null while the default app is on the local cloud.
    hosted::FirestoreClient* serviceClient();

private:
    void start();

    std::unique_ptr<QTemporaryDir> temp_;
    QString deviceFolder_;
    QString cloudFolder_;
    std::unique_ptr<MessengerPair> pair_;
    std::vector<std::unique_ptr<PluginRegistrar>> registrars_;
    std::shared_ptr<CloudClientState> state_;
    std::unique_ptr<hosted::FirestoreClient> service_;
};

// The outcome of a task that may throw CloudException.
template <typename T> struct Outcome {
    std::optional<T> value;
    std::optional<CloudException> error;
    bool ok() const { return !error.has_value(); }
    QString code() const { return error ? error->code() : QString(); }
};
struct Done {};

namespace detail {
template <typename T> using ValueOf = std::conditional_t<std::is_void_v<T>, Done, T>;

template <typename T> QCoro::Task<void> capture(QCoro::Task<T> task, Outcome<T>* out, bool* finished)
{
    try {
        out->value = co_await std::move(task);
    } catch (const CloudException& e) {
        out->error = e;
    }
    *finished = true;
}
inline QCoro::Task<void> capture(QCoro::Task<void> task, Outcome<Done>* out, bool* finished)
{
    try {
        co_await std::move(task);
        out->value = Done{};
    } catch (const CloudException& e) {
        out->error = e;
    }
    *finished = true;
}
} // namespace detail

// Runs a task to its end by pumping the event loop; a task that never ends
// fails the wait (an error "timeout"). A task without a value gives Done.
template <typename T> Outcome<detail::ValueOf<T>> run(QCoro::Task<T> task, int timeoutMs = 10000)
{
    Outcome<detail::ValueOf<T>> out;
    bool finished = false;
    detail::capture(std::move(task), &out, &finished);
    if (!waitUntil([&] { return finished; }, timeoutMs))
        out.error =
            CloudException(QStringLiteral("test"), QStringLiteral("timeout"), QStringLiteral("the task did not end"));
    return out;
}

} // namespace testing_support
