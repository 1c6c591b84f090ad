#pragma once

#include "screen/screen_types.h"

#include <array>
#include <cstddef>
#include <cstdint>

// The Spectrum's colours: index 0 to 7 (bit 0 blue, bit 1 red, bit 2 green), at 0xD7 for each
// lit channel, or 0xFF with BRIGHT. Black is black either way, so there are 15.
using Colour = std::array<std::uint8_t, 3>;

Colour spectrum_colour(int index, bool bright);

// Which BRIGHT levels a conversion may use: either in each cell, or one of them in every cell.
enum class Bright : std::uint8_t { either, off, on };

// One attribute a cell may take, with the colours it shows and their places in its list's
// colours.
struct Candidate {
    std::uint8_t attribute; // FLASH 0, BRIGHT, PAPER in bits 5 to 3, INK in bits 2 to 0
    Colour ink;
    Colour paper;
    std::uint8_t ink_place;
    std::uint8_t paper_place;
};

// The attributes a cell may take: 71 with BRIGHT either (36 pairs of colours at each level,
// bright black being black), 36 at one level, INK the lower colour index of the two; and the
// colours they show, at most 16.
struct Candidates {
    std::array<Candidate, 71> list;
    std::size_t count;
    std::array<Colour, 16> colours;
    std::size_t colour_count;
};

void list_colour_candidates(Bright bright, Candidates& candidates);

// Black INK on white PAPER, attribute 0x38, for a picture already made grey: paper counts as
// full white, the white of the picture.
void list_mono_candidate(Candidates& candidates);

// The byte and bit of screen memory that hold pixel x, y (0 to 255, 0 to 191).
inline std::size_t display_offset(std::size_t x, std::size_t y)
{
    return (2048 * (y >> 6)) + (256 * (y & 7)) + (32 * ((y >> 3) & 7)) + (x >> 3);
}

inline std::uint8_t display_bit(std::size_t x)
{
    return static_cast<std::uint8_t>(0x80 >> (x & 7));
}

// The attribute byte of the cell that holds pixel x, y.
inline std::size_t attribute_offset(std::size_t x, std::size_t y)
{
    return 6144 + (32 * (y >> 3)) + (x >> 3);
}

// Fills picture with what a Spectrum shows of screen (FLASH shown at rest).
void render_screen(const Screen& screen, ScreenPicture& picture);
