#include "tape/lz_pack.h"

#include <cstdint>

namespace
{

constexpr std::uint16_t nowhere = 0xFFFF;
constexpr std::size_t candidates = 64;   // earlier places with the same two bytes tried at each
constexpr std::size_t every_length = 32; // a match's lengths up to this are all weighed

// The bits gamma(value) takes.
std::uint32_t gamma_bits(std::uint32_t value)
{
    std::uint32_t top = 0;
    while ((value >> (top + 1)) != 0) {
        ++top;
    }
    return (2 * top) + 1;
}

// The bits of a match's token, less its length's gamma.
std::uint32_t match_head_bits(std::size_t distance)
{
    return 1 + gamma_bits(static_cast<std::uint32_t>(((distance - 1) >> 8) + 1)) + 8;
}

void reach(PackWork& work, std::size_t place, std::uint32_t cost, std::size_t step,
           std::size_t offset, std::size_t run)
{
    if (cost < work.cost[place]) {
        work.cost[place] = cost;
        work.step[place] = static_cast<std::uint16_t>(step);
        work.offset[place] = static_cast<std::uint16_t>(offset);
        work.run[place] = static_cast<std::uint16_t>(run);
    }
}

// The cheapest way, in bits, to every place in data: from each place reached, one more byte as
// it is (whose cost depends on how many came before it in a row), or a match with any of the
// latest earlier places that start with the same two bytes.
void find_cheapest(const std::uint8_t* data, std::size_t count, PackWork& work)
{
    work.cost.fill(UINT32_MAX);
    work.latest.fill(nowhere);
    work.cost[0] = 0;
    work.run[0] = 0;
    for (std::size_t place = 0; place < count; ++place) {
        const std::uint32_t cost = work.cost[place];
        const std::size_t run = work.run[place];
        const std::uint32_t literal_bits = run > 0
                                               ? gamma_bits(static_cast<std::uint32_t>(run + 1)) -
                                                     gamma_bits(static_cast<std::uint32_t>(run))
                                               : 1 + gamma_bits(1);
        reach(work, place + 1, cost + 8 + literal_bits, 1, 0, run + 1);
        if (place + 1 >= count) {
            continue;
        }
        const std::size_t key = static_cast<std::size_t>(data[place] << 8 | data[place + 1]);
        std::size_t earlier = work.latest[key];
        for (std::size_t tried = 0; earlier != nowhere && tried < candidates; ++tried) {
            std::size_t length = 2;
            while (place + length < count && data[earlier + length] == data[place + length]) {
                ++length;
            }
            const std::size_t distance = place - earlier;
            const std::uint32_t head = cost + match_head_bits(distance);
            for (std::size_t taken = 2; taken <= length; ++taken) {
                if (taken <= every_length || taken == length) {
                    reach(work, place + taken,
                          head + gamma_bits(static_cast<std::uint32_t>(taken - 1)), taken, distance,
                          0);
                }
            }
            earlier = work.older[earlier];
        }
        work.older[place] = work.latest[key];
        work.latest[key] = static_cast<std::uint16_t>(place);
    }
}

// Writes the stream: whole bytes where they fall, bits into the latest bit byte.
struct StreamWriter {
    PackedBytes& bytes;
    std::size_t length;
    std::size_t bit_byte;
    int bits_free;
};

void put_bit(StreamWriter& stream, bool bit)
{
    if (stream.bits_free == 0) {
        stream.bit_byte = stream.length++;
        stream.bytes[stream.bit_byte] = 0;
        stream.bits_free = 8;
    }
    --stream.bits_free;
    if (bit) {
        stream.bytes[stream.bit_byte] |= static_cast<std::uint8_t>(1 << stream.bits_free);
    }
}

void put_gamma(StreamWriter& stream, std::uint32_t value)
{
    int top = 0;
    while ((value >> (top + 1)) != 0) {
        ++top;
    }
    for (int bit = top - 1; bit >= 0; --bit) {
        put_bit(stream, false);
        put_bit(stream, (value >> bit & 1) != 0);
    }
    put_bit(stream, true);
}

void put_byte(StreamWriter& stream, std::uint8_t byte)
{
    stream.bytes[stream.length++] = byte;
}

void put_as_they_are(StreamWriter& stream, const std::uint8_t* bytes, std::size_t count)
{
    put_bit(stream, false);
    put_gamma(stream, static_cast<std::uint32_t>(count));
    for (std::size_t at = 0; at < count; ++at) {
        put_byte(stream, bytes[at]);
    }
}

// Turns the cheapest way to count into tokens, the first place of each kept in work.older as
// the length of the token that starts there.
void trace_tokens(std::size_t count, PackWork& work)
{
    for (std::size_t place = count; place > 0; place -= work.step[place]) {
        work.older[place - work.step[place]] = work.step[place];
    }
}

// How many bytes from the start the stream should cover: all of them when it is not unpacked in
// place; else the end of the token after which the stream, ended there and loaded to end where
// the covered bytes end, is never overtaken by the unpacking (the output has never been further
// ahead of the stream read than there) and makes the shortest block with the rest kept as it
// is; 0 when no such token is worth it.
std::size_t covered_bytes(std::size_t count, const PackWork& work, bool in_place)
{
    if (!in_place) {
        return count;
    }
    std::size_t best_cover = 0;
    std::size_t best_size = count;
    long long lead = 0; // the most the output has got ahead of the stream read, from the start
    std::size_t stream = 0;
    int bits_free = 0;
    for (std::size_t place = 0; place < count;) {
        // Bytes as they are in a row make one token.
        std::size_t end = place;
        std::size_t bytes = 0;
        std::uint32_t bits = 1;
        if (work.offset[place + work.older[place]] == 0) {
            while (end < count && work.offset[end + work.older[end]] == 0) {
                end += work.older[end];
            }
            bytes = end - place;
            bits += gamma_bits(static_cast<std::uint32_t>(end - place));
        } else {
            end = place + work.older[place];
            const std::size_t distance = work.offset[end];
            bits = match_head_bits(distance) - 8 +
                   gamma_bits(static_cast<std::uint32_t>(end - place - 1));
            bytes = 1;
        }
        const std::uint32_t new_bit_bytes =
            bits > static_cast<std::uint32_t>(bits_free) ? (bits - bits_free + 7) / 8 : 0;
        stream += new_bit_bytes + bytes;
        bits_free = static_cast<int>((new_bit_bytes * 8) + bits_free - bits);
        place = end;
        const long long ahead = static_cast<long long>(place) - static_cast<long long>(stream);
        const std::size_t size = stream + (count - place);
        if (ahead >= lead && size < best_size) {
            best_cover = place;
            best_size = size;
        }
        lead = ahead > lead ? ahead : lead;
    }
    return best_cover;
}

} // namespace

