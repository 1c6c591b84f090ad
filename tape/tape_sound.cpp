#include "tape/tape_sound.h"

#include "tape/tzx_image.h"

#include <array>

namespace
{

// The pilot tone and the sync pulses in front of a block's bytes.
std::uint64_t lead_in_tstates(const BlockTimings& timings)
{
    return (std::uint64_t{timings.pilot_pulses} * timings.pilot) + timings.sync1 + timings.sync2;
}

std::uint64_t bit_tstates(const BlockTimings& timings, std::uint8_t byte, int bit)
{
    return (byte >> bit & 1) != 0 ? timings.one : timings.zero;
}

std::uint64_t byte_tstates(const BlockTimings& timings, std::uint8_t byte)
{
    std::uint64_t tstates = 0;
    for (int bit = 7; bit >= 0; --bit) {
        tstates += 2 * bit_tstates(timings, byte, bit);
    }
    return tstates;
}

std::uint64_t pause_tstates(const BlockTimings& timings)
{
    return std::uint64_t{timings.pause_ms} * 3500;
}

void store_le(WaveHeader& header, std::size_t offset, std::uint32_t value, int bytes)
{
    for (int byte = 0; byte < bytes; ++byte) {
        header[offset + static_cast<std::size_t>(byte)] =
            static_cast<std::uint8_t>(value >> (8 * byte));
    }
}

// Holds the sound at level until tstates more have passed; false when a write falls short. A
// pulse of the ROM's is at most 28 samples, so most take one write; a pause takes a write for
// each 64.
bool write_level(std::FILE* sound, std::uint8_t level, std::uint64_t tstates, SoundClock& clock)
{
    std::array<std::uint8_t, 64> run;
    run.fill(level);
    clock.tstates += tstates;
    const std::uint64_t end = samples_at(clock.tstates, clock.rate);
    while (clock.samples < end) {
        const std::size_t count = end - clock.samples < 64 ? end - clock.samples : 64;
        if (std::fwrite(run.data(), 1, count, sound) != count) {
            return false;
        }
        clock.samples += count;
    }
    return true;
}

// The high and the low level take turns, pulse by pulse.
bool write_pulse(std::FILE* sound, std::uint64_t tstates, bool& high, SoundClock& clock)
{
    const std::uint8_t level = high ? 0xFF : 0x00;
    high = !high;
    return write_level(sound, level, tstates, clock);
}

} // namespace

BlockTimings rom_timings(std::uint8_t flag)
{
    return {2168, static_cast<std::uint16_t>(flag < 128 ? 8063 : 3223), 667, 735, 855, 1710, 1000};
}

std::uint64_t samples_at(std::uint64_t tstates, std::uint32_t rate)
{
    return ((tstates * rate) + 1750000) / 3500000;
}

std::uint64_t block_sound_tstates(const BlockTimings& timings, const std::uint8_t* block,
                                  std::size_t length)
{
    std::uint64_t tstates = lead_in_tstates(timings);
    for (std::size_t offset = 0; offset < length; ++offset) {
        tstates += byte_tstates(timings, block[offset]);
    }
    return tstates + pause_tstates(timings);
}

void build_wave_header(WaveHeader& header, std::uint32_t samples, std::uint32_t rate)
{
    header = {'R', 'I', 'F', 'F', 0, 0, 0,   0,   'W', 'A', 'V', 'E', 'f', 'm', 't',
              ' ', 16,  0,   0,   0, 1, 0,   1,   0,   0,   0,   0,   0,   0,   0,
              0,   0,   1,   0,   8, 0, 'd', 'a', 't', 'a', 0,   0,   0,   0};
    store_le(header, 4, 36 + samples, 4);
    store_le(header, 24, rate, 4); // samples a second
    store_le(header, 28, rate, 4); // bytes a second
    store_le(header, 40, samples, 4);
}

bool write_block_sound(std::FILE* sound, const BlockTimings& timings, const std::uint8_t* block,
                       std::size_t length, SoundClock& clock)
{
    bool high = true;
    bool written = true;
    for (std::uint64_t pulse = timings.pilot_pulses; pulse > 0 && written; --pulse) {
        written = write_pulse(sound, timings.pilot, high, clock);
    }
    written = written && write_pulse(sound, timings.sync1, high, clock) &&
              write_pulse(sound, timings.sync2, high, clock);
    for (std::size_t offset = 0; offset < length && written; ++offset) {
        for (int bit = 7; bit >= 0 && written; --bit) {
            const std::uint64_t half = bit_tstates(timings, block[offset], bit);
            written =
                write_pulse(sound, half, high, clock) && write_pulse(sound, half, high, clock);
        }
    }
    // A block that ended on a low pulse (an even number of pulses) has its last edge still to
    // come: the pause's first millisecond is high.
    const std::uint64_t rise = high && timings.pause_ms > 0 ? 3500 : 0;
    return written && write_level(sound, 0xFF, rise, clock) &&
           write_level(sound, 0x00, pause_tstates(timings) - rise, clock);
}

std::size_t next_tape_sound(const std::uint8_t* image, std::size_t size, std::size_t& at,
                            const std::uint8_t*& bytes, BlockTimings& timings)
{
    if (size >= 10 && is_tzx_signature(image)) {
        return next_tzx_sound(image, size, at, bytes, timings);
    }
    if (size - at < 3) {
        return 0;
    }
    const std::size_t length = image[at] | static_cast<std::size_t>(image[at + 1]) << 8;
    if (length == 0 || size - at - 2 < length) {
        return 0;
    }
    bytes = image + at + 2;
    timings = rom_timings(bytes[0]);
    at += 2 + length;
    return length;
}

TapePlace place_in_tape(const std::uint8_t* image, std::size_t size, std::uint64_t sample)
{
    std::uint64_t tstates = 0;
    std::size_t at = 0;
    const std::uint8_t* bytes = nullptr;
    BlockTimings timings{};
    for (std::size_t length; (length = next_tape_sound(image, size, at, bytes, timings)) != 0;) {
        // A block's length bytes, or the head of a TZX image's block, count as heard as its
        // pilot tone begins.
        auto offset = static_cast<std::size_t>(bytes - image);
        tstates += lead_in_tstates(timings);
        if (sample < samples_at(tstates, 44100)) {
            return {offset, TapePiece::pilot};
        }
        for (const std::size_t end = offset + length; offset < end; ++offset) {
            tstates += byte_tstates(timings, image[offset]);
            if (sample < samples_at(tstates, 44100)) {
                return {offset, TapePiece::data};
            }
        }
        tstates += pause_tstates(timings);
        if (sample < samples_at(tstates, 44100)) {
            return {offset, TapePiece::silence};
        }
    }
    return {at, TapePiece::silence};
}
