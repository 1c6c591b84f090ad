#pragma once

#include <cstddef>
#include <cstdint>

// A block's bits sent a pulse a symbol, as tapemill's turbo loader reads them: the bits of its
// bytes in turn, the most significant of each first, cut into the symbols 1, 01, 001 and 000,
// numbered 0 to 3 from the shortest pulse to the longest, so the commonest come shortest. The
// last symbol is filled out with 0s, and a symbol 0 follows, whose edge ends the last one.
// A stream of symbols holds four a byte, two bits each, the first in the top two.

// Codes the length bytes of block into stream (room for capacity bytes, at least
// 2 * length + 1) and returns how many symbols it holds.
std::size_t code_symbols(const std::uint8_t* block, std::size_t length, std::uint8_t* stream,
                         std::size_t capacity);

// Reads the bytes of a stream of symbols in turn.
struct SymbolReader {
    const std::uint8_t* stream;
    std::size_t symbols; // how many there are to read
    std::size_t next;    // the next to read
    unsigned queue;      // bits read but not yet taken, the last in the lowest bit
    unsigned queued;     // how many
};

// A reader of the first symbols symbols of stream.
SymbolReader read_symbols(const std::uint8_t* stream, std::size_t symbols);

// Takes the next byte into byte; false, with nothing taken, when the symbols run out first.
bool next_symbol_byte(SymbolReader& reader, std::uint8_t& byte);

// The symbol at index of stream.
inline unsigned symbol_at(const std::uint8_t* stream, std::size_t index)
{
    return (stream[index / 4] >> (6 - (2 * (index % 4)))) & 3;
}
