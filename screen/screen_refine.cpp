#include "screen/screen_refine.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace
{

// sRGB levels in linear light, 0 to 65535.
constexpr std::array<std::int32_t, 256> fine_linear = {
    0,     20,    40,    60,    80,    99,    119,   139,   159,   179,   199,   219,   241,
    264,   288,   313,   340,   367,   396,   427,   458,   491,   526,   562,   599,   637,
    677,   718,   761,   805,   851,   898,   947,   997,   1048,  1101,  1156,  1212,  1270,
    1330,  1391,  1453,  1517,  1583,  1651,  1720,  1790,  1863,  1937,  2013,  2090,  2170,
    2250,  2333,  2418,  2504,  2592,  2681,  2773,  2866,  2961,  3058,  3157,  3258,  3360,
    3464,  3570,  3678,  3788,  3900,  4014,  4129,  4247,  4366,  4488,  4611,  4736,  4864,
    4993,  5124,  5257,  5392,  5530,  5669,  5810,  5953,  6099,  6246,  6395,  6547,  6700,
    6856,  7014,  7174,  7335,  7500,  7666,  7834,  8004,  8177,  8352,  8528,  8708,  8889,
    9072,  9258,  9445,  9635,  9828,  10022, 10219, 10417, 10619, 10822, 11028, 11235, 11446,
    11658, 11873, 12090, 12309, 12530, 12754, 12980, 13209, 13440, 13673, 13909, 14146, 14387,
    14629, 14874, 15122, 15371, 15623, 15878, 16135, 16394, 16656, 16920, 17187, 17456, 17727,
    18001, 18277, 18556, 18837, 19121, 19407, 19696, 19987, 20281, 20577, 20876, 21177, 21481,
    21787, 22096, 22407, 22721, 23038, 23357, 23678, 24002, 24329, 24658, 24990, 25325, 25662,
    26001, 26344, 26688, 27036, 27386, 27739, 28094, 28452, 28813, 29176, 29542, 29911, 30282,
    30656, 31033, 31412, 31794, 32179, 32567, 32957, 33350, 33745, 34143, 34544, 34948, 35355,
    35764, 36176, 36591, 37008, 37429, 37852, 38278, 38706, 39138, 39572, 40009, 40449, 40891,
    41337, 41785, 42236, 42690, 43147, 43606, 44069, 44534, 45002, 45473, 45947, 46423, 46903,
    47385, 47871, 48359, 48850, 49344, 49841, 50341, 50844, 51349, 51858, 52369, 52884, 53401,
    53921, 54445, 54971, 55500, 56032, 56567, 57105, 57646, 58190, 58737, 59287, 59840, 60396,
    60955, 61517, 62082, 62650, 63221, 63795, 64372, 64952, 65535};

// The same to 0 to 16383, so that a difference of two fits 16 bits, which the spread below
// multiplies eight at a time.
constexpr std::array<std::int32_t, 256> linear = [] {
    std::array<std::int32_t, 256> levels{};
    for (std::size_t level = 0; level < 256; ++level) {
        levels[level] = (fine_linear[level] + 2) / 4;
    }
    return levels;
}();

// A Gaussian of one pixel blurs both images; what a change costs goes by that blur correlated
// with itself, a Gaussian of sqrt(2) pixels: 64 exp(-d^2 / 4) for d from -3 to 3, beyond which it
// is below a tenth of its peak, across and down, the one times the other. Taken so, the whole
// screen's spread is two passes of 7, not one of 49.
constexpr std::array<std::int32_t, 4> spread_by_distance = {64, 50, 24, 7};

// The spread's weights' sum, (64 + 2 (50 + 24 + 7))^2.
constexpr std::int64_t spread_sum = 51076;

constexpr std::int32_t spread_along(int d)
{
    const int distance = d < 0 ? -d : d;
    return distance > 3 ? 0 : spread_by_distance[static_cast<std::size_t>(distance)];
}

constexpr std::int16_t spread_weight(int dx, int dy)
{
    return static_cast<std::int16_t>(spread_along(dx) * spread_along(dy));
}

// A line of a spread: 8 pixels' weights, each standing three times, once for each channel of a
// pixel, as the blurred error holds them; three runs of 8 for the compiler.
using SpreadLine = std::array<std::int16_t, 24>;

// The spread of a change at a pixel, from 3 pixels left of it and 3 above, by lines; each line
// ends with a column of no weight.
constexpr std::array<SpreadLine, 7> spread = [] {
    std::array<SpreadLine, 7> lines{};
    for (std::size_t line = 0; line < 7; ++line) {
        for (std::size_t i = 0; i < 21; ++i) {
            lines[line][i] = spread_weight(static_cast<int>(i / 3) - 3, static_cast<int>(line) - 3);
        }
    }
    return lines;
}();

// The spread of a change at a pixel less the same change at the pixel across pixels right of it
// and down pixels below, from 3 pixels left of the first and 3 above, in count lines: a swap of
// the two, in one pass.
template <std::size_t count>
constexpr std::array<SpreadLine, count> swap_spread(int across, int down)
{
    std::array<SpreadLine, count> lines{};
    for (std::size_t line = 0; line < count; ++line) {
        for (std::size_t i = 0; i < 24; ++i) {
            const int dx = static_cast<int>(i / 3) - 3;
            const int dy = static_cast<int>(line) - 3;
            lines[line][i] = static_cast<std::int16_t>(spread_weight(dx, dy) -
                                                       spread_weight(dx - across, dy - down));
        }
    }
    return lines;
}

constexpr std::array<SpreadLine, 7> spread_right = swap_spread<7>(1, 0);
constexpr std::array<SpreadLine, 8> spread_down = swap_spread<8>(0, 1);

// Where pixel x, y's first channel stands in a picture or the blurred error.
std::size_t channels_at(std::size_t x, std::size_t y)
{
    return 3 * ((256 * y) + x);
}

// change, a colour difference in linear light, in each of a spread line's 8 columns.
SpreadLine repeated(const std::array<std::int32_t, 3>& change)
{
    SpreadLine changes{};
    for (std::size_t i = 0; i < 24; i += 3) {
        for (std::size_t channel = 0; channel < 3; ++channel) {
            changes[i + channel] = static_cast<std::int16_t>(change[channel]);
        }
    }
    return changes;
}

// Adds changes by the count lines of kernel into the blurred error, line after line from row: 8
// columns a line, which the compiler makes three 8-wide multiplies.
void add_lines(const SpreadLine* kernel, std::size_t count, const SpreadLine& changes,
               std::int32_t* row)
{
    for (std::size_t line = 0; line < count; ++line, row += 768) {
        for (std::size_t i = 0; i < 24; ++i) {
            row[i] += static_cast<std::int32_t>(kernel[line][i]) * changes[i];
        }
    }
}

// Adds change (a colour difference in linear light) at pixel x, y into blurred, spread.
void spread_change(std::size_t x, std::size_t y, const std::array<std::int32_t, 3>& change,
                   BlurredError& blurred)
{
    const SpreadLine changes = repeated(change);
    if (x >= 3 && x < 252 && y >= 3 && y <= 188) {
        add_lines(spread.data(), 7, changes, blurred.data() + channels_at(x - 3, y - 3));
        return;
    }
    // Near an edge: the spread's columns and lines, 0 to 6 for -3 to 3, that fall on the screen.
    const std::size_t first = x < 3 ? 3 - x : 0;
    const std::size_t last = x > 252 ? 258 - x : 6;
    const std::size_t first_line = y < 3 ? 3 - y : 0;
    const std::size_t last_line = y > 188 ? 194 - y : 6;
    for (std::size_t line = first_line; line <= last_line; ++line) {
        // The blurred error from column x - 3 + first of this line on.
        std::int32_t* row = blurred.data() + channels_at(x + first - 3, y + line - 3);
        for (std::size_t i = 3 * first; i < (3 * last) + 3; ++i) {
            row[i - (3 * first)] += static_cast<std::int32_t>(spread[line][i]) * changes[i];
        }
    }
}

// Adds change at pixel x, y and its opposite at the pixel right of it (right true) or below it,
// spread, into blurred.
void spread_swap(std::size_t x, std::size_t y, bool right,
                 const std::array<std::int32_t, 3>& change, BlurredError& blurred)
{
    const std::size_t x2 = right ? x + 1 : x;
    const std::size_t y2 = right ? y : y + 1;
    if (x >= 3 && x2 < 252 && y >= 3 && y2 <= 188) {
        add_lines(right ? spread_right.data() : spread_down.data(), right ? 7 : 8, repeated(change),
                  blurred.data() + channels_at(x - 3, y - 3));
        return;
    }
    spread_change(x, y, change, blurred);
    spread_change(x2, y2, {-change[0], -change[1], -change[2]}, blurred);
}

bool is_ink(const Screen& screen, std::size_t x, std::size_t y)
{
    return (screen[display_offset(x, y)] & display_bit(x)) != 0;
}

const Candidate& cell_of(const CellChoices& cells, std::size_t x, std::size_t y)
{
    return cells[(32 * (y / 8)) + (x / 8)];
}

// How each cell weighs an error's red, green and blue against each other: a symmetric 3 x 3
// matrix, its rows one after another, that the squared error e^T W e is taken by.
using CellWeights = std::array<std::array<std::int64_t, 9>, 768>;

// sRGB's primaries in XYZ (D65), X and Z divided by the white's, times 10000.
constexpr std::array<std::array<std::int64_t, 3>, 3> to_xyz = {
    {{4339, 3762, 1899}, {2126, 7152, 722}, {177, 1095, 8729}}};

// The largest r with r * r * r <= value.
std::int64_t cube_root(std::int64_t value)
{
    std::int64_t low = 0;
    std::int64_t high = 2097152; // 2^21, past the cube root of any int64
    while (low < high) {
        const std::int64_t middle = (low + high + 1) / 2;
        if (middle * middle * middle <= value) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return low;
}

// The slope of CIELAB's f at t (65535 for 1), times 3 * 65536: t^(-2/3) above 216/24389, and
// the straight part's 24389 / 27 / 116 * 3 below it.
std::int64_t lab_slope(std::int64_t t)
{
    if (t <= 580) {
        return 1530994; // 24389 / 27 / 116 * 3 * 65536
    }
    const std::int64_t ratio = (std::int64_t{65535} << 16) / t; // 65536 / t, in 1/65536ths
    return cube_root(ratio * ratio << 16);
}

// The weights of a cell whose mean colour in linear light is rgb (0 to 65535 each): how CIELAB
// sees a small change to that colour, J^T J for J the Jacobian of L*, a* and b* by linear red,
// green and blue, scaled to a trace of 1024, three quarters of it, with a quarter of plain
// squared distance. The screens are judged in CIELAB, which sees a change in the dark and in
// lightness far more than one in the light and along blue; wholly its way, fine texture such as
// fur came out worse than wholly the plain way.
std::array<std::int64_t, 9> lab_weights(const std::array<std::int64_t, 3>& rgb)
{
    std::array<std::int64_t, 3> slope{};
    for (std::size_t row = 0; row < 3; ++row) {
        const std::int64_t t =
            ((to_xyz[row][0] * rgb[0]) + (to_xyz[row][1] * rgb[1]) + (to_xyz[row][2] * rgb[2])) /
            10000;
        slope[row] = lab_slope(t) >> 8;
    }
    // L* = 116 f(Y), a* = 500 (f(X) - f(Y)), b* = 200 (f(Y) - f(Z)), by each of red, green, blue.
    std::array<std::array<std::int64_t, 3>, 3> jacobian{};
    for (std::size_t c = 0; c < 3; ++c) {
        const std::int64_t x = slope[0] * to_xyz[0][c];
        const std::int64_t y = slope[1] * to_xyz[1][c];
        const std::int64_t z = slope[2] * to_xyz[2][c];
        jacobian[0][c] = (116 * y) >> 16;
        jacobian[1][c] = (500 * (x - y)) >> 16;
        jacobian[2][c] = (200 * (y - z)) >> 16;
    }
    std::array<std::int64_t, 9> weights{};
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            for (std::size_t k = 0; k < 3; ++k) {
                weights[(3 * i) + j] += jacobian[k][i] * jacobian[k][j];
            }
        }
    }
    const std::int64_t trace = weights[0] + weights[4] + weights[8];
    for (std::size_t i = 0; i < 9; ++i) {
        weights[i] = ((768 * weights[i]) / trace) + (i % 4 == 0 ? 256 / 3 : 0);
    }
    return weights;
}

