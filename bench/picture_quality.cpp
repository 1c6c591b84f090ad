// How close tapemill-picture's screens look to their pictures, mode by mode, beside two
// references worked out here: the undithered optimum, and Floyd-Steinberg dithering to the 15
// Spectrum colours with no attribute to bind it ("free"). The measure is the mean CIELAB colour
// difference (CIE76) between the picture and what the Spectrum shows, both blurred by a Gaussian
// of one pixel in linear light, as the eye sees them at a normal distance.
//
// Usage: picture_quality [--fit=contain|cover|stretch] PICTURE...
#include "screen/palette.h"
#include "screen/picture_files.h"
#include "screen/picture_fit.h"
#include "screen/picture_screen.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

using Image = std::vector<double>; // 256 x 192 x 3, linear light

double to_linear(std::uint8_t level)
{
    const double c = level / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

Image blurred_linear(const ScreenPicture& picture)
{
    Image image(147456);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = to_linear(picture[i]);
    }
    std::array<double, 7> kernel{};
    double sum = 0;
    for (int d = -3; d <= 3; ++d) {
        kernel[static_cast<std::size_t>(d + 3)] = std::exp(-d * d / 2.0);
        sum += kernel[static_cast<std::size_t>(d + 3)];
    }
    for (double& k : kernel) {
        k /= sum;
    }
    // Separable, the edges held.
    for (int pass = 0; pass < 2; ++pass) {
        Image out(image.size());
        for (int y = 0; y < 192; ++y) {
            for (int x = 0; x < 256; ++x) {
                for (int c = 0; c < 3; ++c) {
                    double total = 0;
                    for (int d = -3; d <= 3; ++d) {
                        int sx = pass == 0 ? x + d : x;
                        int sy = pass == 1 ? y + d : y;
                        sx = sx < 0 ? 0 : (sx > 255 ? 255 : sx);
                        sy = sy < 0 ? 0 : (sy > 191 ? 191 : sy);
                        total += kernel[static_cast<std::size_t>(d + 3)] *
                                 image[static_cast<std::size_t>((3 * ((256 * sy) + sx)) + c)];
                    }
                    out[static_cast<std::size_t>((3 * ((256 * y) + x)) + c)] = total;
                }
            }
        }
        image = out;
    }
    return image;
}

std::array<double, 3> lab(const double* rgb)
{
    const double x = (0.4124 * rgb[0] + 0.3576 * rgb[1] + 0.1805 * rgb[2]) / 0.95047;
    const double y = 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
    const double z = (0.0193 * rgb[0] + 0.1192 * rgb[1] + 0.9505 * rgb[2]) / 1.08883;
    const auto f = [](double t) {
        return t > 216.0 / 24389.0 ? std::cbrt(t) : (t * 24389.0 / 27.0 + 16.0) / 116.0;
    };
    return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

double mean_difference(const ScreenPicture& picture, const ScreenPicture& shown)
{
    const Image a = blurred_linear(picture);
    const Image b = blurred_linear(shown);
    double total = 0;
    for (std::size_t i = 0; i < a.size(); i += 3) {
        const auto la = lab(&a[i]);
        const auto lb = lab(&b[i]);
        total += std::sqrt(std::pow(la[0] - lb[0], 2) + std::pow(la[1] - lb[1], 2) +
                           std::pow(la[2] - lb[2], 2));
    }
    return total / 49152;
}

// Floyd-Steinberg to the 15 colours, every pixel free to take any.
void free_dither(const ScreenPicture& picture, ScreenPicture& shown)
{
    std::vector<double> levels(picture.begin(), picture.end());
    std::vector<Colour> palette;
    for (int bright = 0; bright < 2; ++bright) {
        for (int index = bright; index < 8; ++index) {
            palette.push_back(spectrum_colour(index, bright == 1));
        }
    }
    for (int y = 0; y < 192; ++y) {
        for (int x = 0; x < 256; ++x) {
            const std::size_t at = static_cast<std::size_t>(3 * ((256 * y) + x));
            std::size_t best = 0;
            double best_distance = 1e300;
            for (std::size_t p = 0; p < palette.size(); ++p) {
                double distance = 0;
                for (std::size_t c = 0; c < 3; ++c) {
                    distance += std::pow(levels[at + c] - palette[p][c], 2);
                }
                if (distance < best_distance) {
                    best = p;
                    best_distance = distance;
                }
            }
            for (std::size_t c = 0; c < 3; ++c) {
                shown[at + c] = palette[best][c];
                const double error = levels[at + c] - palette[best][c];
                const auto spread = [&](int dx, int dy, double weight) {
                    if (x + dx >= 0 && x + dx < 256 && y + dy < 192) {
                        levels[static_cast<std::size_t>((3 * ((256 * (y + dy)) + x + dx))) + c] +=
                            error * weight;
                    }
                };
                spread(1, 0, 7.0 / 16);
                spread(-1, 1, 3.0 / 16);
                spread(0, 1, 5.0 / 16);
                spread(1, 1, 1.0 / 16);
            }
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    Fit fit = Fit::contain;
    const char* names[] = {"none", "ordered", "diffusion", "refined"};
    std::printf("%-28s %8s %8s %8s %8s %8s %8s\n", "picture", "free", names[0], names[1], names[2],
                names[3], "refined/free");
    double log_sum = 0;
    double worst = 0;
    int count = 0;
    auto picture = std::make_unique<ScreenPicture>();
    auto work = std::make_unique<ScreenPicture>();
    auto shown = std::make_unique<ScreenPicture>();
    auto blurred = std::make_unique<BlurredError>();
    auto screen = std::make_unique<Screen>();
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--fit=", 6) == 0) {
            fit = std::strcmp(argv[i] + 6, "cover") == 0
                      ? Fit::cover
                      : (std::strcmp(argv[i] + 6, "stretch") == 0 ? Fit::stretch : Fit::contain);
            continue;
        }
        std::FILE* file = std::fopen(argv[i], "rb");
        DecodedPicture decoded{};
        if (file == nullptr || decode_picture(file, decoded) != PictureProblem::none) {
            std::fprintf(stderr, "picture_quality: cannot read %s\n", argv[i]);
            return 1;
        }
        std::fclose(file);
        fit_picture(decoded.rgba, decoded.width, decoded.height, fit, *picture);
        release_picture(decoded);

        free_dither(*picture, *shown);
        const double free = mean_difference(*picture, *shown);
        std::printf("%-28s %8.3f", argv[i], free);
        double refined = 0;
        for (int mode = 0; mode < 4; ++mode) {
            *work = *picture;
            const ScreenSettings settings = {static_cast<Dither>(mode), Bright::either, false, 128,
                                             false};
            convert_picture(*work, settings, *screen, *blurred);
            render_screen(*screen, *shown);
            const double difference = mean_difference(*picture, *shown);
            std::printf(" %8.3f", difference);
            refined = difference;
        }
        std::printf(" %8.3f\n", refined / free);
        log_sum += std::log(refined / free);
        worst = refined / free > worst ? refined / free : worst;
        ++count;
    }
    std::printf("refined / free: geometric mean %.3f (goal 0.65 at most), worst %.3f (goal 1.00 at "
                "most)\n",
                std::exp(log_sum / count), worst);
    return 0;
}
