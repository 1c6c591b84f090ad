#include "tape/tzx_image.h"

#include <cstring>

namespace
{

void add_byte(TzxImage& tzx, std::uint8_t byte)
{
    tzx.bytes[tzx.length++] = byte;
}

void add_le(TzxImage& tzx, std::uint32_t value, int count)
{
    for (int byte = 0; byte < count; ++byte) {
        add_byte(tzx, static_cast<std::uint8_t>(value >> (8 * byte)));
    }
}

std::uint32_t le(const std::uint8_t* bytes, int count)
{
    std::uint32_t value = 0;
    for (int byte = count - 1; byte >= 0; --byte) {
        value = value << 8 | bytes[byte];
    }
    return value;
}

void add_bytes(TzxImage& tzx, const std::uint8_t* bytes, std::size_t count)
{
    std::memcpy(tzx.bytes.data() + tzx.length, bytes, count);
    tzx.length += count;
}

// The timings of a generalized data block of the shape that add_symbol_block writes; shaped
// says whether it has that shape.
BlockTimings symbol_timings(const std::uint8_t* head, bool& shaped)
{
    const auto word = [head](std::size_t at) {
        return static_cast<std::uint16_t>(le(head + at, 2));
    };
    const std::uint32_t symbols = le(head + 12, 4);
    shaped = le(head + 6, 4) == 3 && head[10] == 1 && head[11] == 3 && head[16] == 1 &&
             head[17] == 4 && head[27] == 0 && head[30] == 1 && word(31) == 1 && head[33] == 2 &&
             word(34) == 1 && le(head, 4) == 44 + ((std::uint64_t{symbols} + 3) / 4) &&
             symbols != 0;
    for (const std::size_t flag : {18, 21, 24, 36, 39, 42, 45}) {
        shaped = shaped && head[flag] == 0;
    }
    return {word(19),
            word(28),
            word(22),
            word(25),
            0,
            0,
            word(4),
            {word(37), word(40), word(43), word(46)},
            shaped ? symbols : 0};
}

} // namespace

void start_tzx(TzxImage& tzx, const std::uint8_t* name)
{
    tzx.length = 0;
    add_bytes(tzx, reinterpret_cast<const std::uint8_t*>("ZXTape!\x1A"), 8);
    add_byte(tzx, 1);
    add_byte(tzx, 20);
    std::size_t length = 10;
    while (length > 0 && name[length - 1] == ' ') {
        --length;
    }
    add_byte(tzx, 0x30);
    add_byte(tzx, static_cast<std::uint8_t>(length));
    add_bytes(tzx, name, length);
}

void add_standard_block(TzxImage& tzx, const std::uint8_t* block, std::size_t length,
                        std::uint16_t pause_ms)
{
    add_byte(tzx, 0x10);
    add_le(tzx, pause_ms, 2);
    add_le(tzx, static_cast<std::uint32_t>(length), 2);
    add_bytes(tzx, block, length);
}

void add_stop_block(TzxImage& tzx)
{
    add_byte(tzx, 0x20);
    add_le(tzx, 0, 2);
}

bool add_tzx_blocks(TzxImage& tzx, const std::uint8_t* blocks, std::size_t length)
{
    if (length > tzx.bytes.size() - tzx.length) {
        return false;
    }
    add_bytes(tzx, blocks, length);
    return true;
}

void add_turbo_block(TzxImage& tzx, const BlockTimings& timings, const std::uint8_t* block,
                     std::size_t length)
{
    add_byte(tzx, 0x11);
    for (const std::uint16_t pulse : {timings.pilot, timings.sync1, timings.sync2, timings.zero,
                                      timings.one, timings.pilot_pulses}) {
        add_le(tzx, pulse, 2);
    }
    add_byte(tzx, 8); // every bit of the last byte
    add_le(tzx, timings.pause_ms, 2);
    add_le(tzx, static_cast<std::uint32_t>(length), 3);
    add_bytes(tzx, block, length);
}

