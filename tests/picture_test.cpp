// The colour conversion's stages: fitting, the exact optimum against a brute-force search, pixel
// art kept exact, black and white as tapemill makes it, and dithering that holds its tones.
#include "screen/display_encoder.h"
#include "screen/palette.h"
#include "screen/picture_fit.h"
#include "screen/picture_screen.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <vector>

namespace
{

using Bytes = std::vector<std::uint8_t>;

// The stages' buffers are larger than a test's stack should carry.
struct Work {
    ScreenPicture picture;
    ScreenPicture shown;
    Screen screen;
    BlurredError blurred;
};

std::unique_ptr<Work> fresh_work()
{
    auto work = std::make_unique<Work>();
    work->picture.fill(0x55);
    work->shown.fill(0x55);
    work->screen.fill(0x55);
    return work;
}

// A colour the test works out from an attribute on its own: bit 0 blue, bit 1 red, bit 2 green.
std::array<int, 3> colour_of(int index, bool bright, int level)
{
    const int lit = bright ? 0xFF : level;
    return {(index & 2) != 0 ? lit : 0, (index & 4) != 0 ? lit : 0, (index & 1) != 0 ? lit : 0};
}

int squared(const std::uint8_t* pixel, const std::array<int, 3>& colour)
{
    int sum = 0;
    for (std::size_t c = 0; c < 3; ++c) {
        sum += (pixel[c] - colour[c]) * (pixel[c] - colour[c]);
    }
    return sum;
}

const std::uint8_t* pixel_of(const ScreenPicture& picture, int x, int y)
{
    return picture.data() + (3 * ((256 * y) + x));
}

// The least error any screen can have in a cell: every attribute byte without FLASH, and for
// each the better of its two colours at every pixel.
long brute_force_cell_error(const ScreenPicture& picture, int cell)
{
    long best = -1;
    for (int attribute = 0; attribute < 128; ++attribute) {
        const auto ink = colour_of(attribute & 7, (attribute & 0x40) != 0, 0xD7);
        const auto paper = colour_of((attribute >> 3) & 7, (attribute & 0x40) != 0, 0xD7);
        long error = 0;
        for (int i = 0; i < 64; ++i) {
            const std::uint8_t* pixel =
                pixel_of(picture, (8 * (cell % 32)) + (i % 8), (8 * (cell / 32)) + (i / 8));
            error += std::min(squared(pixel, ink), squared(pixel, paper));
        }
        best = best < 0 || error < best ? error : best;
    }
    return best;
}

long cell_error(const ScreenPicture& picture, const ScreenPicture& shown, int cell)
{
    long error = 0;
    for (int i = 0; i < 64; ++i) {
        const int x = (8 * (cell % 32)) + (i % 8);
        const int y = (8 * (cell / 32)) + (i / 8);
        const std::uint8_t* s = pixel_of(shown, x, y);
        error += squared(pixel_of(picture, x, y), {s[0], s[1], s[2]});
    }
    return error;
}

// A picture of the kind people convert: soft gradients crossed by a ring of strong colour.
void draw_real_picture(ScreenPicture& picture)
{
    for (int y = 0; y < 192; ++y) {
        for (int x = 0; x < 256; ++x) {
            const double ring = std::hypot(x - 128.0, y - 96.0);
            const bool on_ring = ring > 50 && ring < 58;
            std::uint8_t* p = picture.data() + (3 * ((256 * y) + x));
            p[0] = static_cast<std::uint8_t>(on_ring ? 230 : x);
            p[1] = static_cast<std::uint8_t>(on_ring ? 40 : (y * 255) / 191);
            p[2] = static_cast<std::uint8_t>(on_ring ? 200 : 255 - ((x + y) / 2));
        }
    }
}

const ScreenSettings colour = {Dither::none, Bright::either, false, 128, false};

ScreenSettings with_dither(ScreenSettings settings, Dither dither)
{
    settings.dither = dither;
    return settings;
}

// The undithered conversion is the exact optimum of every cell, on random cells and real ones.
TEST(NearestColours, IsTheBruteForceOptimumInEveryCell)
{
    auto work = fresh_work();
    std::mt19937 random(5);
    for (int kind = 0; kind < 2; ++kind) {
        if (kind == 0) {
            std::generate(work->picture.begin(), work->picture.end(),
                          [&] { return static_cast<std::uint8_t>(random()); });
        } else {
            draw_real_picture(work->picture);
        }
        ScreenPicture original = work->picture;
        convert_picture(work->picture, colour, work->screen, work->blurred);
        render_screen(work->screen, work->shown);
        for (int cell = 0; cell < 768; ++cell) {
            ASSERT_EQ(cell_error(original, work->shown, cell),
                      brute_force_cell_error(original, cell))
                << (kind == 0 ? "random" : "real") << " picture, cell " << cell;
        }
    }
}

// A screen drawn with the Spectrum's colours at level for a lit channel without BRIGHT.
void draw_screen(const Screen& screen, int level, ScreenPicture& picture)
{
    for (int y = 0; y < 192; ++y) {
        for (int x = 0; x < 256; ++x) {
            const auto ux = static_cast<std::size_t>(x);
            const auto uy = static_cast<std::size_t>(y);
            const std::uint8_t attribute = screen[attribute_offset(ux, uy)];
            const bool ink = (screen[display_offset(ux, uy)] & display_bit(ux)) != 0;
            const auto c = colour_of(ink ? attribute & 7 : (attribute >> 3) & 7,
                                     (attribute & 0x40) != 0, level);
            std::copy(c.begin(), c.end(), picture.begin() + (3 * ((256 * y) + x)));
        }
    }
}

struct PixelArt {
    int level;
    Dither dither;
};

std::ostream& operator<<(std::ostream& stream, const PixelArt& art)
{
    return stream << "level " << art.level << ", dither " << static_cast<int>(art.dither);
}

class PixelArtComesBack : public testing::TestWithParam<PixelArt>
{
};

// Every pixel of a random screen, drawn at any level artists use, comes back as drawn.
TEST_P(PixelArtComesBack, InEveryCell)
{
    const PixelArt& art = GetParam();
    auto work = fresh_work();
    Screen drawn;
    std::mt19937 random(11);
    std::generate(drawn.begin(), drawn.end(), [&] { return static_cast<std::uint8_t>(random()); });
    for (std::size_t cell = 0; cell < 768; ++cell) {
        drawn[6144 + cell] &= 0x7F; // no FLASH
    }
    draw_screen(drawn, art.level, work->picture);

    convert_picture(work->picture, with_dither(colour, art.dither), work->screen, work->blurred);
    ScreenPicture expected;
    ScreenPicture got;
    draw_screen(drawn, 0xD7, expected);
    render_screen(work->screen, got);
    EXPECT_TRUE(got == expected) << "level " << art.level;
}

std::string pixel_art_name(const testing::TestParamInfo<PixelArt>& info)
{
    const char* dithers[] = {"none", "ordered", "diffusion", "refined"};
    return dithers[static_cast<int>(info.param.dither)] + std::string("_level_") +
           std::to_string(info.param.level);
}

std::vector<PixelArt> pixel_art_cases()
{
    std::vector<PixelArt> cases;
    for (const int level : {0xC0, 0xCD, 0xD7, 0xD8}) {
        for (const Dither dither :
             {Dither::none, Dither::ordered, Dither::diffusion, Dither::refined}) {
            cases.push_back({level, dither});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(LevelsAndDithers, PixelArtComesBack, testing::ValuesIn(pixel_art_cases()),
                         pixel_art_name);

// With BRIGHT kept off, or on, every cell keeps to it, whatever the picture asks for.
TEST(BrightChoice, HoldsInEveryCell)
{
    auto work = fresh_work();
    for (const Bright bright : {Bright::off, Bright::on}) {
        for (const Dither dither : {Dither::none, Dither::ordered, Dither::refined}) {
            draw_real_picture(work->picture);
            ScreenSettings settings = with_dither(colour, dither);
            settings.bright = bright;
            convert_picture(work->picture, settings, work->screen, work->blurred);
            for (std::size_t cell = 0; cell < 768; ++cell) {
                ASSERT_EQ((work->screen[6144 + cell] & 0x40) != 0, bright == Bright::on)
                    << "cell " << cell;
            }
        }
    }
}

// Black and white pixels in black and white mode give tapemill's own screen, in every dither.
TEST(Mono, OfBlackAndWhitePixelsIsTapemillsScreen)
{
    auto work = fresh_work();
    std::mt19937 random(3);
    PixelRows rows;
    std::generate(rows.begin(), rows.end(), [&] { return static_cast<std::uint8_t>(random()); });
    DisplayFile display;
    std::uint8_t checksum = 0xFF;
    encode_display_file(rows, display, checksum);

    for (const Dither dither :
         {Dither::none, Dither::ordered, Dither::diffusion, Dither::refined}) {
        for (std::size_t i = 0; i < 49152; ++i) {
            const bool white = (rows[i / 8] & (0x80 >> (i % 8))) != 0;
            std::fill_n(work->picture.begin() + static_cast<long>(3 * i), 3, white ? 255 : 0);
        }
        convert_picture(work->picture, {dither, Bright::either, true, 128, false}, work->screen,
                        work->blurred);
        EXPECT_TRUE(std::equal(display.begin(), display.end(), work->screen.begin()))
            << static_cast<int>(dither);
        EXPECT_TRUE(std::all_of(work->screen.begin() + 6144, work->screen.end(),
                                [](std::uint8_t a) { return a == 0x38; }));
    }
}

// The threshold and the inversion: a grey at the threshold is PAPER, one below it INK.
TEST(Mono, ThresholdAndInvertDecideEachPixel)
{
    struct Row {
        std::uint8_t grey;
        int threshold;
        bool invert;
        bool ink;
    };
    const Row rows[] = {
        {100, 100, false, false}, {100, 101, false, true},  {0, 0, false, false},
        {254, 255, false, true},  {255, 255, false, false}, {100, 155, true, false},
        {100, 156, true, true},
    };
    auto work = fresh_work();
    for (const Row& row : rows) {
        work->picture.fill(row.grey);
        convert_picture(work->picture,
                        {Dither::none, Bright::either, true, row.threshold, row.invert},
                        work->screen, work->blurred);
        EXPECT_EQ(work->screen[0], row.ink ? 0xFF : 0x00)
            << "grey " << int(row.grey) << ", threshold " << row.threshold;
    }
}

double linear_light(double level)
{
    const double c = level / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Dithering a smooth grey ramp keeps each band of columns near its tone, so no error runs away:
// error diffusion shares black and white as the sRGB level says, the refinement as the light
// the eye gets does.
TEST(Diffusion, HoldsTheToneOfAGradient)
{
    auto work = fresh_work();
    for (std::size_t i = 0; i < 49152; ++i) {
        std::fill_n(work->picture.begin() + static_cast<long>(3 * i), 3, (i % 256));
    }
    for (const Dither dither : {Dither::diffusion, Dither::refined}) {
        ScreenPicture picture = work->picture;
        convert_picture(picture, {dither, Bright::either, true, 128, false}, work->screen,
                        work->blurred);
        render_screen(work->screen, work->shown);
        for (int band = 0; band < 256; band += 16) {
            double wanted = 0;
            double white = 0;
            for (int y = 0; y < 192; ++y) {
                for (int x = band; x < band + 16; ++x) {
                    wanted += dither == Dither::diffusion ? x / 255.0 : linear_light(x);
                    white += pixel_of(work->shown, x, y)[0] != 0 ? 1 : 0;
                }
            }
            EXPECT_NEAR(white / (16 * 192), wanted / (16 * 192), 0.05)
                << "columns " << band << ", dither " << static_cast<int>(dither);
        }
    }
}

// A picture blurred by a Gaussian of one pixel in linear light, as the eye sees it at a normal
// distance, in CIELAB: three numbers a pixel.
std::vector<double> seen_in_lab(const ScreenPicture& picture)
{
    std::vector<double> blurred(147456);
    for (int y = 0; y < 192; ++y) {
        for (int x = 0; x < 256; ++x) {
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                double weights = 0;
                for (int dy = -3; dy <= 3; ++dy) {
                    for (int dx = -3; dx <= 3; ++dx) {
                        if (x + dx >= 0 && x + dx < 256 && y + dy >= 0 && y + dy < 192) {
                            const double weight = std::exp(-(dx * dx + dy * dy) / 2.0);
                            sum += weight * linear_light(picture[static_cast<std::size_t>(
                                                (3 * ((256 * (y + dy)) + x + dx)) + c)]);
                            weights += weight;
                        }
                    }
                }
                blurred[static_cast<std::size_t>((3 * ((256 * y) + x)) + c)] = sum / weights;
            }
        }
    }
    const auto f = [](double t) {
        return t > 216.0 / 24389.0 ? std::cbrt(t) : ((t * 24389.0 / 27.0) + 16.0) / 116.0;
    };
    std::vector<double> lab(147456);
    for (std::size_t at = 0; at < lab.size(); at += 3) {
        const double* rgb = &blurred[at];
        const double fx = f(((0.4124 * rgb[0]) + (0.3576 * rgb[1]) + (0.1805 * rgb[2])) / 0.95047);
        const double fy = f((0.2126 * rgb[0]) + (0.7152 * rgb[1]) + (0.0722 * rgb[2]));
        const double fz = f(((0.0193 * rgb[0]) + (0.1192 * rgb[1]) + (0.9505 * rgb[2])) / 1.08883);
        lab[at] = (116 * fy) - 16;
        lab[at + 1] = 500 * (fx - fy);
        lab[at + 2] = 200 * (fy - fz);
    }
    return lab;
}

// The mean CIELAB difference between the picture and the screen as the eye sees them: what
// screens are judged by.
double seen_difference(const ScreenPicture& picture, const ScreenPicture& shown)
{
    const std::vector<double> wanted = seen_in_lab(picture);
    const std::vector<double> got = seen_in_lab(shown);
    double total = 0;
    for (std::size_t at = 0; at < wanted.size(); at += 3) {
        total += std::hypot(got[at] - wanted[at], got[at + 1] - wanted[at + 1],
                            got[at + 2] - wanted[at + 2]);
    }
    return total / 49152;
}

// The refinement looks closer to the picture than the diffusion, by the measure
// screens are judged by, for a picture and for the same picture four times darker.
TEST(Refined, LooksCloserThanDiffusion)
{
    auto work = fresh_work();
    draw_real_picture(work->picture);
    for (const int darkening : {1, 4}) {
        ScreenPicture original = work->picture;
        for (std::uint8_t& level : original) {
            level = static_cast<std::uint8_t>(level / darkening);
        }
        double differences[2] = {};
        for (int i = 0; i < 2; ++i) {
            ScreenPicture picture = original;
            convert_picture(picture,
                            with_dither(colour, i == 0 ? Dither::diffusion : Dither::refined),
                            work->screen, work->blurred);
            render_screen(work->screen, work->shown);
            differences[i] = seen_difference(original, work->shown);
        }
        EXPECT_LT(differences[1], 0.7 * differences[0]) << "darkened " << darkening << " times";
    }
}

// The search keeps the blurred error by adding each change as it makes it, a pixel turned, two
// swapped or a cell given new colours; it ends as the blurred error of the screen it made, worked
// out here afresh, or the search was steering by an error that was not its screen's.
TEST(Refined, EndsWithItsScreensBlurredError)
{
    struct Stages {
        Candidates candidates;
        Shortlists shortlists;
        CellChoices cells;
    };
    auto work = fresh_work();
    auto stages = std::make_unique<Stages>();
    draw_real_picture(work->picture);
    list_colour_candidates(Bright::either, stages->candidates);
    shortlist_candidates(work->picture, stages->candidates, stages->shortlists);
    refine_screen(work->picture, stages->candidates, stages->shortlists, stages->cells,
                  work->screen, work->blurred);
    render_screen(work->screen, work->shown);

    const auto level = [](std::uint8_t value) {
        return (std::lround(65535 * linear_light(value)) + 2) / 4;
    };
    const auto weight = [](int d) { return std::lround(64 * std::exp(-(d * d) / 4.0)); };
    std::vector<long> error(147456);
    for (std::size_t i = 0; i < error.size(); ++i) {
        error[i] = level(work->shown[i]) - level(work->picture[i]);
    }
    int wrong = 0;
    for (int y = 0; y < 192; ++y) {
        for (int x = 0; x < 256; ++x) {
            for (int c = 0; c < 3; ++c) {
                long sum = 0;
                for (int dy = -3; dy <= 3; ++dy) {
                    for (int dx = -3; dx <= 3; ++dx) {
                        if (x + dx >= 0 && x + dx < 256 && y + dy >= 0 && y + dy < 192) {
                            sum += weight(dx) * weight(dy) *
                                   error[static_cast<std::size_t>(
                                       (3 * ((256 * (y + dy)) + x + dx)) + c)];
                        }
                    }
                }
                const auto at = static_cast<std::size_t>((3 * ((256 * y) + x)) + c);
                if (sum != work->blurred[at] && wrong++ == 0) {
                    ADD_FAILURE() << "first at x " << x << ", y " << y << ", channel " << c << ": "
                                  << work->blurred[at] << ", not " << sum;
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

// rgba pictures for fitting, each pixel given by a function of x and y.
template <typename Pixel> Bytes rgba_picture(std::size_t width, std::size_t height, Pixel pixel)
{
    Bytes rgba(4 * width * height);
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            const std::array<std::uint8_t, 4> p = pixel(x, y);
            std::copy(p.begin(), p.end(), rgba.begin() + static_cast<long>(4 * ((y * width) + x)));
        }
    }
    return rgba;
}

TEST(Fit, KeepsAScreenSizedPictureAsItIs)
{
    auto work = fresh_work();
    const Bytes rgba = rgba_picture(256, 192, [](std::size_t x, std::size_t y) {
        return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x),
                                           static_cast<std::uint8_t>(y * 7), 99, 255};
    });
    for (const Fit fit : {Fit::stretch, Fit::contain, Fit::cover}) {
        fit_picture(rgba.data(), 256, 192, fit, work->picture);
        for (std::size_t i = 0; i < 49152; ++i) {
            ASSERT_TRUE(std::equal(work->picture.begin() + static_cast<long>(3 * i),
                                   work->picture.begin() + static_cast<long>(3 * i + 3),
                                   rgba.begin() + static_cast<long>(4 * i)))
                << "pixel " << i;
        }
    }
}

// A screen-sized picture is taken pixel for pixel, each over white paper as its alpha says: the
// same screen as its copy at twice the size gives, whose every screen pixel averages four alike.
TEST(Fit, TakesAScreenSizedPictureOverWhiteAsItsDoubleAverages)
{
    auto work = fresh_work();
    auto doubled = fresh_work();
    const auto pixel = [](std::size_t x, std::size_t y) {
        return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x),
                                           static_cast<std::uint8_t>(y * 7), 99,
                                           static_cast<std::uint8_t>((x * 3) + y)};
    };
    const Bytes rgba = rgba_picture(256, 192, pixel);
    const Bytes twice =
        rgba_picture(512, 384, [&](std::size_t x, std::size_t y) { return pixel(x / 2, y / 2); });
    fit_picture(rgba.data(), 256, 192, Fit::stretch, work->picture);
    fit_picture(twice.data(), 512, 384, Fit::stretch, doubled->picture);
    EXPECT_EQ(work->picture, doubled->picture);
    EXPECT_EQ(pixel_of(work->picture, 0, 0)[2], 255);   // alpha 0: white paper
    EXPECT_EQ(pixel_of(work->picture, 85, 0)[2], 99);   // alpha 255: the picture's own
    EXPECT_EQ(pixel_of(work->picture, 40, 10)[2], 175); // alpha 130: (99 x 130 + 255 x 125) / 255
}

// Shrinking averages areas, so that a line one pixel wide in four still shows as grey; a
// transparent pixel is white paper.
TEST(Fit, AveragesAreasAndPutsTransparencyOnWhite)
{
    auto work = fresh_work();
    const Bytes rgba = rgba_picture(1024, 768, [](std::size_t x, std::size_t y) {
        const bool line = x % 4 == 1;
        const std::uint8_t alpha = y < 384 ? 255 : 0;
        return std::array<std::uint8_t, 4>{line ? std::uint8_t{0} : std::uint8_t{255},
                                           line ? std::uint8_t{0} : std::uint8_t{255}, 255, alpha};
    });
    fit_picture(rgba.data(), 1024, 768, Fit::stretch, work->picture);
    EXPECT_EQ(pixel_of(work->picture, 10, 10)[0], 191); // (3 x 255 + 0) / 4, rounded
    EXPECT_EQ(pixel_of(work->picture, 10, 10)[2], 255);
    EXPECT_EQ(pixel_of(work->picture, 10, 150)[0], 255);
}

struct FitCase {
    Fit fit;
    std::size_t width;
    std::size_t height;
    // The first and last lines and columns that hold the picture's black; white elsewhere.
    int top, bottom, left, right;
};

std::ostream& operator<<(std::ostream& stream, const FitCase& c)
{
    return stream << "fit " << static_cast<int>(c.fit) << ", " << c.width << " x " << c.height;
}

class FitShape : public testing::TestWithParam<FitCase>
{
};

// A black picture of another shape lands where its fit puts it: bands of white paper around it
// when contained, filling the screen when stretched or cropped.
TEST_P(FitShape, PutsThePictureWhereItBelongs)
{
    const FitCase& c = GetParam();
    auto work = fresh_work();
    const Bytes rgba = rgba_picture(c.width, c.height, [](std::size_t, std::size_t) {
        return std::array<std::uint8_t, 4>{0, 0, 0, 255};
    });
    fit_picture(rgba.data(), c.width, c.height, c.fit, work->picture);
    for (int y = 0; y < 192; ++y) {
        for (int x = 0; x < 256; ++x) {
            const bool inside = y >= c.top && y <= c.bottom && x >= c.left && x <= c.right;
            ASSERT_EQ(pixel_of(work->picture, x, y)[0], inside ? 0 : 255) << x << ", " << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, FitShape,
                         testing::Values(FitCase{Fit::contain, 512, 192, 48, 143, 0, 255},
                                         FitCase{Fit::contain, 100, 300, 0, 191, 96, 159},
                                         FitCase{Fit::stretch, 512, 192, 0, 191, 0, 255},
                                         FitCase{Fit::cover, 512, 192, 0, 191, 0, 255},
                                         FitCase{Fit::cover, 7, 1000, 0, 191, 0, 255}));

// Cropping to cover takes the middle of a wide picture: its left and right quarters go.
TEST(Fit, CoverTakesTheMiddle)
{
    auto work = fresh_work();
    const Bytes rgba = rgba_picture(512, 192, [](std::size_t x, std::size_t) {
        const std::uint8_t level = x < 128 || x >= 384 ? 0 : 255;
        return std::array<std::uint8_t, 4>{level, level, level, 255};
    });
    fit_picture(rgba.data(), 512, 192, Fit::cover, work->picture);
    EXPECT_TRUE(std::all_of(work->picture.begin(), work->picture.end(),
                            [](std::uint8_t v) { return v == 255; }));
}

} // namespace
