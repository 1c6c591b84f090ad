#include "tape/tape_screen.h"

#include "tape/lz_pack.h"

#include <cstring>

namespace
{

// A ROM header (flag 0) of a CODE block of 6912 bytes.
bool is_screen_header(const std::uint8_t* block, std::size_t length)
{
    return length == 19 && block[0] == 0 && block[1] == 3 && block[12] == 0x00 && block[13] == 0x1B;
}

// The turbo loader's blocks are the only ones a tape of tapemill's holds at other timings.
bool is_turbo(const BlockTimings& timings)
{
    return timings.zero != rom_timings(0xFF).zero;
}

} // namespace

bool find_tape_screen(const std::uint8_t* image, std::size_t size, TapeScreen& found)
{
    std::size_t at = 0;
    const std::uint8_t* bytes = nullptr;
    BlockTimings timings{};
    bool after_screen_header = false;
    found.named_at = 0;
    for (std::size_t length; (length = next_tape_sound(image, size, at, bytes, timings)) != 0;) {
        const auto offset = static_cast<std::size_t>(bytes - image);
        if (found.named_at == 0 && length == 19 && bytes[0] == 0) {
            std::memcpy(found.named.data(), bytes + 1, 11);
            found.named_at = offset + length;
        }
        if (after_screen_header && length == 6914) {
            std::memcpy(found.screen.data(), bytes + 1, 6912);
            found.start = offset + 1;
            found.end = offset + length;
            found.packed = false;
            return true;
        }
        if (is_turbo(timings)) {
            found.start = offset;
            found.end = offset + length;
            found.packed = length != 6913;
            if (!found.packed) {
                std::memcpy(found.screen.data(), bytes, 6912);
                return true;
            }
            return unpack(bytes, length - 1, found.screen.data(), 6912);
        }
        after_screen_header = is_screen_header(bytes, length);
    }
    return false;
}

TapeMoment moment_in_tape(const std::uint8_t* image, std::size_t size, const TapeScreen& found,
                          std::uint64_t sample)
{
    const TapePlace place = place_in_tape(image, size, sample);
    const std::size_t heard = place.heard;
    std::size_t screen_bytes = 0;
    if (found.packed) {
        screen_bytes = heard >= found.end ? 6912 : 0;
    } else if (heard > found.start) {
        screen_bytes = heard - found.start < 6912 ? heard - found.start : 6912;
    }
    return {place.piece, found.named_at != 0 && heard >= found.named_at, screen_bytes};
}