void add_symbol_block(TzxImage& tzx, const BlockTimings& timings, const std::uint8_t* stream)
{
    const std::size_t stream_bytes = (timings.symbols + 3) / 4;
    add_byte(tzx, 0x19);
    add_le(tzx, static_cast<std::uint32_t>(44 + stream_bytes), 4);
    add_le(tzx, timings.pause_ms, 2);
    add_le(tzx, 3, 4); // the pilot tone and the sync pulses: three runs of symbols
    add_byte(tzx, 1);  // of a pulse each
    add_byte(tzx, 3);  // of three kinds
    add_le(tzx, timings.symbols, 4);
    add_byte(tzx, 1); // a pulse a data symbol
    add_byte(tzx, 4); // of four kinds
    for (const std::uint16_t pulse : {timings.pilot, timings.sync1, timings.sync2}) {
        add_byte(tzx, 0); // each pulse begins with an edge
        add_le(tzx, pulse, 2);
    }
    for (const std::uint16_t kind : {0, 1, 2}) {
        add_byte(tzx, static_cast<std::uint8_t>(kind));
        add_le(tzx, kind == 0 ? timings.pilot_pulses : 1, 2);
    }
    for (const std::uint16_t pulse : timings.symbol) {
        add_byte(tzx, 0);
        add_le(tzx, pulse, 2);
    }
    add_bytes(tzx, stream, stream_bytes);
}

std::size_t tzx_head_length(std::uint8_t id)
{
    switch (id) {
    case 0x10:
        return 4;
    case 0x11:
        return 18;
    case 0x19:
        return 48;
    case 0x30:
        return 1;
    case 0x32:
        return 2;
    default:
        return 0;
    }
}

TzxBlock read_tzx_head(std::uint8_t id, const std::uint8_t* head)
{
    switch (id) {
    case 0x10:
        return {le(head + 2, 2), true};
    case 0x11:
        return {le(head + 15, 3), true};
    case 0x19:
        return {le(head, 4) < 44 ? 0 : le(head, 4) - 44, true};
    case 0x30:
        return {head[0], false};
    default:
        return {le(head, 2), false};
    }
}

BlockTimings data_timings(std::uint8_t id, const std::uint8_t* head, std::uint8_t first,
                          bool& used_all_bits)
{
    used_all_bits = true;
    if (id == 0x10) {
        BlockTimings timings = rom_timings(first);
        timings.pause_ms = static_cast<std::uint16_t>(le(head, 2));
        return timings;
    }
    if (id == 0x19) {
        return symbol_timings(head, used_all_bits);
    }
    used_all_bits = head[12] == 8;
    return {static_cast<std::uint16_t>(le(head, 2)),
            static_cast<std::uint16_t>(le(head + 10, 2)),
            static_cast<std::uint16_t>(le(head + 2, 2)),
            static_cast<std::uint16_t>(le(head + 4, 2)),
            static_cast<std::uint16_t>(le(head + 6, 2)),
            static_cast<std::uint16_t>(le(head + 8, 2)),
            static_cast<std::uint16_t>(le(head + 13, 2)),
            {0, 0, 0, 0},
            0};
}

bool is_tzx_signature(const std::uint8_t* bytes)
{
    return std::memcmp(bytes, "ZXTape!\x1A", 8) == 0 && bytes[8] == 1;
}

std::size_t next_tzx_sound(const std::uint8_t* image, std::size_t size, std::size_t& at,
                           const std::uint8_t*& bytes, BlockTimings& timings)
{
    at = at < 10 ? 10 : at;
    while (at < size) {
        const std::uint8_t id = image[at];
        const std::size_t head_length = tzx_head_length(id);
        if (head_length == 0 || size - at - 1 < head_length) {
            return 0;
        }
        const std::uint8_t* head = image + at + 1;
        const TzxBlock block = read_tzx_head(id, head);
        if (size - at - 1 - head_length < block.following) {
            return 0;
        }
        at += 1 + head_length + block.following;
        if (block.data && block.following > 0) {
            bytes = head + head_length;
            bool whole_bytes = true;
            timings = data_timings(id, head, bytes[0], whole_bytes);
            return block.following;
        }
    }
    return 0;
}

bool tzx_refuses_48k(const std::uint8_t* head)
{
    for (std::size_t entry = 0; entry < head[0]; ++entry) {
        const std::uint8_t* at = head + 1 + (3 * entry);
        if (at[0] == 0 && at[1] == 1 && at[2] == 3) {
            return true;
        }
    }
    return false;
}
