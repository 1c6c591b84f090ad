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

std::size_t tzx_head_length(std::uint8_t id)
{
    switch (id) {
    case 0x10:
        return 4;
    case 0x11:
        return 18;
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
    used_all_bits = head[12] == 8;
    return {
        static_cast<std::uint16_t>(le(head, 2)),     static_cast<std::uint16_t>(le(head + 10, 2)),
        static_cast<std::uint16_t>(le(head + 2, 2)), static_cast<std::uint16_t>(le(head + 4, 2)),
        static_cast<std::uint16_t>(le(head + 6, 2)), static_cast<std::uint16_t>(le(head + 8, 2)),
        static_cast<std::uint16_t>(le(head + 13, 2))};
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
