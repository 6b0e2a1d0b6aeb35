/*
 * Reads the shipped logo and sounds from the source tree that KORVANE_SOURCE_DIR names and checks
 * their real bytes, so a missing, swapped or damaged file fails here.
 */
#include <QImage>
#include <gtest/gtest.h>

#include "engine/asset_bundle.h"

namespace {

AssetBundle shippedAssets() { return AssetBundle(qEnvironmentVariable("KORVANE_SOURCE_DIR") + "/assets"); }

TEST(ShippedAssets, LogoIsATransparentBrandMark)
{
    const auto bytes = shippedAssets().load("assets/pictures/logo.png");
    ASSERT_TRUE(bytes.has_value());
    QImage logo;
    ASSERT_TRUE(logo.loadFromData(*bytes, "PNG"));
    EXPECT_EQ(logo.size(), QSize(512, 512));
    EXPECT_TRUE(logo.hasAlphaChannel());
    EXPECT_EQ(qAlpha(logo.pixel(2, 2)), 0);                  // rounded corner
    EXPECT_EQ(logo.pixelColor(60, 256), QColor("#204277"));  // the square
    EXPECT_EQ(logo.pixelColor(120, 256), QColor(Qt::white)); // the glyph
}

TEST(ShippedAssets, SoundsAreMp3)
{
    for (const char* name : {"sound_1.mp3", "sound_2.mp3", "sound_3.mp3"}) {
        const auto bytes = shippedAssets().load(QString("assets/sounds/") + name);
        ASSERT_TRUE(bytes.has_value()) << name;
        ASSERT_GT(bytes->size(), 1000) << name;
        // An ID3 tag or straight an MPEG audio frame header.
        const auto b0 = uchar(bytes->at(0)), b1 = uchar(bytes->at(1));
        // A frame header starts with eleven set bits: all of the first byte and the top three of
        // the second, so FF FB passes (FB & E0 is E0) and FF 1B does not.
        EXPECT_TRUE(bytes->startsWith("ID3") || (b0 == 0xFF && (b1 & 0xE0) == 0xE0)) << name;
    }
}

} // namespace
