#pragma once

#include "screen/palette.h"
#include "screen/screen_dither.h"
#include "screen/screen_refine.h"
#include "screen/screen_types.h"

#include <cstdint>

// How each cell's pixels are shared between its two colours.
enum class Dither : std::uint8_t {
    none,      // the nearest colour, each cell's attribute the exact optimum
    ordered,   // an 8 x 8 Bayer pattern
    diffusion, // Floyd-Steinberg error diffusion across cell borders
    refined,   // a search for the pixels and attributes that look closest (direct binary search)
};

struct ScreenSettings {
    Dither dither;
    Bright bright;
    bool mono;     // black INK on white PAPER, attribute 0x38 in every cell
    int threshold; // with mono: a grey below it (0 to 255) leans to black
    bool invert;   // with mono: black for white, white for black
};

// Makes screen of picture, fitted already, by settings; picture becomes what was converted (grey,
// or its colours made exact). A picture that already is a Spectrum screen gives exactly that
// screen whatever the dither, unless mono. blurred is working storage.
void convert_picture(ScreenPicture& picture, const ScreenSettings& settings, Screen& screen,
                     BlurredError& blurred);
