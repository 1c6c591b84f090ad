#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// One block of a TAP image, without its two length bytes: a flag byte, data, a checksum.
using TapBlock = std::array<std::uint8_t, 65535>;

// Reads the next block of the TAP image tape into block and returns its length, or 0 at the end
// of the image. A block of no bytes or one cut short prints "Damaged tape file ...", and a
// failing read "Error reading ...", naming tape_name, and ends the process with status 1.
std::size_t read_tap_block(std::FILE* tape, const char* tape_name, TapBlock& block);