// Each cell's weights, by the mean colour of its pixels.
void weigh_cells(const ScreenPicture& picture, CellWeights& weights)
{
    for (std::size_t cell = 0; cell < 768; ++cell) {
        std::array<std::int64_t, 3> sum{};
        for (std::size_t y = 8 * (cell / 32); y < 8 * (cell / 32) + 8; ++y) {
            for (std::size_t x = 8 * (cell % 32); x < 8 * (cell % 32) + 8; ++x) {
                for (std::size_t channel = 0; channel < 3; ++channel) {
                    sum[channel] += fine_linear[picture[channels_at(x, y) + channel]];
                }
            }
        }
        weights[cell] = lab_weights({sum[0] / 64, sum[1] / 64, sum[2] / 64});
    }
}

// CIELAB's f(t / 65535) times 65536, for t at every 16th of 0 to 65536 (4097 values, the last
// at 65535); between them seen_lab draws a straight line, within a thousandth of a unit of L*.
using LabCurve = std::array<std::int32_t, 4097>;

// 1 in CIELAB's f, and a unit of L*, a* or b*, in the curve and in seen_lab.
constexpr std::int64_t lab_unit = 65536;

void draw_lab_curve(LabCurve& curve)
{
    std::int64_t root = 0;
    for (std::size_t i = 0; i < 4097; ++i) {
        const std::int64_t t = std::min<std::int64_t>(16 * static_cast<std::int64_t>(i), 65535);
        if (t <= 580) {
            // The straight part, up to 216 / 24389: (24389 / 27 t + 16) / 116.
            curve[i] = static_cast<std::int32_t>(
                (((24389 * t * lab_unit) / (27 * std::int64_t{65535})) + (16 * lab_unit)) / 116);
            continue;
        }
        // The largest root with root^3 <= t 2^48 / 65535, which is t (2^32 + 2^16 + 1) +
        // t / 65535, walked up to as t grows.
        const std::int64_t cube = (t * 4295032833) + (t / 65535);
        while ((root + 1) * (root + 1) * (root + 1) <= cube) {
            ++root;
        }
        curve[i] = static_cast<std::int32_t>(root);
    }
}

