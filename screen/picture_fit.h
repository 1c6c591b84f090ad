#pragma once

#include "screen/screen_types.h"

#include <cstddef>
#include <cstdint>

// How a picture of another size or shape fills the screen: stretched to it, fitted whole inside
// it on white paper, or cropped at its middle to cover it.
enum class Fit : std::uint8_t { stretch, contain, cover };

// Fills picture from rgba (width x height pixels of four bytes, red, green, blue and alpha, the
// top line first; width and height 1 or more): each pixel over white paper as its alpha says,
// then each screen pixel the average of the area of the picture it covers, weighed by how much
// of each pixel falls in it, so that a line thinner than a screen pixel still shows. Integer
// arithmetic throughout: the same bytes on every machine. A picture of 256 x 192 comes through
// unchanged, but for its transparency.
void fit_picture(const std::uint8_t* rgba, std::size_t width, std::size_t height, Fit fit,
                 ScreenPicture& picture);
