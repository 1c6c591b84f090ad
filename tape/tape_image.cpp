#include "tape/tape_image.h"

#include <algorithm>

void append_block(TapeImage& tape, std::uint8_t flag, const std::uint8_t* data, std::size_t count)
{
    std::uint8_t* block = tape.bytes.data() + tape.length;
    const std::size_t length = count + 2;
    block[0] = static_cast<std::uint8_t>(length);
    block[1] = static_cast<std::uint8_t>(length >> 8);
    block[2] = flag;
    std::copy(data, data + count, block + 3);
    std::uint8_t checksum = flag;
    for (std::size_t i = 0; i < count; ++i) {
        checksum ^= data[i];
    }
    block[3 + count] = checksum;
    tape.length += 2 + length;
}

void append_header(TapeImage& tape, std::uint8_t type, const std::uint8_t* name,
                   std::uint16_t data_length, std::uint16_t first, std::uint16_t second)
{
    std::array<std::uint8_t, 17> header{};
    header[0] = type;
    std::copy(name, name + 10, header.begin() + 1);
    const std::uint16_t words[] = {data_length, first, second};
    for (std::size_t i = 0; i < 3; ++i) {
        header[11 + (2 * i)] = static_cast<std::uint8_t>(words[i]);
        header[12 + (2 * i)] = static_cast<std::uint8_t>(words[i] >> 8);
    }
    append_block(tape, 0x00, header.data(), 17);
}

void append_blocks(TapeImage& tape, const std::uint8_t* blocks, std::size_t count)
{
    std::copy(blocks, blocks + count, tape.bytes.begin() + static_cast<long>(tape.length));
    tape.length += count;
}