// to_xyz times 4 / spread_sum / 10000 in 2^-32nds: from the blurred error's units (a linear level
// of 0 to 16384 times spread_sum) to 0 to 65535, the white's X, Y and Z.
constexpr std::array<std::array<std::int64_t, 3>, 3> blurred_to_xyz = [] {
    std::array<std::array<std::int64_t, 3>, 3> scaled{};
    for (std::size_t row = 0; row < 3; ++row) {
        for (std::size_t column = 0; column < 3; ++column) {
            scaled[row][column] =
                (to_xyz[row][column] * (std::int64_t{4} << 32)) / (spread_sum * 10000);
        }
    }
    return scaled;
}();

// The CIELAB colour, each part times 65536, of rgb in the blurred error's units.
std::array<std::int64_t, 3> seen_lab(const LabCurve& curve, const std::array<std::int64_t, 3>& rgb)
{
    std::array<std::int64_t, 3> f{};
    for (std::size_t row = 0; row < 3; ++row) {
        const std::array<std::int64_t, 3>& scale = blurred_to_xyz[row];
        const std::int64_t t = std::clamp<std::int64_t>(
            ((scale[0] * rgb[0]) + (scale[1] * rgb[1]) + (scale[2] * rgb[2])) >> 32, 0, 65535);
        const auto step = static_cast<std::size_t>(t >> 4);
        f[row] = curve[step] + (((curve[step + 1] - curve[step]) * (t & 15)) >> 4);
    }
    return {(116 * f[1]) - (16 * lab_unit), 500 * (f[0] - f[1]), 200 * (f[1] - f[2])};
}

