/*
 * Builds a working cloud client inside the test process and takes it down again. Both constructors
 * settle the folders and then call start(), which sets the client state's folders, registers the
 * four plug-ins on the host end and finally publishes the app end through AppContext. From then
 * on, app code such as CloudApp::initializeApp reaches the plug-ins through that messenger. A
 * choice held for the whole program decides which back end the default options name.
 */
#include "support/cloud_harness.h"

#include <QDir>

#include "app/core/app_context.h"
#include "app/core/cloud_app.h"
#include "cloud/auth_service.h"
#include "engine/plugin_registrar.h"
#include "hosted/firestore_client.h"
#include "plugins/cloud_auth_plugin.h"
#include "plugins/cloud_core_plugin.h"
#include "plugins/cloud_database_plugin.h"
#include "plugins/cloud_storage_plugin.h"
#include "support/hosted_peers.h"

namespace testing_support {

namespace {
// A function-local static is initialised on first use, so the choice can be made at any point of
// start-up.
bool& hostedChoice()
{
    static bool hosted = false;
    return hosted;
}
} // namespace

void chooseHostedCloud(bool hosted) { hostedChoice() = hosted; }
bool hostedCloudChosen() { return hostedChoice(); }

CloudHarness::CloudHarness() : temp_(std::make_unique<QTemporaryDir>())
{
    deviceFolder_ = temp_->path() + QStringLiteral("/device");
    cloudFolder_ = temp_->path() + QStringLiteral("/cloud");
    start();
}

// temp_ stays null here, so the folders remain when the harness goes and a second one can open
// them again.
CloudHarness::CloudHarness(const QString& deviceFolder, const QString& cloudFolder)
    : deviceFolder_(deviceFolder),
      cloudFolder_(cloudFolder)
{
    start();
}

void CloudHarness::start()
{
    // Many sign-ins per test: the cheapest hash keeps them fast. The product's
    // own cost is tested on the service.
    auto options = cloud::AuthService::defaultOptions();
    // Set before the plug-ins are registered, so that services made from the default options
    // afterwards use the cheap hash.
    options.hashCost = cloud::HashCost::Minimal;
    cloud::AuthService::setDefaultOptions(options);

    QDir().mkpath(deviceFolder_);
    pair_ = std::make_unique<MessengerPair>();
    // The state is found by the host end, the same one the registrars below receive. Its folders
    // are set before any plug-in registers.
    state_ = CloudClientState::forMessenger(&pair_->hostEnd());
    state_->setFolders(deviceFolder_, cloudFolder_);
    const std::pair<const char*, void (*)(PluginRegistrar*)> plugins[] = {
        {"cloud_database", &registerCloudDatabasePlugin},
        {"cloud_auth", &registerCloudAuthPlugin},
        {"cloud_core", &registerCloudCorePlugin},
        {"cloud_storage", &registerCloudStoragePlugin},
    };
    for (const auto& [name, registerPlugin] : plugins) {
        registrars_.push_back(
            std::make_unique<PluginRegistrar>(QString::fromLatin1(name), &pair_->hostEnd(), nullptr, nullptr));
        registerPlugin(registrars_.back().get());
    }
    // Published last, when the plug-ins are already there to answer.
    AppContext::instance().messenger = &pair_->appEnd();
}

CloudHarness::~CloudHarness()
{
    // A newer harness may have put its own messenger here already, and that one must stay.
    if (AppContext::instance().messenger == &pair_->appEnd()) AppContext::instance().messenger = nullptr;
    service_.reset();
    state_.reset();
    pair_.reset(); // drops the plug-ins and the client state with the handlers
    // Let queued deliveries of the old pair run out before the next test.
    pumpFor(5);
}

QVariantMap CloudHarness::defaultAppOptions()
{
    if (!hostedCloudChosen()) return {{QStringLiteral("projectId"), QStringLiteral("korvane-test")}};
    return emulatorAppOptions();
}

QVariantMap CloudHarness::emulatorAppOptions()
{
    QVariantMap options = HostedPeers::instance().options().toMap();
    options.insert(QStringLiteral("backend"), QStringLiteral("hosted"));
    return options;
}

CloudHarness::InitResult CloudHarness::initializeDefaultApp() { return initializeDefaultApp(defaultAppOptions()); }

CloudHarness::InitResult CloudHarness::initializeDefaultApp(const QVariantMap& options)
{
    // A CloudException and a time-out both end up as ok = false with the error's text.
    const auto outcome = run(CloudApp::initializeApp(CloudApp::kDefaultApp, options));
    return InitResult{outcome.ok(), outcome.error ? outcome.error->text() : QString()};
}

hosted::FirestoreClient* CloudHarness::serviceClient()
{
    if (service_) return service_.get();
    const auto backend = state_->backendFor(CloudApp::kDefaultApp);
    // Null is not remembered, so a call made before the hosted app is initialised does not spoil a
    // later one.
    if (!backend || !backend->hosted()) return nullptr;
    // Connects with the app's own database options but the owner's token in place of a member's
    // sign-in. The client is kept for later calls.
    service_ =
        std::make_unique<hosted::FirestoreClient>(backend->firestore->options(), hosted::FirestoreClient::ownerToken());
    return service_.get();
}

} // namespace testing_support
