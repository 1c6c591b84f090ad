#pragma once

#include "screen/screen_dither.h"
#include "screen/screen_types.h"

#include <array>
#include <cstdint>

// The difference between a screen and its picture in linear light, blurred as the eye blurs it
// at a normal distance: one number a channel a pixel.
using BlurredError = std::array<std::int32_t, 147456>;

// Fills the whole of screen (pixels and attributes) from picture, giving every cell one of
// candidates and recording the choices in cells, by direct binary search on pixels and on
// attributes. Each cell starts with its first shortlisted candidate (see Shortlist), its pixels
// by an ordered pattern in linear light. Pixels are turned between their cell's two colours,
// sweep after sweep, wherever that lowers the squared difference between screen and picture,
// both blurred by a Gaussian of one pixel in linear light, each cell weighing red, green and
// blue as CIELAB sees a change around the cell's colour. Then each cell tries the first
// shortlisted candidates and the one whose mixtures come nearest its mean colour, each with its
// pixels placed afresh and refined, and keeps one where the difference as the screens are
// judged, the distance in CIELAB between the two blurred, falls. Then the pixels again, each
// also swapped with its neighbour to the right or below where they differ and swapping lowers
// the difference, which moves a dither's texture without changing the cell's share of INK.
// blurred ends as the screen's difference from the picture in linear light (each level
// round(65535 x its linear light), then (that + 2) / 4, 0 to 16383), spread by a Gaussian of
// sqrt(2) pixels: to dx and dy of up to 3, by round(64 exp(-dx^2 / 4)) round(64 exp(-dy^2 / 4)).
// Integer arithmetic throughout: the same bytes on every machine.
void refine_screen(const ScreenPicture& picture, const Candidates& candidates,
                   const Shortlists& shortlists, CellChoices& cells, Screen& screen,
                   BlurredError& blurred);
