#pragma once

#include "screen/screen_types.h"
#include "tape/tape_sound.h"

#include <array>
#include <cstddef>
#include <cstdint>

// What a Spectrum shows of a tape as it loads: the page draws its picture of the load from this.

// Where a tape image, TAP or TZX as tapemill writes them, holds its screen, and the screen.
struct TapeScreen {
    Screen screen;                      // as the load leaves it
    std::array<std::uint8_t, 11> named; // the first header's type and name, as the ROM prints them
    std::size_t named_at;               // the image's bytes heard once that header has loaded
    std::size_t start; // the screen's first byte in the image, or its packed stream's
    std::size_t end;   // past the last byte of the screen's block
    bool packed; // unpacked at once after its block, rather than loaded byte by byte into place
};

// Finds the screen of image (size bytes): the data block after the first header of a 6912-byte
// CODE block, at the ROM's speed; or else, in a TZX image, the turbo loader's first block (the
// only blocks at other timings), packed unless it holds 6912 bytes and its check. Returns false
// when there is none, or it does not unpack.
bool find_tape_screen(const std::uint8_t* image, std::size_t size, TapeScreen& found);

// The Spectrum's screen at one sample of the image's sound (44100 a second): what it plays, and
// what the screen shows.
struct TapeMoment {
    TapePiece piece;
    bool named;               // the first header has loaded: the ROM has printed its name
    std::size_t screen_bytes; // the screen's bytes in place, from its first
};

// The moment at sample of image, whose screen is found.
TapeMoment moment_in_tape(const std::uint8_t* image, std::size_t size, const TapeScreen& found,
                          std::uint64_t sample);