// The picture as the screens are judged, blurred as the blurred error is (see spread): in
// linear light, in the blurred error's units, and in CIELAB, each part times 65536. The screen
// blurred is the one plus the blurred error.
struct SeenPicture {
    BlurredError blurred;
    std::array<std::int32_t, 147456> lab;
    LabCurve curve;
};

// Which cells a sweep of the pixels must look at again: those with a pixel whose blurred error
// has changed since they were last swept. The others would turn no pixel.
using Unsettled = std::array<bool, 768>;

// The screen being refined, with the cells' colours and the blurred error that go with it, the
// cells' weights, and the cells to sweep again.
struct Refinement {
    const ScreenPicture& picture;
    CellChoices& cells;
    Screen& screen;
    BlurredError& blurred;
    const CellWeights& weights;
    const SeenPicture& seen;
    Unsettled& unsettled;
};

// A change at pixel x, y moves the blurred error up to 3 pixels around it, in up to 4 cells.
void unsettle_around(Refinement& work, std::size_t x, std::size_t y)
{
    const std::size_t left = (x < 3 ? 0 : x - 3) / 8;
    const std::size_t right = (x > 252 ? 255 : x + 3) / 8;
    const std::size_t top = (y < 3 ? 0 : y - 3) / 8;
    const std::size_t bottom = (y > 188 ? 191 : y + 3) / 8;
    for (std::size_t row = top; row <= bottom; ++row) {
        for (std::size_t column = left; column <= right; ++column) {
            work.unsettled[(32 * row) + column] = true;
        }
    }
}

// Shows colour, as INK or PAPER, at pixel x, y in place of what it shows now.
void show_colour(Refinement& work, std::size_t x, std::size_t y, const Colour& colour, bool ink)
{
    const Candidate& cell = cell_of(work.cells, x, y);
    const Colour& shown = is_ink(work.screen, x, y) ? cell.ink : cell.paper;
    std::array<std::int32_t, 3> change{};
    for (std::size_t channel = 0; channel < 3; ++channel) {
        change[channel] = linear[colour[channel]] - linear[shown[channel]];
    }
    const std::uint8_t bit = display_bit(x);
    std::uint8_t& byte = work.screen[display_offset(x, y)];
    byte = static_cast<std::uint8_t>(ink ? byte | bit : byte & ~bit);
    if (change != std::array<std::int32_t, 3>{}) {
        spread_change(x, y, change, work.blurred);
        unsettle_around(work, x, y);
    }
}

// What turning a pixel of a cell does. It changes the pixel by d = PAPER - INK (to_paper) or by
// -d (to_ink), so its gain, the change in the squared blurred error, is 2 (W d) . blurred,
// signed, plus 4096 d^T W d (4096 the spread at 0), the same for every pixel of the cell: taken
// once, these leave three multiplications a pixel.
struct Turning {
    std::array<std::int64_t, 3> wd;
    std::int64_t dwd;
    std::array<std::int32_t, 3> to_paper;
    std::array<std::int32_t, 3> to_ink;
};

Turning turning_of(const Refinement& work, std::size_t cell)
{
    const Candidate& colours = work.cells[cell];
    const std::array<std::int64_t, 9>& w = work.weights[cell];
    Turning turning{};
    for (std::size_t channel = 0; channel < 3; ++channel) {
        const std::int32_t d = linear[colours.paper[channel]] - linear[colours.ink[channel]];
        turning.to_paper[channel] = d;
        turning.to_ink[channel] = -d;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        turning.wd[i] = (w[3 * i] * turning.to_paper[0]) + (w[(3 * i) + 1] * turning.to_paper[1]) +
                        (w[(3 * i) + 2] * turning.to_paper[2]);
        turning.dwd += turning.to_paper[i] * turning.wd[i];
    }
    return turning;
}

// 2 (W d) . blurred at pixel x, y: turning the pixel from INK to PAPER changes the squared blurred
// error by that plus 4096 d^T W d, and from PAPER to INK by the same less twice that.
std::int64_t pull_at(const Refinement& work, const Turning& turning, std::size_t x, std::size_t y)
{
    const std::int32_t* blurred = work.blurred.data() + channels_at(x, y);
    return 2 * ((turning.wd[0] * blurred[0]) + (turning.wd[1] * blurred[1]) +
                (turning.wd[2] * blurred[2]));
}

// Turns each pixel of cell whose turning lowers the blurred error, once; returns the change in
// the squared blurred error.
std::int64_t turn_pixels(Refinement& work, std::size_t cell, const Turning& turning)
{
    const std::int64_t turning_cost = 4096 * turning.dwd;
    const std::size_t left = 8 * (cell % 32);
    std::int64_t total = 0;
    for (std::size_t y = 8 * (cell / 32); y < (8 * (cell / 32)) + 8; ++y) {
        // The line's byte is read once and written once: the spreads below touch only the
        // blurred error.
        std::uint8_t& byte = work.screen[display_offset(left, y)];
        std::uint8_t line = byte;
        for (std::size_t column = 0; column < 8; ++column) {
            const std::int64_t pull = pull_at(work, turning, left + column, y);
            const std::uint8_t bit = display_bit(column);
            const bool ink = (line & bit) != 0;
            const std::int64_t gain = (ink ? pull : -pull) + turning_cost;
            if (gain < 0) {
                line = static_cast<std::uint8_t>(line ^ bit);
                spread_change(left + column, y, ink ? turning.to_paper : turning.to_ink,
                              work.blurred);
                unsettle_around(work, left + column, y);
                total += gain;
            }
        }
        byte = line;
    }
    return total;
}

