#pragma once

#include "screen/screen_types.h"
#include "tape/tape_prefix.h"

#include <array>
#include <cstdint>

// A whole tape of one screen, laid out as tapemill's: prefix (24 bytes), the 6912 bytes of the
// screen, display file and attributes as they are, then the data block's checksum. Its header
// block is bytes 2 to 20, its data block bytes 23 to 6936.
using ScreenTape = std::array<std::uint8_t, 6937>;

// Fills tape with prefix, screen and the checksum: the XOR of 0xFF and every screen byte.
void build_screen_tape(const TapePrefix& prefix, const Screen& screen, ScreenTape& tape);
