#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// A TAP image in memory: its blocks one after another, each a 16-bit little-endian length, the
// flag byte, the data and the checksum (the XOR of the flag and the data). Room for a BASIC
// loader, a screen and 48 KiB of code, with their headers.
struct TapeImage {
    std::array<std::uint8_t, 65536> bytes;
    std::size_t length;
};

// Adds the block of flag and count bytes of data, with its length and checksum.
void append_block(TapeImage& tape, std::uint8_t flag, const std::uint8_t* data, std::size_t count);

// Adds a standard 17-byte header block: type (0 a BASIC program, 3 bytes), the 10-byte name,
// the length of the data block's data, and the two parameters.
void append_header(TapeImage& tape, std::uint8_t type, const std::uint8_t* name,
                   std::uint16_t data_length, std::uint16_t first, std::uint16_t second);

// Adds count bytes of whole blocks, as they stand.
void append_blocks(TapeImage& tape, const std::uint8_t* blocks, std::size_t count);