// Swaps each two pixels of cell side by side, or one above the other, of unlike colours whose
// swapping lowers the blurred error, once; returns the change in the squared blurred error. A
// swap keeps the cell's share of INK, so it moves a dither's texture where turning either pixel
// alone would change its colour too much. Its gain is the two pixels' turning gains less
// 2 x 3200 d^T W d, 3200 the spread between neighbours: their pulls, signed, and
// 2 (4096 - 3200) d^T W d.
std::int64_t swap_pixels(Refinement& work, std::size_t cell, const Turning& turning)
{
    const std::int64_t swapping_cost = turning.dwd * 2 * (4096 - 3200);
    const std::size_t left = 8 * (cell % 32);
    const std::size_t top = 8 * (cell / 32);
    std::array<std::uint8_t, 8> lines{};
    for (std::size_t row = 0; row < 8; ++row) {
        lines[row] = work.screen[display_offset(left, top + row)];
    }
    std::int64_t total = 0;
    for (std::size_t row = 0; row < 8; ++row) {
        for (std::size_t column = 0; column < 8; ++column) {
            for (const bool right : {true, false}) {
                const std::size_t row2 = right ? row : row + 1;
                const std::size_t column2 = right ? column + 1 : column;
                if (row2 == 8 || column2 == 8) {
                    continue;
                }
                const bool ink = (lines[row] & display_bit(column)) != 0;
                if (ink == ((lines[row2] & display_bit(column2)) != 0)) {
                    continue;
                }
                const std::size_t x = left + column;
                const std::size_t y = top + row;
                const std::size_t x2 = left + column2;
                const std::size_t y2 = top + row2;
                const std::int64_t pulls =
                    pull_at(work, turning, x, y) - pull_at(work, turning, x2, y2);
                const std::int64_t gain = (ink ? pulls : -pulls) + swapping_cost;
                if (gain < 0) {
                    lines[row] = static_cast<std::uint8_t>(lines[row] ^ display_bit(column));
                    lines[row2] = static_cast<std::uint8_t>(lines[row2] ^ display_bit(column2));
                    spread_swap(x, y, right, ink ? turning.to_paper : turning.to_ink, work.blurred);
                    unsettle_around(work, x, y);
                    unsettle_around(work, x2, y2);
                    total += gain;
                }
            }
        }
    }
    for (std::size_t row = 0; row < 8; ++row) {
        work.screen[display_offset(left, top + row)] = lines[row];
    }
    return total;
}

// Turns the pixels of cell that lower the blurred error, then, if swaps, swaps those that do;
// returns the change in the squared blurred error.
std::int64_t sweep_cell(Refinement& work, std::size_t cell, bool swaps)
{
    const Turning turning = turning_of(work, cell);
    const std::int64_t turned = turn_pixels(work, cell, turning);
    return swaps ? turned + swap_pixels(work, cell, turning) : turned;
}

// Sweeps the pixels of each unsettled cell, cell by cell, swapping them too if swaps, and
// settles it, unless a pixel changed in or near it; returns the change in the squared blurred
// error.
std::int64_t sweep_unsettled(Refinement& work, bool swaps)
{
    std::int64_t total = 0;
    for (std::size_t cell = 0; cell < 768; ++cell) {
        if (work.unsettled[cell]) {
            work.unsettled[cell] = false;
            total += sweep_cell(work, cell, swaps);
        }
    }
    return total;
}

// The squared distance in linear light between a pixel of the picture and colour.
std::int64_t linear_distance(const std::uint8_t* pixel, const Colour& colour)
{
    std::int64_t sum = 0;
    for (std::size_t channel = 0; channel < 3; ++channel) {
        const std::int64_t d = linear[pixel[channel]] - linear[colour[channel]];
        sum += d * d;
    }
    return sum;
}

// Which pixels of cell are INK, a byte a line, when they are shared between candidate's two
// colours by the ordered pattern along the line between them in linear light: a pixel that
// lies a fraction of the way from INK to PAPER is PAPER where that is more than the pattern's
// threshold there, (bayer_order + 1/2) / 64.
std::array<std::uint8_t, 8> pattern_of(const ScreenPicture& picture, std::size_t cell,
                                       const Candidate& candidate)
{
    const std::size_t left = 8 * (cell % 32);
    const std::size_t top = 8 * (cell / 32);
    std::array<std::int64_t, 3> line{};
    std::int64_t length = 0;
    for (std::size_t channel = 0; channel < 3; ++channel) {
        line[channel] = linear[candidate.paper[channel]] - linear[candidate.ink[channel]];
        length += line[channel] * line[channel];
    }
    std::array<std::uint8_t, 8> pattern{};
    for (std::size_t row = 0; row < 8; ++row) {
        for (std::size_t column = 0; column < 8; ++column) {
            const std::uint8_t* pixel = picture.data() + channels_at(left + column, top + row);
            std::int64_t along = 0;
            for (std::size_t channel = 0; channel < 3; ++channel) {
                along += (linear[pixel[channel]] - linear[candidate.ink[channel]]) * line[channel];
            }
            const std::int64_t order = bayer_order[(8 * row) + column];
            if (length > 0 && 128 * along <= ((2 * order) + 1) * length) {
                pattern[row] = static_cast<std::uint8_t>(pattern[row] | display_bit(column));
            }
        }
    }
    return pattern;
}

