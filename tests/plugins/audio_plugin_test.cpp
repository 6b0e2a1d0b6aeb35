/*
 * Sends calls from the app end of a messenger pair to the audio plug-in on the host end, and
 * compares the replies with what a recording output was told to load or play. The fixture also
 * publishes the app end through AppContext, so that AudioPlayer and playInBackground, which are
 * given no messenger, reach the same plug-in. One test stands outside the fixture and registers
 * the plug-in itself, so the reply it expects depends on the audio devices of the machine.
 */
#include <QAudioDevice>
#include <QMediaDevices>
#include <gtest/gtest.h>

#include "app/core/app_context.h"
#include "app/core/audio_player.h"
#include "engine/method_channel.h"
#include "plugins/audio_plugin.h"
#include "protocol/audio_protocol.h"
#include "support/captured_log.h"
#include "support/channel_call.h"
#include "support/cloud_harness.h"
#include "support/recording_sound_output.h"

using namespace testing_support;

namespace {

// Fixes the channel name, so that a test states just the method and its arguments. The messenger
// stays a parameter because the platform test has a pair of its own.
ChannelReply call(BinaryMessenger& appEnd, const QString& method, const QVariant& arguments)
{
    return callChannel(appEnd, QString::fromLatin1(plugin_channels::kAudioPlayer), method, arguments, 5000);
}

// Takes a QVariant rather than a string so that a case can send a name of the wrong type, such as
// 42.
QVariantMap asset(const QVariant& name) { return {{audio_protocol::kAsset, name}}; }

class AudioPluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        audio = registerRecordingAudio(pair.hostEnd());
        AppContext::instance().messenger = &pair.appEnd();
    }
    // The pointer refers to this fixture's own pair, which dies with the fixture; a later test
    // must not find it still set.
    void TearDown() override { AppContext::instance().messenger = nullptr; }
    int loggedContaining(const QString& part) const { return log.containing(part); }

    // Declared first, so the capture exists before the messengers and the plug-in do and outlives
    // them.
    CapturedLog log;
    MessengerPair pair;
    RecordingAudio audio;
};

TEST_F(AudioPluginTest, AnswersEachCallByTheAssetItNames)
{
    const QString sounds = shippedAssetBundle().folder() + "/sounds/";
    const struct {
        const char* method;
        QVariant arguments;
        bool ok;
        const char* errorCode;
        QStringList loaded, played;
    } cases[] = {
        {"play", asset("sounds/sound_1.mp3"), true, "", {}, {sounds + "sound_1.mp3"}},
        {"preload", asset("sounds/sound_2.mp3"), true, "", {sounds + "sound_2.mp3"}, {}},
        {"play", asset("sounds/missing.mp3"), false, "not-found", {}, {}},
        // Names that leave the asset folder are refused, whatever lies there.
        {"play", asset("../assets/sounds/sound_1.mp3"), false, "not-found", {}, {}},
        {"play", asset("sounds/../../CMakeLists.txt"), false, "not-found", {}, {}},
        {"play", asset(shippedAssetBundle().folder() + "/sounds/sound_1.mp3"), false, "not-found", {}, {}},
        {"play", asset(""), false, "invalid-argument", {}, {}},
        {"play", asset(42), false, "invalid-argument", {}, {}},
        {"play", QVariant(), false, "invalid-argument", {}, {}},
        {"stop", asset("sounds/sound_1.mp3"), false, "unimplemented", {}, {}},
    };
    for (const auto& c : cases) {
        // Emptied for each row, so the lists show what this one call caused. Otherwise the preload
        // row would still see sound_1.mp3 from the play before it.
        audio.output->loaded.clear();
        audio.output->played.clear();
        const ChannelReply reply = call(pair.appEnd(), c.method, c.arguments);
        SCOPED_TRACE(std::string(c.method) + " " + c.arguments.toMap().value("asset").toString().toStdString());
        EXPECT_EQ(reply.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(reply.value, QVariant(true));
        } else {
            EXPECT_EQ(reply.error.code, c.errorCode);
        }
        // Rows that fail expect both lists empty: a refused call must not touch the output either.
        EXPECT_EQ(audio.output->loaded, c.loaded);
        EXPECT_EQ(audio.output->played, c.played);
    }
}

