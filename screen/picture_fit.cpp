#include "screen/picture_fit.h"

#include <array>

namespace
{

// A rectangle of pixels: its left and top edges, width and height.
struct Area {
    std::size_t left;
    std::size_t top;
    std::size_t width;
    std::size_t height;
};

// The nearest whole number to numerator / denominator, and at least 1.
std::size_t rounded_share(std::size_t numerator, std::size_t denominator)
{
    const std::size_t share = (numerator + (denominator / 2)) / denominator;
    return share == 0 ? 1 : share;
}

// The part of the picture to use, and where on the screen it goes.
void plan_fit(std::size_t width, std::size_t height, Fit fit, Area& source, Area& target)
{
    source = {0, 0, width, height};
    target = {0, 0, 256, 192};
    const bool wider = width * 192 > height * 256;
    if (fit == Fit::contain) {
        if (wider) {
            target.height = rounded_share(height * 256, width);
            target.top = (192 - target.height) / 2;
        } else {
            target.width = rounded_share(width * 192, height);
            target.left = (256 - target.width) / 2;
        }
    } else if (fit == Fit::cover) {
        if (wider) {
            source.width = rounded_share(height * 256, 192);
            source.left = (width - source.width) / 2;
        } else {
            source.height = rounded_share(width * 192, 256);
            source.top = (height - source.height) / 2;
        }
    }
}

// How much of source pixel i (of count) falls in target pixel t (of span), in units of 1 /
// span of a source pixel: target t covers [t * count, (t + 1) * count) and source pixel i
// covers [i * span, (i + 1) * span) on a line cut into count * span units.
std::size_t overlap(std::size_t t, std::size_t i, std::size_t count, std::size_t span)
{
    const std::size_t start = t * count > i * span ? t * count : i * span;
    const std::size_t end = (t + 1) * count < (i + 1) * span ? (t + 1) * count : (i + 1) * span;
    return end > start ? end - start : 0;
}

// The source pixels that target pixel t touches: from first up to, not including, last.
void touched(std::size_t t, std::size_t count, std::size_t span, std::size_t& first,
             std::size_t& last)
{
    first = t * count / span;
    last = (((t + 1) * count) + span - 1) / span;
}

// A channel of a pixel seen over white paper.
std::uint64_t over_white(const std::uint8_t* pixel, std::size_t channel)
{
    const std::uint64_t alpha = pixel[3];
    return ((pixel[channel] * alpha) + (255 * (255 - alpha)) + 127) / 255;
}

} // namespace

void fit_picture(const std::uint8_t* rgba, std::size_t width, std::size_t height, Fit fit,
                 ScreenPicture& picture)
{
    Area source{};
    Area target{};
    plan_fit(width, height, fit, source, target);
    picture.fill(255);
    if (source.width == target.width && source.height == target.height) {
        // Pixel for pixel, where the sums below would each take one whole pixel.
        for (std::size_t y = 0; y < target.height; ++y) {
            const std::uint8_t* row = rgba + (4 * (((source.top + y) * width) + source.left));
            std::uint8_t* out = picture.data() + (3 * ((256 * (target.top + y)) + target.left));
            for (std::size_t x = 0; x < target.width; ++x) {
                for (std::size_t channel = 0; channel < 3; ++channel) {
                    out[(3 * x) + channel] =
                        static_cast<std::uint8_t>(over_white(row + (4 * x), channel));
                }
            }
        }
        return;
    }

    const std::uint64_t weight = static_cast<std::uint64_t>(source.width) * source.height;
    std::array<std::uint64_t, 768> sums{};
    for (std::size_t ty = 0; ty < target.height; ++ty) {
        sums.fill(0);
        std::size_t first_row = 0;
        std::size_t last_row = 0;
        touched(ty, source.height, target.height, first_row, last_row);
        for (std::size_t sy = first_row; sy < last_row; ++sy) {
            const std::uint64_t row_share = overlap(ty, sy, source.height, target.height);
            const std::uint8_t* row = rgba + (4 * (((source.top + sy) * width) + source.left));
            for (std::size_t tx = 0; tx < target.width; ++tx) {
                std::size_t first = 0;
                std::size_t last = 0;
                touched(tx, source.width, target.width, first, last);
                for (std::size_t sx = first; sx < last; ++sx) {
                    const std::uint64_t share =
                        row_share * overlap(tx, sx, source.width, target.width);
                    for (std::size_t channel = 0; channel < 3; ++channel) {
                        sums[(3 * tx) + channel] += share * over_white(row + (4 * sx), channel);
                    }
                }
            }
        }
        std::uint8_t* out = picture.data() + (3 * ((256 * (target.top + ty)) + target.left));
        for (std::size_t i = 0; i < 3 * target.width; ++i) {
            out[i] = static_cast<std::uint8_t>((sums[i] + (weight / 2)) / weight);
        }
    }
}