// Gives cell the candidate, its pixels by pattern_of, then sweeps them once. Begun from the
// pattern rather than from each pixel's nearer colour, the sweep has far fewer pixels to turn,
// and it ends lower; a second sweep was found to judge the trials no better.
void give_candidate(Refinement& work, std::size_t cell, const Candidate& candidate)
{
    const std::size_t left = 8 * (cell % 32);
    const std::size_t top = 8 * (cell / 32);
    const std::array<std::uint8_t, 8> pattern = pattern_of(work.picture, cell, candidate);
    for (std::size_t y = top; y < top + 8; ++y) {
        for (std::size_t x = left; x < left + 8; ++x) {
            const bool ink = (pattern[y - top] & display_bit(x)) != 0;
            show_colour(work, x, y, ink ? candidate.ink : candidate.paper, ink);
        }
    }
    work.cells[cell] = candidate;
    work.screen[6144 + cell] = candidate.attribute;
    sweep_cell(work, cell, false);
}

// What a cell's trial may change: its pixels and attribute, and the blurred error within 3
// pixels of it, 14 x 14 of them (fewer at the screen's edges), line after line.
struct CellState {
    Candidate candidate;
    std::array<std::uint8_t, 8> bytes;
    std::array<std::int32_t, 588> blurred;
    std::array<bool, 9> unsettled; // the cell's and its neighbours', which its pixels unsettle
};

// Keeps (keep true) or puts back (keep false) the state of cell.
void keep_cell(Refinement& work, std::size_t cell, CellState& state, bool keep)
{
    const std::size_t x = 8 * (cell % 32);
    const std::size_t y = 8 * (cell / 32);
    for (std::size_t line = 0; line < 8; ++line) {
        std::uint8_t& byte = work.screen[display_offset(x, y + line)];
        if (keep) {
            state.bytes[line] = byte;
        } else {
            byte = state.bytes[line];
        }
    }
    if (keep) {
        state.candidate = work.cells[cell];
    } else {
        work.cells[cell] = state.candidate;
        work.screen[6144 + cell] = state.candidate.attribute;
    }
    const std::size_t cell_row = cell / 32;
    const std::size_t cell_column = cell % 32;
    std::size_t neighbour = 0;
    for (std::size_t r = (cell_row == 0 ? 0 : cell_row - 1);
         r <= std::min<std::size_t>(cell_row + 1, 23); ++r) {
        for (std::size_t c = (cell_column == 0 ? 0 : cell_column - 1);
             c <= std::min<std::size_t>(cell_column + 1, 31); ++c, ++neighbour) {
            bool& flag = work.unsettled[(32 * r) + c];
            if (keep) {
                state.unsettled[neighbour] = flag;
            } else {
                flag = state.unsettled[neighbour];
            }
        }
    }
    // The window of the blurred error around the cell.
    const std::size_t left = x < 3 ? 0 : x - 3;
    const std::size_t top = y < 3 ? 0 : y - 3;
    const std::size_t right = std::min<std::size_t>(x + 11, 256);
    const std::size_t bottom = std::min<std::size_t>(y + 11, 192);
    std::size_t kept = 0;
    for (std::size_t row = top; row < bottom; ++row) {
        std::int32_t* line = work.blurred.data() + channels_at(left, row);
        for (std::size_t i = 0; i < 3 * (right - left); ++i, ++kept) {
            if (keep) {
                state.blurred[kept] = line[i];
            } else {
                line[i] = state.blurred[kept];
            }
        }
    }
}

// The squared distance in linear light from each pixel of cell to the nearer of candidate's two
// colours, summed: how near the candidate can come without dithering.
std::int64_t undithered_error(const Refinement& work, std::size_t cell, const Candidate& candidate)
{
    std::int64_t total = 0;
    for (std::size_t y = 8 * (cell / 32); y < (8 * (cell / 32)) + 8; ++y) {
        for (std::size_t x = 8 * (cell % 32); x < (8 * (cell % 32)) + 8; ++x) {
            const std::uint8_t* pixel = work.picture.data() + channels_at(x, y);
            total += std::min(linear_distance(pixel, candidate.ink),
                              linear_distance(pixel, candidate.paper));
        }
    }
    return total;
}

// The largest r with r * r <= value (0 to 2^62): the floating root, correctly rounded on
// every machine, mended to the exact integer one.
std::int64_t square_root(std::int64_t value)
{
    auto root = static_cast<std::int64_t>(std::sqrt(static_cast<double>(value)));
    while (root * root > value) {
        --root;
    }
    while ((root + 1) * (root + 1) <= value) {
        ++root;
    }
    return root;
}

