#include "screen/screen_dither.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>

namespace
{

// The 64 pixels of one cell, in the same order as its colours.
using CellInk = std::array<bool, 64>;

const std::uint8_t* pixel_at(const ScreenPicture& picture, std::size_t x, std::size_t y)
{
    return picture.data() + (3 * ((256 * y) + x));
}

// Pixel i (0 to 63, line by line) of cell.
const std::uint8_t* cell_pixel(const ScreenPicture& picture, std::size_t cell, std::size_t i)
{
    return pixel_at(picture, (8 * (cell % 32)) + (i % 8), (8 * (cell / 32)) + (i / 8));
}

std::int64_t squared_distance(const std::uint8_t* pixel, const Colour& colour)
{
    std::int64_t sum = 0;
    for (std::size_t channel = 0; channel < 3; ++channel) {
        const std::int64_t d = pixel[channel] - colour[channel];
        sum += d * d;
    }
    return sum;
}

// Stores cell (0 to 767) with its candidate and which of its pixels are INK.
void store_cell(std::size_t cell, const Candidate& candidate, const CellInk& ink, Screen& screen,
                CellChoices& cells)
{
    const std::size_t left = 8 * (cell % 32);
    const std::size_t top = 8 * (cell / 32);
    for (std::size_t line = 0; line < 8; ++line) {
        std::uint8_t byte = 0;
        for (std::size_t column = 0; column < 8; ++column) {
            if (ink[(8 * line) + column]) {
                byte |= display_bit(column);
            }
        }
        screen[display_offset(left, top + line)] = byte;
    }
    screen[6144 + cell] = candidate.attribute;
    cells[cell] = candidate;
}

// The squared distance in sRGB of each pixel of a cell to each of the candidates' colours,
// by the colour's place, then the pixel's.
using CellDistances = std::array<std::array<std::int32_t, 64>, 16>;

void measure_cell(const ScreenPicture& picture, std::size_t cell, const Candidates& candidates,
                  CellDistances& distances)
{
    for (std::size_t place = 0; place < candidates.colour_count; ++place) {
        for (std::size_t i = 0; i < 64; ++i) {
            distances[place][i] = static_cast<std::int32_t>(
                squared_distance(cell_pixel(picture, cell, i), candidates.colours[place]));
        }
    }
}

// The total error of a cell whose every pixel takes the nearer of candidate's two colours, with
// those choices in ink.
std::int64_t nearest_in_cell(const CellDistances& distances, const Candidate& candidate,
                             CellInk& ink)
{
    const auto& to_ink = distances[candidate.ink_place];
    const auto& to_paper = distances[candidate.paper_place];
    std::int64_t error = 0;
    for (std::size_t i = 0; i < 64; ++i) {
        ink[i] = to_ink[i] < to_paper[i];
        error += ink[i] ? to_ink[i] : to_paper[i];
    }
    return error;
}

std::int64_t dot(const std::array<std::int64_t, 3>& a, const std::array<std::int64_t, 3>& b)
{
    return (a[0] * b[0]) + (a[1] * b[1]) + (a[2] * b[2]);
}

std::array<std::int64_t, 3> difference(const std::uint8_t* to, const Colour& from)
{
    return {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
}

// How far the pixels of a cell lie from the line between candidate's two colours a and b: the
// sum of their squared distances to the nearest mixture. For a pixel p, with L = |b - a|^2,
// 2 (p - a).(b - a) = |p - a|^2 + L - |p - b|^2, so the distances to the two colours say all.
// Should the sum reach bound, it stops there and returns bound: every term adds.
std::int64_t distance_to_mixtures(const CellDistances& distances, const Candidate& candidate,
                                  std::int64_t bound)
{
    const std::int64_t length = squared_distance(candidate.paper.data(), candidate.ink);
    const auto& to_ink = distances[candidate.ink_place];
    const auto& to_paper = distances[candidate.paper_place];
    if (length == 0) {
        return std::accumulate(to_ink.begin(), to_ink.end(), std::int64_t{0});
    }
    // Summed as multiples of 4 length, which is divided out once at the end.
    const std::int64_t scaled_bound =
        bound < INT64_MAX / (4 * length) ? bound * 4 * length : INT64_MAX;
    // With c the nearest mixture's place, twice_along held to 0 to 2 length, a pixel's term is
    // 4 a length - c (2 twice_along - c): 4 a length at the ink's end, 4 b length at the
    // paper's, 4 a length - twice_along^2 between. With no branch a pixel, and the bound looked
    // at once a line, the shortlist takes a tenth less time; every term adds, so the sum stops
    // at bound all the same.
    const std::int64_t twice_length = 2 * length;
    const std::int64_t four_length = 4 * length;
    std::int64_t error = 0;
    for (std::size_t line = 0; line < 64 && error < scaled_bound; line += 8) {
        for (std::size_t i = line; i < line + 8; ++i) {
            const std::int64_t a = to_ink[i];
            const std::int64_t twice_along = a + length - to_paper[i];
            const std::int64_t c = std::clamp<std::int64_t>(twice_along, 0, twice_length);
            error += (four_length * a) - (c * ((2 * twice_along) - c));
        }
    }
    return error < scaled_bound ? error / four_length : bound;
}

// A pixel with its carried error, in sixteenths of a level, in one cell's trial of a candidate:
// the cell's 8 lines and the line below, one column either side.
using ErrorWindow = std::array<std::array<std::array<std::int32_t, 3>, 10>, 9>;

// The error carried along one row of cells: its 8 lines and the first line of the next row,
// with a column either side of the screen.
using ErrorRows = std::array<std::array<std::array<std::int32_t, 3>, 258>, 9>;

// Diffuses candidate over cell, starting from the error carried into window, and returns the
// cell's total squared error; ink gets each pixel's choice. The window's column 0 is the column
// left of the cell, whose lines above the last are made already. Stops after the line whose
// error reaches bound, when the cell is no better than the best already tried.
std::int64_t diffuse_cell(const ScreenPicture& picture, std::size_t cell,
                          const Candidate& candidate, std::int64_t bound, ErrorWindow& window,
                          CellInk& ink)
{
    const std::size_t left = 8 * (cell % 32);
    const std::size_t top = 8 * (cell / 32);
    std::int64_t total = 0;
    for (std::size_t line = 0; line < 8; ++line) {
        for (std::size_t column = 0; column < 8; ++column) {
            const std::uint8_t* pixel = pixel_at(picture, left + column, top + line);
            std::array<std::int32_t, 3> wanted{};
            for (std::size_t channel = 0; channel < 3; ++channel) {
                const std::int32_t level =
                    (16 * pixel[channel]) + window[line][column + 1][channel];
                wanted[channel] = std::clamp(level, 0, 4080);
            }
            std::int64_t to_ink = 0;
            std::int64_t to_paper = 0;
            for (std::size_t channel = 0; channel < 3; ++channel) {
                const std::int64_t i = wanted[channel] - (16 * candidate.ink[channel]);
                const std::int64_t p = wanted[channel] - (16 * candidate.paper[channel]);
                to_ink += i * i;
                to_paper += p * p;
            }
            const bool is_ink = to_ink < to_paper;
            ink[(8 * line) + column] = is_ink;
            total += is_ink ? to_ink : to_paper;
            const Colour& chosen = is_ink ? candidate.ink : candidate.paper;
            // Below-left of a cell's first column lies in the cell before, made already but
            // for its last line, and off the screen at its left edge.
            const bool below_left_open = column > 0 || (line == 7 && left > 0);
            const bool right_open = left + column < 255;
            for (std::size_t channel = 0; channel < 3; ++channel) {
                const std::int32_t error = wanted[channel] - (16 * chosen[channel]);
                const std::int32_t right = error * 7 / 16;
                const std::int32_t below_left = error * 3 / 16;
                const std::int32_t below_right = error / 16;
                const std::int32_t below = error - right - below_left - below_right;
                if (right_open) {
                    window[line][column + 2][channel] += right;
                    window[line + 1][column + 2][channel] += below_right;
                }
                if (below_left_open) {
                    window[line + 1][column][channel] += below_left;
                    window[line + 1][column + 1][channel] += below;
                } else {
                    window[line + 1][column + 1][channel] += below + below_left;
                }
            }
        }
        if (total >= bound) {
            break;
        }
    }
    return total;
}

void copy_window(const ErrorRows& rows, std::size_t left, ErrorWindow& window)
{
    for (std::size_t line = 0; line < 9; ++line) {
        for (std::size_t column = 0; column < 10; ++column) {
            window[line][column] = rows[line][left + column];
        }
    }
}

void store_window(const ErrorWindow& window, std::size_t left, ErrorRows& rows)
{
    for (std::size_t line = 0; line < 9; ++line) {
        for (std::size_t column = 0; column < 10; ++column) {
            rows[line][left + column] = window[line][column];
        }
    }
}

// The level of a lit channel, as 1 for one without BRIGHT and 2 with it; 0 for an unlit one
// and -1 for a value no Spectrum colour has.
int channel_level(std::uint8_t value)
{
    switch (value) {
    case 0x00:
        return 0;
    case 0xC0:
    case 0xCD:
    case 0xD7:
    case 0xD8:
        return 1;
    case 0xFF:
        return 2;
    default:
        return -1;
    }
}

// The Spectrum colour index of pixel and its BRIGHT (0 none, 1 without, 2 with; 0 for black),
// or false when it is no Spectrum colour.
bool spectrum_pixel(const std::uint8_t* pixel, int& index, int& level)
{
    index = 0;
    level = 0;
    const std::array<int, 3> bits = {2, 4, 1};
    for (std::size_t channel = 0; channel < 3; ++channel) {
        const int channel_at = channel_level(pixel[channel]);
        if (channel_at < 0 || (channel_at > 0 && level > 0 && channel_at != level)) {
            return false;
        }
        if (channel_at > 0) {
            level = channel_at;
            index |= bits[channel];
        }
    }
    return true;
}

// True when every pixel of cell is a Spectrum colour, with at most two colours at one BRIGHT
// level that bright allows.
bool cell_is_spectrum(const ScreenPicture& picture, std::size_t cell, Bright bright)
{
    int first = -1;
    int second = -1;
    int cell_level = 0;
    for (std::size_t i = 0; i < 64; ++i) {
        int index = 0;
        int level = 0;
        const std::uint8_t* pixel = cell_pixel(picture, cell, i);
        if (!spectrum_pixel(pixel, index, level) ||
            (level > 0 && cell_level > 0 && level != cell_level)) {
            return false;
        }
        if (level > 0) {
            cell_level = level;
        }
        if (first < 0 || first == index) {
            first = index;
        } else if (second < 0 || second == index) {
            second = index;
        } else {
            return false;
        }
    }
    return (bright != Bright::off || cell_level != 2) && (bright != Bright::on || cell_level != 1);
}

} // namespace

void choose_nearest(const ScreenPicture& picture, const Candidates& candidates, Screen& screen,
                    CellChoices& cells)
{
    for (std::size_t cell = 0; cell < 768; ++cell) {
        CellInk ink{};
        CellInk best_ink{};
        std::size_t best = 0;
        std::int64_t best_error = -1;
        CellDistances distances{};
        measure_cell(picture, cell, candidates, distances);
        for (std::size_t c = 0; c < candidates.count; ++c) {
            const std::int64_t error = nearest_in_cell(distances, candidates.list[c], ink);
            if (best_error < 0 || error < best_error) {
                best = c;
                best_error = error;
                best_ink = ink;
            }
        }
        store_cell(cell, candidates.list[best], best_ink, screen, cells);
    }
}

void dither_ordered(const ScreenPicture& picture, const Candidates& candidates, Screen& screen,
                    CellChoices& cells)
{
    for (std::size_t cell = 0; cell < 768; ++cell) {
        std::size_t best = 0;
        std::int64_t best_error = -1;
        CellDistances distances{};
        measure_cell(picture, cell, candidates, distances);
        for (std::size_t c = 0; c < candidates.count; ++c) {
            const std::int64_t bound = best_error < 0 ? INT64_MAX : best_error;
            const std::int64_t error = distance_to_mixtures(distances, candidates.list[c], bound);
            if (best_error < 0 || error < best_error) {
                best = c;
                best_error = error;
            }
        }
        const Candidate& chosen = candidates.list[best];
        const std::array<std::int64_t, 3> line = difference(chosen.paper.data(), chosen.ink);
        const std::int64_t length = dot(line, line);
        CellInk ink{};
        for (std::size_t i = 0; i < 64; ++i) {
            const std::uint8_t* pixel = cell_pixel(picture, cell, i);
            const std::int64_t along = dot(difference(pixel, chosen.ink), line);
            // PAPER where the pixel lies further towards it than the pattern's threshold there,
            // (bayer_order + 1/2) / 64 of the way.
            ink[i] = length > 0 && 128 * along <= (2 * bayer_order[i] + 1) * length;
        }
        store_cell(cell, chosen, ink, screen, cells);
    }
}

void dither_diffusion(const ScreenPicture& picture, const Candidates& candidates,
                      const Shortlists& shortlists, Screen& screen, CellChoices& cells)
{
    ErrorRows rows{};
    for (std::size_t cell_row = 0; cell_row < 24; ++cell_row) {
        // The line below the last row of cells becomes this row's first; the rest start clear.
        rows[0] = rows[8];
        for (std::size_t line = 1; line < 9; ++line) {
            rows[line] = {};
        }
        for (std::size_t cell_column = 0; cell_column < 32; ++cell_column) {
            const std::size_t cell = (32 * cell_row) + cell_column;
            const std::size_t left = 8 * cell_column;
            const Shortlist& shortlist = shortlists[cell];
            std::size_t best = shortlist.list[0];
            std::int64_t best_error = -1;
            ErrorWindow best_window{};
            CellInk best_ink{};
            for (std::size_t i = 0; i < shortlist.count; ++i) {
                ErrorWindow window{};
                CellInk ink{};
                copy_window(rows, left, window);
                const std::int64_t bound = best_error < 0 ? INT64_MAX : best_error;
                const std::int64_t error = diffuse_cell(
                    picture, cell, candidates.list[shortlist.list[i]], bound, window, ink);
                if (best_error < 0 || error < best_error) {
                    best = shortlist.list[i];
                    best_error = error;
                    best_window = window;
                    best_ink = ink;
                }
            }
            store_window(best_window, left, rows);
            store_cell(cell, candidates.list[best], best_ink, screen, cells);
        }
    }
}

void shortlist_candidates(const ScreenPicture& picture, const Candidates& candidates,
                          Shortlists& shortlists)
{
    for (std::size_t cell = 0; cell < 768; ++cell) {
        Shortlist& shortlist = shortlists[cell];
        std::array<std::int64_t, 4> errors{};
        shortlist.count = 0;
        CellDistances distances{};
        measure_cell(picture, cell, candidates, distances);
        // Neighbouring cells are alike: the previous cell's shortlist, weighed first, soon
        // bounds the rest, whose weighing then mostly stops early. The list is kept in order of
        // error, then of place, so it comes out the same whatever the order of weighing.
        std::array<bool, 71> weighed{};
        const Shortlist* previous = cell > 0 ? &shortlists[cell - 1] : nullptr;
        const std::size_t first = previous != nullptr ? previous->count : 0;
        for (std::size_t step = 0; step < first + candidates.count; ++step) {
            const std::size_t c = step < first ? previous->list[step] : step - first;
            if (weighed[c]) {
                continue;
            }
            weighed[c] = true;
            const std::int64_t bound = shortlist.count < 4 ? INT64_MAX : errors[3] + 1;
            const std::int64_t error = distance_to_mixtures(distances, candidates.list[c], bound);
            if (error >= bound) {
                continue;
            }
            // Insertion into the list kept in order, the last place falling off when it is full.
            std::size_t place = shortlist.count;
            while (place > 0 && (errors[place - 1] > error ||
                                 (errors[place - 1] == error && shortlist.list[place - 1] > c))) {
                if (place < 4) {
                    errors[place] = errors[place - 1];
                    shortlist.list[place] = shortlist.list[place - 1];
                }
                --place;
            }
            if (place < 4) {
                errors[place] = error;
                shortlist.list[place] = static_cast<std::uint8_t>(c);
                shortlist.count = shortlist.count < 4 ? shortlist.count + 1 : 4;
            }
        }
    }
}

bool snap_to_screen(ScreenPicture& picture, Bright bright)
{
    for (std::size_t cell = 0; cell < 768; ++cell) {
        if (!cell_is_spectrum(picture, cell, bright)) {
            return false;
        }
    }
    for (std::size_t channel = 0; channel < picture.size(); ++channel) {
        if (picture[channel] != 0 && picture[channel] != 0xFF) {
            picture[channel] = 0xD7;
        }
    }
    return true;
}

void make_mono(ScreenPicture& picture, int threshold, bool invert)
{
    for (std::size_t pixel = 0; pixel < picture.size(); pixel += 3) {
        int grey = ((299 * picture[pixel]) + (587 * picture[pixel + 1]) +
                    (114 * picture[pixel + 2]) + 500) /
                   1000;
        if (invert) {
            grey = 255 - grey;
        }
        // Black and white are equally near 127.5, so moving the grey by 128 - threshold puts
        // every grey below threshold nearer black.
        grey += 128 - threshold;
        const auto level = static_cast<std::uint8_t>(std::clamp(grey, 0, 255));
        picture[pixel] = picture[pixel + 1] = picture[pixel + 2] = level;
    }
}
