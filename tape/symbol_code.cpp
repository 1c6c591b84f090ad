#include "tape/symbol_code.h"

#include <cstring>

namespace
{

void put_symbol(std::uint8_t* stream, std::size_t index, unsigned symbol)
{
    stream[index / 4] |= static_cast<std::uint8_t>(symbol << (6 - (2 * (index % 4))));
}

} // namespace

std::size_t code_symbols(const std::uint8_t* block, std::size_t length, std::uint8_t* stream,
                         std::size_t capacity)
{
    std::memset(stream, 0, capacity);
    std::size_t symbols = 0;
    unsigned zeros = 0; // the 0s of the symbol under way
    for (std::size_t bit = 0; bit < 8 * length; ++bit) {
        if ((block[bit / 8] >> (7 - (bit % 8)) & 1) != 0) {
            put_symbol(stream, symbols++, zeros); // 1, 01 or 001
            zeros = 0;
        } else if (++zeros == 3) {
            put_symbol(stream, symbols++, 3); // 000
            zeros = 0;
        }
    }
    if (zeros != 0) {
        put_symbol(stream, symbols++, zeros); // 0 as 01, 00 as 001: the 1 goes unread
    }
    return symbols + 1; // and the closing symbol 0, already 0
}

SymbolReader read_symbols(const std::uint8_t* stream, std::size_t symbols)
{
    return {stream, symbols, 0, 0, 0};
}

bool next_symbol_byte(SymbolReader& reader, std::uint8_t& byte)
{
    while (reader.queued < 8) {
        if (reader.next == reader.symbols) {
            return false;
        }
        const unsigned symbol = symbol_at(reader.stream, reader.next++);
        const unsigned bits = symbol == 3 ? 3 : symbol + 1; // 000, or 0s then a 1
        reader.queue = reader.queue << bits | (symbol == 3 ? 0U : 1U);
        reader.queued += bits;
    }
    reader.queued -= 8;
    byte = static_cast<std::uint8_t>(reader.queue >> reader.queued);
    reader.queue &= (1U << reader.queued) - 1;
    return true;
}