// The difference the eye sees between screen and picture in cell, as the screens are judged:
// at each pixel, the distance in CIELAB between the two blurred, summed, in 65536ths of a unit.
// The sweeps lower the squared error in linear light, weighed as CIELAB sees a small change
// around the cell's colour, which is quick to follow pixel by pixel; but it weighs a few pixels
// far out most, and a dither's large swings unlike CIELAB, so a trial that lowered it often left
// the screen looking further from the picture. The trials go by this instead.
std::int64_t seen_difference(const Refinement& work, std::size_t cell)
{
    std::int64_t total = 0;
    for (std::size_t y = 8 * (cell / 32); y < (8 * (cell / 32)) + 8; ++y) {
        for (std::size_t x = 8 * (cell % 32); x < (8 * (cell % 32)) + 8; ++x) {
            const std::size_t at = channels_at(x, y);
            const std::array<std::int64_t, 3> lab = seen_lab(
                work.seen.curve, {std::int64_t{work.seen.blurred[at]} + work.blurred[at],
                                  std::int64_t{work.seen.blurred[at + 1]} + work.blurred[at + 1],
                                  std::int64_t{work.seen.blurred[at + 2]} + work.blurred[at + 2]});
            std::int64_t squared = 0;
            for (std::size_t part = 0; part < 3; ++part) {
                const std::int64_t d = lab[part] - work.seen.lab[at + part];
                squared += d * d;
            }
            total += square_root(squared);
        }
    }
    return total;
}

// The candidate whose mixtures of its two colours, in the 65 shares of 64 pixels a cell can
// show, come nearest the cell's mean colour in linear light, by the cell's weights: in a cell
// without edges, often nearer the eye than those that come nearest pixel by pixel.
std::size_t nearest_mixture(const Refinement& work, const Candidates& candidates, std::size_t cell)
{
    std::array<std::int64_t, 3> sum{}; // 64 times the mean
    for (std::size_t y = 8 * (cell / 32); y < (8 * (cell / 32)) + 8; ++y) {
        for (std::size_t x = 8 * (cell % 32); x < (8 * (cell % 32)) + 8; ++x) {
            for (std::size_t channel = 0; channel < 3; ++channel) {
                sum[channel] += linear[work.picture[channels_at(x, y) + channel]];
            }
        }
    }
    const std::array<std::int64_t, 9>& w = work.weights[cell];
    const auto weighed = [&w](const std::array<std::int64_t, 3>& a,
                              const std::array<std::int64_t, 3>& b) {
        std::int64_t product = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            product +=
                a[i] * ((w[3 * i] * b[0]) + (w[(3 * i) + 1] * b[1]) + (w[(3 * i) + 2] * b[2]));
        }
        return product;
    };
    std::size_t nearest = 0;
    std::int64_t nearest_distance = -1;
    for (std::size_t place = 0; place < candidates.count; ++place) {
        const Candidate& candidate = candidates.list[place];
        std::array<std::int64_t, 3> from_ink{};
        std::array<std::int64_t, 3> line{};
        for (std::size_t channel = 0; channel < 3; ++channel) {
            from_ink[channel] = sum[channel] - (64 * std::int64_t{linear[candidate.ink[channel]]});
            line[channel] = linear[candidate.paper[channel]] - linear[candidate.ink[channel]];
        }
        const std::int64_t length = weighed(line, line);
        // The share of PAPER, 0 to 64, nearest the projection along the line.
        const std::int64_t share =
            length > 0 ? std::clamp<std::int64_t>(
                             ((2 * weighed(from_ink, line)) + length) / (2 * length), 0, 64)
                       : 0;
        std::array<std::int64_t, 3> miss{};
        for (std::size_t channel = 0; channel < 3; ++channel) {
            miss[channel] = from_ink[channel] - (share * line[channel]);
        }
        const std::int64_t distance = weighed(miss, miss);
        if (nearest_distance < 0 || distance < nearest_distance) {
            nearest = place;
            nearest_distance = distance;
        }
    }
    return nearest;
}

// Gives cell in turn each of the first 3 shortlisted candidates, then the one whose mixtures
// come nearest its mean colour, keeping each that lowers the difference the eye sees in it.
// More of the shortlist, or a second round, were found to look no better for the time they take.
void refine_cell(Refinement& work, const Candidates& candidates, const Shortlist& shortlist,
                 std::size_t cell)
{
    std::array<std::size_t, 4> trials{};
    std::size_t count = 0;
    for (std::size_t i = 0; i < shortlist.count && i < 3; ++i) {
        trials[count++] = shortlist.list[i];
    }
    const std::size_t nearest = nearest_mixture(work, candidates, cell);
    if (std::find(trials.begin(), trials.begin() + static_cast<std::ptrdiff_t>(count), nearest) ==
        trials.begin() + static_cast<std::ptrdiff_t>(count)) {
        trials[count++] = nearest;
    }
    CellState before{};
    std::int64_t own_error = undithered_error(work, cell, work.cells[cell]);
    std::int64_t seen_before = -1; // until a trial first needs it
    for (std::size_t i = 0; i < count; ++i) {
        const Candidate& candidate = candidates.list[trials[i]];
        // A candidate far from the cell undithered, against the cell's own, was seldom found
        // kept, and then for little: its trial, most of a refinement's time, is spared. Twice as
        // far for a shortlisted one; three times for the nearest mixture, whose colours are there
        // to mix rather than to match pixels.
        const std::int64_t reach = trials[i] == nearest ? 3 : 2;
        if (candidate.attribute == work.cells[cell].attribute ||
            undithered_error(work, cell, candidate) > reach * own_error) {
            continue;
        }
        if (seen_before < 0) {
            seen_before = seen_difference(work, cell);
        }
        keep_cell(work, cell, before, true);
        give_candidate(work, cell, candidate);
        const std::int64_t seen_after = seen_difference(work, cell);
        if (seen_after < seen_before) {
            own_error = undithered_error(work, cell, candidate);
            seen_before = seen_after;
        } else {
            keep_cell(work, cell, before, false);
        }
    }
}

