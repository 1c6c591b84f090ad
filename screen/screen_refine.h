#pragma once

#include "screen/screen_dither.h"
#include "screen/screen_types.h"

#include <array>
#include <cstdint>

// The difference between a screen and its picture in linear light, blurred as the eye blurs it
// at a normal distance: one number a channel a pixel.
using BlurredError = std::array<std::int32_t, 147456>;

// Direct binary search, on pixels and on attributes: lowers the squared difference between
// screen and picture, both blurred by a Gaussian of one pixel in linear light, each cell
// weighing red, green and blue as CIELAB sees a change around the cell's colour. Pixels are
// turned between their cell's two colours (those of cells, which screen was made with), sweep
// after sweep, wherever that lowers it; then each cell tries the shortlisted candidates (see
// Shortlist) that come near it, each with its pixels placed afresh and refined, and keeps one
// that lowers it while the difference as the screens are judged (each pixel's blurred error,
// its length in CIELAB) falls around the cell too; then the pixels again. cells follows every
// change. blurred is the working storage. Integer arithmetic throughout: the same bytes on every
// machine.
void refine_screen(const ScreenPicture& picture, const Candidates& candidates,
                   const Shortlists& shortlists, CellChoices& cells, Screen& screen,
                   BlurredError& blurred);
