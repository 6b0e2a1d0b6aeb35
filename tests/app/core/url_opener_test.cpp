// Opening addresses through the real URL-opening plug-in: only absolute web
// and mail addresses reach the desktop. The desktop's hand-off to a browser
// is the one part replaced, by Qt's own URL handler hook.

#include <QDesktopServices>
#include <QObject>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>

#include "core/app_context.h"
#include "core/url_opener.h"
#include "engine/binary_messenger.h"
#include "engine/plugin_registrar.h"
#include "plugins/url_opening_plugin.h"
#include "support/cloud_harness.h"

using testing_support::run;

namespace {

// Receives what the desktop would have been asked to open. Qt calls the handler by slot name, so
// this has to be a QObject with a slot called open, and the moc output is included at the end.
class Desktop : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};

// The refused schemes are hooked as well: a file or ftp address that slipped through would land in
// the opened list and fail the test instead of starting a program.
const char* const kSchemes[] = {"http", "https", "mailto", "file", "ftp", "javascript", "data"};

class UrlOpenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* s : kSchemes) QDesktopServices::setUrlHandler(s, &desktop_, "open");
        registrar_ = std::make_unique<PluginRegistrar>("url_launcher", &pair_.hostEnd(), nullptr, nullptr);
        registerUrlOpeningPlugin(registrar_.get());
        // The client finds its messenger through the application context, so its calls leave at
        // the app end and reach the plug-in registered at the host end.
        AppContext::instance().messenger = &pair_.appEnd();
    }
    void TearDown() override
    {
        // The context outlives each test, so it must let go of the messenger before the pair is
        // destroyed. The URL handlers are global too and point at a member of this fixture.
        AppContext::instance().messenger = nullptr;
        for (const char* s : kSchemes) QDesktopServices::unsetUrlHandler(s);
    }

    // Members are destroyed in reverse order: the registrar goes first, while the messenger end it
    // was given still exists.
    Desktop desktop_;
    MessengerPair pair_;
    std::unique_ptr<PluginRegistrar> registrar_;
};

TEST_F(UrlOpenerTest, OnlyAbsoluteWebAndMailAddressesAreOpened)
{
    struct Case {
        QString address;
        bool opens; // the plug-in hands it to the desktop
        bool isWeb; // the update prompts may use it
    };
    const Case cases[] = {
        {"https://korvane.example.com/download/korvane-2.1.0.exe", true, true},
        {"http://example.com", true, true},
        {"  https://example.com/x  ", true, true},
        {"HTTPS://EXAMPLE.COM/", true, true},
        {"mailto:destek@example.com", true, false},
        {"file:///etc/passwd", false, false},
        {"javascript:alert(1)", false, false},
        {"data:text/html,<b>x</b>", false, false},
        {"ftp://example.com/file", false, false},
        {"/usr/bin/xterm", false, false},
        {"example.com/download", false, false},
        {"https://", false, false},
        {"https:///path-only", false, false},
        {"mailto:", false, false},
        {"", false, false},
        {"http://exa mple.com", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        desktop_.opened.clear();
        EXPECT_EQ(url_opener::isWebAddress(c.address), c.isWeb);
        EXPECT_EQ(*run(url_opener::canOpen(c.address)).value, c.opens);
        EXPECT_TRUE(desktop_.opened.isEmpty()); // asking opens nothing
        EXPECT_EQ(*run(url_opener::open(c.address)).value, c.opens);
        ASSERT_EQ(desktop_.opened.size(), c.opens ? 1 : 0);
        if (c.opens) EXPECT_EQ(desktop_.opened[0], QUrl(c.address.trimmed()));
    }
}

TEST_F(UrlOpenerTest, AMalformedCallIsRefusedAndTheClientNeverThrows)
{
    MethodChannel channel(&pair_.appEnd(), "korvane/url_launcher");
    QString code;
    bool done = false;
    // Calls the channel directly, past the client, because the client takes a QString and could
    // not send the number 42 as the address.
    channel.invokeMethod(
        "launch", QVariantMap{{"url", 42}}, [&](const QVariant&) { done = true; },
        [&](const MethodError& e) {
            code = e.code;
            done = true;
        });
    // Either callback ends the wait, so a call wrongly accepted shows up as an empty code below
    // rather than as a timeout.
    ASSERT_TRUE(testing_support::waitUntil([&] { return done; }));
    EXPECT_EQ(code, "invalid-argument");

    // Without the engine's channels the client answers false.
    AppContext::instance().messenger = nullptr;
    EXPECT_FALSE(*run(url_opener::open("https://example.com")).value);
    EXPECT_TRUE(desktop_.opened.isEmpty());
}

} // namespace

#include "url_opener_test.moc"