// Sets out to values (a number a channel a pixel) spread: down, each line gathering the 7 lines
// around it, then across, each line from a copy of itself, a whole line of entries at a time.
// The same sums as spreading each pixel's value in turn, in a fraction of the time.
void spread_whole(const std::array<std::int16_t, 147456>& values, BlurredError& out)
{
    out.fill(0);
    for (std::size_t y = 0; y < 192; ++y) {
        std::int32_t* sums = out.data() + channels_at(0, y);
        for (std::size_t line = (y < 3 ? 0 : y - 3); line <= std::min<std::size_t>(y + 3, 191);
             ++line) {
            const std::int32_t weight = spread_along(static_cast<int>(line) - static_cast<int>(y));
            const std::int16_t* in = values.data() + channels_at(0, line);
            for (std::size_t i = 0; i < 768; ++i) {
                sums[i] += weight * in[i];
            }
        }
    }
    std::array<std::int32_t, 768> down{};
    for (std::size_t y = 0; y < 192; ++y) {
        std::int32_t* sums = out.data() + channels_at(0, y);
        std::copy(sums, sums + 768, down.begin());
        std::fill(sums, sums + 768, 0);
        for (std::size_t column = 0; column < 7; ++column) {
            const std::int32_t weight = spread_along(static_cast<int>(column) - 3);
            // Entries whose source, column - 3 pixels along, lies on the screen.
            const std::size_t first = column < 3 ? 3 * (3 - column) : 0;
            const std::size_t end = column > 3 ? 3 * (259 - column) : 768;
            const std::size_t offset = 3 * column;
            for (std::size_t i = first; i < end; ++i) {
                sums[i] += weight * down[i + offset - 9];
            }
        }
    }
}

// Gives every cell its first shortlisted candidate, its pixels by pattern_of.
void lay_patterns(const ScreenPicture& picture, const Candidates& candidates,
                  const Shortlists& shortlists, CellChoices& cells, Screen& screen)
{
    for (std::size_t cell = 0; cell < 768; ++cell) {
        const Candidate& candidate = candidates.list[shortlists[cell].list[0]];
        const std::array<std::uint8_t, 8> pattern = pattern_of(picture, cell, candidate);
        for (std::size_t row = 0; row < 8; ++row) {
            screen[display_offset(8 * (cell % 32), (8 * (cell / 32)) + row)] = pattern[row];
        }
        cells[cell] = candidate;
        screen[6144 + cell] = candidate.attribute;
    }
}

// Sets blurred to the screen's difference from the picture, spread; values is working storage.
void blur_error(const ScreenPicture& picture, const CellChoices& cells, const Screen& screen,
                std::array<std::int16_t, 147456>& values, BlurredError& blurred)
{
    for (std::size_t y = 0; y < 192; ++y) {
        for (std::size_t x = 0; x < 256; ++x) {
            const Candidate& cell = cell_of(cells, x, y);
            const Colour& shown = is_ink(screen, x, y) ? cell.ink : cell.paper;
            const std::size_t at = channels_at(x, y);
            for (std::size_t channel = 0; channel < 3; ++channel) {
                values[at + channel] = static_cast<std::int16_t>(linear[shown[channel]] -
                                                                 linear[picture[at + channel]]);
            }
        }
    }
    spread_whole(values, blurred);
}

// Fills seen from picture; values is working storage.
void see_picture(const ScreenPicture& picture, std::array<std::int16_t, 147456>& values,
                 SeenPicture& seen)
{
    for (std::size_t i = 0; i < 147456; ++i) {
        values[i] = static_cast<std::int16_t>(linear[picture[i]]);
    }
    spread_whole(values, seen.blurred);
    draw_lab_curve(seen.curve);
    for (std::size_t at = 0; at < 147456; at += 3) {
        const std::array<std::int64_t, 3> lab =
            seen_lab(seen.curve, {seen.blurred[at], seen.blurred[at + 1], seen.blurred[at + 2]});
        for (std::size_t part = 0; part < 3; ++part) {
            seen.lab[at + part] = static_cast<std::int32_t>(lab[part]);
        }
    }
}

} // namespace

void refine_screen(const ScreenPicture& picture, const Candidates& candidates,
                   const Shortlists& shortlists, CellChoices& cells, Screen& screen,
                   BlurredError& blurred)
{
    // About 1.5 MiB, within the stack the run keeps.
    std::array<std::int16_t, 147456> values;
    SeenPicture seen;
    see_picture(picture, values, seen);
    lay_patterns(picture, candidates, shortlists, cells, screen);
    blur_error(picture, cells, screen, values, blurred);

    CellWeights weights;
    weigh_cells(picture, weights);
    Unsettled unsettled;
    unsettled.fill(true);
    Refinement work = {picture, cells, screen, blurred, weights, seen, unsettled};
    // A few sweeps before the trials, which sweep each cell they change again.
    for (int sweep = 0; sweep < 3 && sweep_unsettled(work, false) < 0; ++sweep) {
    }
    for (std::size_t cell = 0; cell < 768; ++cell) {
        refine_cell(work, candidates, shortlists[cell], cell);
    }
    // Then every cell's pixels, turned and swapped, as its colours now stand. Swaps during the
    // sweeps before or in the trials were found to take more time than they gave; after 4 sweeps
    // little is left to change.
    unsettled.fill(true);
    for (int sweep = 0; sweep < 4 && sweep_unsettled(work, true) < 0; ++sweep) {
    }
}
