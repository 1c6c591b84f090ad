#include "screen/picture_adjust.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace
{

int clamped(int level)
{
    return std::clamp(level, 0, 255);
}

// log2(n) in units of 2^-20, for n from 1 to 65535: the whole part by shifting, then each bit
// of the fraction by squaring the mantissa, which doubles its logarithm.
std::int64_t log2_fixed(std::uint32_t n)
{
    std::int64_t whole = 0;
    while ((n >> (whole + 1)) != 0) {
        ++whole;
    }
    std::uint64_t mantissa = (std::uint64_t{n} << 30) >> whole; // in [1, 2), in units of 2^-30
    std::int64_t result = whole * 1048576;
    for (int bit = 19; bit >= 0; --bit) {
        mantissa = (mantissa * mantissa) >> 30;
        if (mantissa >= (std::uint64_t{2} << 30)) {
            mantissa >>= 1;
            result += std::int64_t{1} << bit;
        }
    }
    return result;
}

// (level / 255)^(100 / gamma) on the 0 to 255 scale, rounded to the nearest: the count of
// levels y from 1 up whose lower half-way point, (2y - 1) / 510, lies at or below it, compared
// as logarithms. The count only grows with the level, so it goes on from below's, below.
int gamma_level(int level, int gamma, int below)
{
    if (level == 0) {
        return 0;
    }
    const std::int64_t target =
        (log2_fixed(static_cast<std::uint32_t>(level)) - log2_fixed(255)) * 100 / gamma;
    const std::int64_t scale = log2_fixed(510);
    int y = below;
    while (y < 255 && log2_fixed(static_cast<std::uint32_t>((2 * y) + 1)) - scale <= target) {
        ++y;
    }
    return y;
}

// The slope (100 + contrast) / (100 - contrast) about middle grey, 127.5, rounded half up.
int contrast_level(int level, int contrast)
{
    if (contrast == 100) {
        return level >= 128 ? 255 : 0;
    }
    const int denominator = 100 - contrast;
    const int value = (256 * denominator) + (((2 * level) - 255) * (100 + contrast));
    return value < 0 ? 0 : clamped(value / (2 * denominator));
}

// What each level of red, green and blue becomes by the tone curves: gamma, then contrast, then
// brightness.
void build_levels(const Tones& tones, std::array<std::uint8_t, 256>& levels)
{
    int gamma = 0;
    for (int level = 0; level < 256; ++level) {
        gamma = gamma_level(level, tones.gamma, gamma);
        int toned = contrast_level(gamma, tones.contrast);
        toned = clamped(toned + (255 * tones.brightness / 100));
        levels[static_cast<std::size_t>(level)] = static_cast<std::uint8_t>(toned);
    }
}

// Moves each of red, green and blue saturation percent of its distance from the pixel's grey
// (Rec. 709's weights, in 256ths), rounded half up.
void saturate(std::uint8_t* pixel, int saturation)
{
    const int grey = ((54 * pixel[0]) + (183 * pixel[1]) + (19 * pixel[2]) + 128) >> 8;
    for (int channel = 0; channel < 3; ++channel) {
        const int value = (100 * grey) + ((pixel[channel] - grey) * saturation);
        pixel[channel] = static_cast<std::uint8_t>(value < 0 ? 0 : clamped((value + 50) / 100));
    }
}

} // namespace

bool crop_fits(const Crop& crop, std::size_t width, std::size_t height)
{
    return crop.width > 0 && crop.height > 0 && crop.x < width && crop.y < height &&
           crop.width <= width - crop.x && crop.height <= height - crop.y;
}

void crop_picture(std::uint8_t* rgba, std::size_t& width, std::size_t& height, const Crop& crop)
{
    if (crop.width == 0) {
        return;
    }
    // Every line moves to an offset no later than its own, so lines taken top first are never
    // overwritten before they move.
    for (std::size_t line = 0; line < crop.height; ++line) {
        std::memmove(rgba + (4 * line * crop.width),
                     rgba + (4 * (((crop.y + line) * width) + crop.x)), 4 * crop.width);
    }
    width = crop.width;
    height = crop.height;
}

void adjust_tones(std::uint8_t* rgba, std::size_t count, const Tones& tones)
{
    const bool curves = tones.gamma != 100 || tones.contrast != 0 || tones.brightness != 0;
    std::array<std::uint8_t, 256> levels{};
    if (curves) {
        build_levels(tones, levels);
    }
    for (std::uint8_t* pixel = rgba; pixel != rgba + (4 * count); pixel += 4) {
        if (curves) {
            pixel[0] = levels[pixel[0]];
            pixel[1] = levels[pixel[1]];
            pixel[2] = levels[pixel[2]];
        }
        if (tones.saturation != 100) {
            saturate(pixel, tones.saturation);
        }
    }
}
