#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Games' tapes as their makers save them, written byte by byte for the tests: BASIC loaders,
// their headers and blocks, as TAP or TZX images.
using Bytes = std::vector<std::uint8_t>;

// The ROM's codes for the keywords the tests' loaders use.
namespace basic
{
constexpr std::uint8_t pi = 0xA7;
constexpr std::uint8_t screen = 0xAA;
constexpr std::uint8_t code = 0xAF;
constexpr std::uint8_t val = 0xB0;
constexpr std::uint8_t sgn = 0xBC;
constexpr std::uint8_t usr = 0xC0;
constexpr std::uint8_t not_ = 0xC3;
constexpr std::uint8_t ink = 0xD9;
constexpr std::uint8_t paper = 0xDA;
constexpr std::uint8_t border = 0xE7;
constexpr std::uint8_t rem = 0xEA;
constexpr std::uint8_t load = 0xEF;
constexpr std::uint8_t let = 0xF1;
constexpr std::uint8_t poke = 0xF4;
constexpr std::uint8_t print = 0xF5;
constexpr std::uint8_t randomize = 0xF9;
constexpr std::uint8_t cls = 0xFB;
constexpr std::uint8_t clear = 0xFD;
} // namespace basic

// A piece of a BASIC line: keywords as their codes, text as it is, a number as the ROM keeps
// one typed (its digits, 0x0E and its five-byte form), or VAL "digits".
struct Basic {
    Bytes bytes;
    Basic& operator<<(std::uint8_t keyword);
    Basic& operator<<(const char* text);
    Basic& number(std::uint32_t value);
    Basic& val(std::uint32_t value);
};

// A line of BASIC: its number, length and body, and the 0x0D that ends it.
Bytes basic_line(std::uint16_t number, const Basic& body);

// A TAP block (its two length bytes, flag, data and check) of a header of type (0 program,
// 3 code), named name, of length and its two parameters; and of a data block.
Bytes header_block(std::uint8_t type, const std::string& name, std::size_t length,
                   std::uint16_t first, std::uint16_t second);
Bytes data_block(const Bytes& data);

// The TAP image tap as a TZX image of standard speed blocks, as a tape's keeper writes one:
// after a text block, archive information and a hardware block that says what the game does on
// a 48K Spectrum (on_48k: 0 runs, 3 does not), the blocks in a group, a message among them, and
// a pause at the end.
Bytes tzx_of(const Bytes& tap, std::uint8_t on_48k = 0);