std::size_t pack(const std::uint8_t* data, std::size_t count, bool in_place, PackWork& work,
                 PackedBytes& packed, std::size_t& tail)
{
    find_cheapest(data, count, work);
    trace_tokens(count, work);
    const std::size_t cover = covered_bytes(count, work, in_place);
    tail = count - cover;
    if (cover == 0) {
        return 0;
    }
    StreamWriter stream{packed, 0, 0, 0};
    for (std::size_t place = 0; place < cover;) {
        std::size_t end = place + work.older[place];
        if (work.offset[end] == 0) {
            while (end < cover && work.offset[end + work.older[end]] == 0) {
                end += work.older[end];
            }
            put_as_they_are(stream, data + place, end - place);
        } else {
            const std::size_t distance = work.offset[end] - 1U;
            put_bit(stream, true);
            put_gamma(stream, static_cast<std::uint32_t>((distance >> 8) + 1));
            put_byte(stream, static_cast<std::uint8_t>(distance));
            put_gamma(stream, static_cast<std::uint32_t>(end - place - 1));
        }
        place = end;
    }
    return stream.length;
}

std::size_t store_as_they_are(const std::uint8_t* data, std::size_t count, PackedBytes& packed)
{
    StreamWriter stream{packed, 0, 0, 0};
    put_as_they_are(stream, data, count);
    return stream.length;
}

namespace
{

// Reading a packed stream: where the next byte is, and the bit byte in use, whose bits left are
// followed by a 1 that marks its end.
struct StreamReader {
    const std::uint8_t* bytes;
    std::size_t length;
    std::size_t at;
    std::uint8_t bits;
    bool overrun;
};

std::uint8_t get_byte(StreamReader& stream)
{
    if (stream.at >= stream.length) {
        stream.overrun = true;
        return 0;
    }
    return stream.bytes[stream.at++];
}

bool get_bit(StreamReader& stream)
{
    if (stream.bits == 0x80) {
        stream.bits = get_byte(stream);
        const bool bit = (stream.bits & 0x80) != 0;
        stream.bits = static_cast<std::uint8_t>(stream.bits << 1 | 1);
        return bit;
    }
    const bool bit = (stream.bits & 0x80) != 0;
    stream.bits = static_cast<std::uint8_t>(stream.bits << 1);
    return bit;
}

// Stops at 2 ** 16, beyond any count a stream covers, so that a damaged stream ends.
std::uint32_t get_gamma(StreamReader& stream)
{
    std::uint32_t value = 1;
    while (!get_bit(stream) && value < 65536 && !stream.overrun) {
        value = value << 1 | (get_bit(stream) ? 1U : 0U);
    }
    return value;
}

} // namespace

bool unpack(const std::uint8_t* stream, std::size_t length, std::uint8_t* out, std::size_t count)
{
    StreamReader reader = {stream, length, 0, 0x80, false};
    std::size_t made = 0;
    while (made < count && !reader.overrun) {
        if (!get_bit(reader)) {
            for (std::uint32_t n = get_gamma(reader); n > 0 && made < count; --n) {
                out[made++] = get_byte(reader);
            }
            continue;
        }
        const std::uint32_t high = get_gamma(reader) - 1;
        const std::size_t distance = (high << 8 | get_byte(reader)) + std::size_t{1};
        if (distance > made) {
            return false;
        }
        for (std::uint32_t n = get_gamma(reader) + 1; n > 0 && made < count; ++made, --n) {
            out[made] = out[made - distance];
        }
    }
    return made == count && !reader.overrun;
}
