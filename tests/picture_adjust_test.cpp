// The artist's controls before fitting: the crop keeps exactly its rectangle, and each tone
// control follows the curve it names, to the nearest level, with nothing changed at neutral.
#include "screen/picture_adjust.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace
{

using Pixels = std::vector<std::uint8_t>;

const Tones neutral = {100, 0, 0, 100};

// One pixel of each grey level from 0 to 255, opaque but for the alpha it is given.
Pixels grey_ramp(std::uint8_t alpha = 255)
{
    Pixels ramp;
    for (int level = 0; level < 256; ++level) {
        const auto grey = static_cast<std::uint8_t>(level);
        ramp.insert(ramp.end(), {grey, grey, grey, alpha});
    }
    return ramp;
}

Pixels toned(Pixels pixels, const Tones& tones)
{
    adjust_tones(pixels.data(), pixels.size() / 4, tones);
    return pixels;
}

// Every pixel of a picture different: its place in red and green, a pattern in blue and alpha.
Pixels numbered(std::size_t width, std::size_t height)
{
    Pixels pixels;
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            pixels.insert(pixels.end(),
                          {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                           static_cast<std::uint8_t>(x * y), static_cast<std::uint8_t>(x + y)});
        }
    }
    return pixels;
}

struct CropCase {
    Crop crop;
    bool fits;
};

// A crop must keep a pixel and stay inside the picture, to its last row and column.
TEST(Crop, FitsOnlyInsideThePicture)
{
    const CropCase cases[] = {
        {{0, 0, 300, 200}, true},  {{299, 199, 1, 1}, true},    {{10, 20, 290, 180}, true},
        {{0, 0, 301, 200}, false}, {{0, 0, 300, 201}, false},   {{300, 0, 1, 1}, false},
        {{0, 200, 1, 1}, false},   {{1, 0, 300, 1}, false},     {{5, 5, 0, 10}, false},
        {{5, 5, 10, 0}, false},    {{0, 0, SIZE_MAX, 1}, false}};
    for (const CropCase& c : cases) {
        EXPECT_EQ(crop_fits(c.crop, 300, 200), c.fits)
            << c.crop.x << "," << c.crop.y << "," << c.crop.width << "," << c.crop.height;
    }
}

// The kept rectangle comes to the front, every pixel from its own place, alpha and all.
TEST(Crop, KeepsItsRectangle)
{
    const Pixels picture = numbered(40, 30);
    for (const Crop& crop :
         {Crop{7, 3, 20, 11}, Crop{0, 0, 40, 30}, Crop{39, 29, 1, 1}, Crop{0, 12, 40, 5}}) {
        Pixels cropped = picture;
        std::size_t width = 40;
        std::size_t height = 30;
        crop_picture(cropped.data(), width, height, crop);
        ASSERT_EQ(width, crop.width);
        ASSERT_EQ(height, crop.height);
        for (std::size_t y = 0; y < height; ++y) {
            for (std::size_t x = 0; x < width; ++x) {
                for (std::size_t byte = 0; byte < 4; ++byte) {
                    ASSERT_EQ(cropped[(4 * (y * width + x)) + byte],
                              picture[(4 * ((crop.y + y) * 40 + crop.x + x)) + byte])
                        << x << "," << y;
                }
            }
        }
    }
}

TEST(Crop, OfNoWidthKeepsThePicture)
{
    Pixels picture = numbered(9, 4);
    const Pixels before = picture;
    std::size_t width = 9;
    std::size_t height = 4;
    crop_picture(picture.data(), width, height, {0, 0, 0, 0});
    EXPECT_EQ(picture, before);
    EXPECT_EQ(width, 9U);
    EXPECT_EQ(height, 4U);
}

TEST(Tones, AtNeutralChangeNothing)
{
    const Pixels picture = numbered(64, 64);
    EXPECT_EQ(toned(picture, neutral), picture);
}

// Gamma is level^(1 / gamma) to the nearest level, as floating point works it out, wherever
// that is not within a hair of half-way; alpha is kept.
TEST(Tones, GammaFollowsItsPowerCurve)
{
    for (const int gamma : {20, 45, 70, 150, 220, 500}) {
        const Pixels ramp = toned(grey_ramp(77), {gamma, 0, 0, 100});
        for (int level = 0; level < 256; ++level) {
            const double exact = 255 * std::pow(level / 255.0, 100.0 / gamma);
            const auto at = static_cast<std::size_t>(4 * level);
            if (std::abs(exact - std::floor(exact) - 0.5) > 0.001) {
                EXPECT_EQ(ramp[at], std::lround(exact)) << "gamma " << gamma << ", " << level;
            }
            EXPECT_EQ(ramp[at], ramp[at + 2]);
            EXPECT_EQ(ramp[at + 3], 77);
        }
    }
}

struct CurveCase {
    const char* title;
    Tones tones;
    int level;
    int expected;
};

// The contrast's slope about middle grey, the brightness's offset, at and around their ends.
TEST(Tones, ContrastAndBrightnessMoveLevelsAsNamed)
{
    const CurveCase cases[] = {
        {"no contrast is middle grey", {100, -100, 0, 100}, 10, 128},
        {"no contrast is middle grey, from white", {100, -100, 0, 100}, 255, 128},
        {"half the slope", {100, -33, 0, 100}, 255, 192},
        {"twice the slope", {100, 33, 0, 100}, 160, 192},
        {"twice the slope, below the middle", {100, 33, 0, 100}, 100, 73},
        {"twice the slope, past white", {100, 33, 0, 100}, 230, 255},
        {"full contrast is a threshold, dark", {100, 100, 0, 100}, 127, 0},
        {"full contrast is a threshold, light", {100, 100, 0, 100}, 128, 255},
        {"brighter by a fifth", {100, 0, 20, 100}, 100, 151},
        {"brighter stops at white", {100, 0, 20, 100}, 230, 255},
        {"darker stops at black", {100, 0, -100, 100}, 254, 0},
        {"contrast before brightness", {100, -100, 10, 100}, 0, 153},
    };
    for (const CurveCase& c : cases) {
        const Pixels ramp = toned(grey_ramp(), c.tones);
        EXPECT_EQ(ramp[static_cast<std::size_t>(4 * c.level)], c.expected) << c.title;
    }
}

// No saturation leaves each pixel's grey, in all three channels; more moves the channels apart.
TEST(Tones, SaturationMovesColoursFromTheirGrey)
{
    const Pixels colours = {200, 100, 50, 255, 0, 255, 0, 255, 90, 90, 90, 255};
    const Pixels grey = toned(colours, {100, 0, 0, 0});
    EXPECT_EQ(grey, Pixels({117, 117, 117, 255, 182, 182, 182, 255, 90, 90, 90, 255}));
    const Pixels vivid = toned(colours, {100, 0, 0, 200});
    EXPECT_EQ(vivid, Pixels({255, 83, 0, 255, 0, 255, 0, 255, 90, 90, 90, 255}));
}

} // namespace
