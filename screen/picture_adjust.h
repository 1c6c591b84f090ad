#pragma once

#include <cstddef>
#include <cstdint>

// What the artist sets before a picture is fitted and converted: the part of it to keep, and
// its tones. Integer arithmetic throughout, so every machine makes the same bytes; each setting
// at its neutral value changes nothing.

// The part of a picture to keep, in its own pixels; a width of 0 keeps the whole picture.
struct Crop {
    std::size_t x;
    std::size_t y;
    std::size_t width;
    std::size_t height;
};

// The tone controls, applied in this order to each pixel's red, green and blue:
struct Tones {
    int gamma;      // in hundredths, 20 to 500 (100 neutral): level^(100 / gamma), so above 100
                    // lifts the dark and middle tones
    int contrast;   // -100 to 100 (0 neutral): the slope about middle grey is
                    // (100 + contrast) / (100 - contrast), flat grey at -100, a threshold at 100
    int brightness; // -100 to 100 (0 neutral): adds brightness percent of full scale
    int saturation; // 0 to 200 (100 neutral): percent of each colour's distance from its grey
};

// Whether crop keeps at least one pixel and lies wholly inside a picture of width x height.
bool crop_fits(const Crop& crop, std::size_t width, std::size_t height);

// Moves the pixels that crop keeps to the start of rgba (width x height pixels of four bytes,
// the top line first), in place, and makes width and height crop's. crop must fit; one whose
// width is 0 changes nothing.
void crop_picture(std::uint8_t* rgba, std::size_t& width, std::size_t& height, const Crop& crop);

// Changes the red, green and blue of each of rgba's pixels (four bytes each, count of them) by
// tones; alpha stays as it is.
void adjust_tones(std::uint8_t* rgba, std::size_t count, const Tones& tones);