TEST_F(AudioPluginTest, WithoutASoundDeviceEveryPlayIsSilentAndLoggedOnce)
{
    audio.output->device = false;
    for (int i = 0; i < 5; ++i) {
        // Even rounds play and odd ones preload: three plays and two preloads, which together may
        // log the missing device just once.
        const ChannelReply reply = call(pair.appEnd(), i % 2 ? "preload" : "play", asset("sounds/sound_1.mp3"));
        EXPECT_TRUE(reply.ok);
        // Silence is a success with the value false, so a caller can tell it from an error reply.
        EXPECT_EQ(reply.value, QVariant(false));
    }
    EXPECT_TRUE(audio.output->played.isEmpty());
    EXPECT_TRUE(audio.output->loaded.isEmpty());
    EXPECT_EQ(loggedContaining("no sound output device"), 1);

    // A missing sound is still the caller's error, device or not.
    EXPECT_EQ(call(pair.appEnd(), "play", asset("sounds/none.mp3")).error.code, "not-found");

    // A device that appears is used from then on.
    audio.output->device = true;
    EXPECT_EQ(call(pair.appEnd(), "play", asset("sounds/sound_1.mp3")).value, QVariant(true));
    EXPECT_EQ(audio.output->played.size(), 1);
}

TEST_F(AudioPluginTest, PlaybackProblemsAreLoggedOncePerKind)
{
    audio.output->fail("/a/sound_1.mp3", "no decoder");
    audio.output->fail("/a/sound_1.mp3", "no decoder");
    audio.output->fail("/a/sound_2.mp3", "no decoder");
    audio.output->fail("/a/sound_1.mp3", "device lost");
    // Four reports, but the second repeats the first. The distinct pairs of file and reason are
    // sound_1/no decoder, sound_2/no decoder and sound_1/device lost, hence 3 lines.
    EXPECT_EQ(loggedContaining("cannot be played"), 3);
    EXPECT_EQ(loggedContaining("/a/sound_1.mp3 cannot be played: no decoder"), 1);
}

TEST_F(AudioPluginTest, TheAppClientPlaysPreloadsAndReportsFailures)
{
    AudioPlayer player;
    EXPECT_EQ(run(player.resume()).code(), "no-source");
    ASSERT_TRUE(run(player.setSource("sounds/sound_2.mp3")).ok());
    EXPECT_EQ(player.source(), "sounds/sound_2.mp3");
    ASSERT_TRUE(run(player.resume()).ok());
    ASSERT_TRUE(run(player.resume()).ok());
    ASSERT_TRUE(run(AudioPlayer::play("sounds/sound_1.mp3")).ok());
    EXPECT_EQ(audio.playedNames(), QStringList({"sound_2.mp3", "sound_2.mp3", "sound_1.mp3"}));
    // The one load comes from setSource; resume and play show up in the played list instead.
    EXPECT_EQ(audio.output->loaded.size(), 1);

    const auto missing = run(AudioPlayer::play("sounds/sound_9.mp3"));
    EXPECT_EQ(missing.code(), "not-found");
    EXPECT_EQ(missing.error->plugin(), "audio_player");

    // In the background: the caller goes on at once, a failure reaches the callback.
    QStringList errors;
    playInBackground("sounds/sound_1.mp3", [&](const QString& e) { errors << e; });
    playInBackground("sounds/nothing.mp3", [&](const QString& e) { errors << e; });
    EXPECT_TRUE(errors.isEmpty());
    // Four plays are the three above plus the background one that succeeds; the single error
    // belongs to the missing file. The callbacks hold a reference to errors, so the wait also
    // keeps that list alive until they have run.
    ASSERT_TRUE(waitUntil([&] { return errors.size() == 1 && audio.output->played.size() == 4; }, 5000));
    EXPECT_TRUE(errors.first().contains("not-found"));
}

TEST(AudioPluginPlatform, RealOutputOnThisMachineNeverFailsAPlay)
{
    // The platform output on whatever this machine has: with a sound device
    // the sound plays, without one the call is silent; either way it succeeds.
    MessengerPair pair;
    PluginRegistrar registrar("audio_player", &pair.hostEnd(), &shippedAssetBundle(), nullptr);
    registerAudioPlugin(&registrar);
    // The expected value is read from the machine: true where Qt reports at least one output,
    // false where the list is empty.
    const bool device = !QMediaDevices::audioOutputs().isEmpty();
    for (const char* method : {"preload", "play", "play"}) {
        const ChannelReply reply = call(pair.appEnd(), method, asset("sounds/sound_1.mp3"));
        EXPECT_TRUE(reply.ok) << method << " " << reply.error.message.toStdString();
        EXPECT_EQ(reply.value, QVariant(device));
    }
}

} // namespace
