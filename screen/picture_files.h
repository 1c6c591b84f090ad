#pragma once

#include "screen/screen_types.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// A decoded picture: width x height pixels of four bytes (red, green, blue, alpha), the top line
// first, in memory the decoder took, which release_picture gives back.
struct DecodedPicture {
    std::uint8_t* rgba;
    std::size_t width;
    std::size_t height;
};

// Why a picture could not be decoded.
enum class PictureProblem : std::uint8_t {
    none,
    unknown_format,  // no PNG, JPEG, GIF, BMP, TGA or PNM picture
    too_large,       // over 16384 pixels a side or 50,000,000 in all
    damaged,         // a format's signature or header, but no picture that can be read
    sixteen_bit_pnm, // a PNM of 16 bits a channel, which stb_image 2.27 misreads
};

// Decodes the picture that input holds (PNG, JPEG, GIF's first frame, BMP, TGA or PNM), having
// read its size from the header first, so that a file claiming an outsize picture is turned
// away before any memory is taken for it. The same bytes on every machine: no SIMD paths.
PictureProblem decode_picture(std::FILE* input, DecodedPicture& picture);

void release_picture(DecodedPicture& picture);

// Writes picture to output as a PNG file of 256 x 192 pixels; false when a write falls short.
bool write_png(std::FILE* output, const ScreenPicture& picture);
