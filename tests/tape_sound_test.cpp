// The sound of whole tapes, read back sample by sample and held against the timings of the
// ROM's saving routine, worked out here pulse by pulse: every edge in its place within half a
// sample, over the whole tape, and the place in the tape that the page draws from agreeing
// with the very edges written.
#include "support/bitmap_fixture.h"
#include "support/expected_tape.h"
#include "tape/tape_sound.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<std::uint8_t>;

// A TAP image of blocks, each its flag byte first.
Bytes tap_image(const std::vector<Bytes>& blocks)
{
    Bytes tape;
    for (const Bytes& block : blocks) {
        tape.push_back(static_cast<std::uint8_t>(block.size() & 0xFF));
        tape.push_back(static_cast<std::uint8_t>(block.size() >> 8));
        tape.insert(tape.end(), block.begin(), block.end());
    }
    return tape;
}

// What the sound must be: an edge at each of these times, in T-states from the start.
struct Edge {
    std::uint64_t tstates;
    bool rises;
    std::size_t heard; // the bytes of the image heard in full from this edge on
    TapePiece piece;   // what plays from this edge on
};

// Every edge of the tape's sound by the saving routine's timings: per block a pilot tone, two
// sync pulses, two pulses a bit, the first pulse high; then a second of low level.
std::vector<Edge> expected_edges(const Bytes& tape)
{
    std::vector<Edge> edges;
    std::uint64_t now = 0;
    bool high = false;
    std::size_t offset = 0;
    auto pulse = [&](std::uint64_t length, std::size_t heard, TapePiece piece) {
        high = !high;
        edges.push_back({now, high, heard, piece});
        now += length;
    };
    while (offset < tape.size()) {
        const std::size_t length = tape[offset] | tape[offset + 1] << 8;
        offset += 2;
        const int pilot = tape[offset] < 128 ? 8063 : 3223;
        for (int count = 0; count < pilot + 2; ++count) {
            pulse(count < pilot ? 2168 : count == pilot ? 667 : 735, offset, TapePiece::pilot);
        }
        for (std::size_t end = offset + length; offset < end; ++offset) {
            for (int bit = 7; bit >= 0; --bit) {
                const std::uint64_t half = (tape[offset] >> bit & 1) != 0 ? 1710 : 855;
                pulse(half, offset, TapePiece::data);
                pulse(half, offset, TapePiece::data);
            }
        }
        pulse(3500000, offset, TapePiece::silence);
    }
    edges.push_back({now, !high, offset, TapePiece::silence}); // the end of the sound
    return edges;
}

// The samples write_block_sound makes of every block of tape, one clock running through.
Bytes written_sound(const Bytes& tape)
{
    std::FILE* stream = std::tmpfile();
    EXPECT_NE(stream, nullptr);
    SoundClock clock = {0, 0, 44100};
    for (std::size_t offset = 0; offset < tape.size();) {
        const std::size_t length = tape[offset] | tape[offset + 1] << 8;
        EXPECT_TRUE(write_block_sound(stream, rom_timings(tape[offset + 2]), &tape[offset + 2],
                                      length, clock));
        offset += 2 + length;
    }
    EXPECT_EQ(clock.samples, static_cast<std::uint64_t>(std::ftell(stream)));
    Bytes samples(static_cast<std::size_t>(std::ftell(stream)));
    std::rewind(stream);
    EXPECT_EQ(std::fread(samples.data(), 1, samples.size(), stream), samples.size());
    std::fclose(stream);
    return samples;
}

double exact_sample(std::uint64_t tstates)
{
    return static_cast<double>(tstates) * 44100.0 / 3500000.0;
}

struct Tape {
    const char* title;
    Bytes image;
};

std::ostream& operator<<(std::ostream& stream, const Tape& tape)
{
    return stream << tape.title;
}

class TapeSound : public testing::TestWithParam<Tape>
{
};

TEST_P(TapeSound, EveryEdgeFallsOnTheNearestSample)
{
    const Bytes& tape = GetParam().image;
    const std::vector<Edge> edges = expected_edges(tape);
    const Bytes samples = written_sound(tape);

    // The sound ends on the sample nearest to the end of the last pause, and passing the blocks
    // by, without writing, comes to the same.
    SoundClock clock = {0, 0, 44100};
    for (std::size_t offset = 0; offset < tape.size();) {
        const std::size_t length = tape[offset] | tape[offset + 1] << 8;
        pass_block_sound(rom_timings(tape[offset + 2]), &tape[offset + 2], length, clock);
        offset += 2 + length;
    }
    EXPECT_EQ(clock.tstates, edges.back().tstates);
    EXPECT_EQ(clock.samples, samples.size());
    EXPECT_EQ(samples.size(),
              static_cast<std::size_t>(std::lround(exact_sample(edges.back().tstates))));

    std::size_t next = 0; // the edge expected next
    for (std::size_t at = 0; at < samples.size(); ++at) {
        ASSERT_TRUE(samples[at] == 0x00 || samples[at] == 0xFF) << "sample " << at;
        const bool high = samples[at] == 0xFF;
        if (at > 0 && high == (samples[at - 1] == 0xFF)) {
            continue;
        }
        ASSERT_LT(next, edges.size() - 1) << "an edge too many, at sample " << at;
        EXPECT_EQ(high, edges[next].rises) << "edge " << next;
        EXPECT_LE(std::fabs(static_cast<double>(at) - exact_sample(edges[next].tstates)), 0.5)
            << "edge " << next << " at sample " << at;
        ++next;
    }
    EXPECT_EQ(next, edges.size() - 1) << "edges missing";
}

// The page draws the load from place_in_tape: from each edge that begins a new place on, the
// place must be that one, and up to it the one before.
TEST_P(TapeSound, PlaceInTapeChangesAtTheWrittenEdges)
{
    const Bytes& tape = GetParam().image;
    const std::vector<Edge> edges = expected_edges(tape);
    for (std::size_t at = 0; at < edges.size(); ++at) {
        if (at > 0 && edges[at].heard == edges[at - 1].heard &&
            edges[at].piece == edges[at - 1].piece) {
            continue; // within a pilot tone or a byte: nothing changes
        }
        const std::uint64_t sample = samples_at(edges[at].tstates, 44100);
        const TapePlace place = place_in_tape(tape.data(), tape.size(), sample);
        EXPECT_EQ(place.heard, edges[at].heard) << "edge " << at;
        EXPECT_EQ(place.piece, edges[at].piece) << "edge " << at;
        if (at > 0) {
            const TapePlace before = place_in_tape(tape.data(), tape.size(), sample - 1);
            EXPECT_EQ(before.heard, edges[at - 1].heard) << "edge " << at;
            EXPECT_EQ(before.piece, edges[at - 1].piece) << "edge " << at;
        }
    }
}

const Tape tapes[] = {
    {"screen", expected_tape(bitmap_file(random_pixels(5)), "sound")},
    // The pilot's length turns on the flag byte: 0x7F is still a header's, 0x80 a data block's.
    {"flags_either_side_of_128",
     tap_image({{0x00}, {0x7F, 0x01, 0x80}, {0x80, 0xFF}, {0xFF, 0xAA, 0x55, 0x00}})},
};

INSTANTIATE_TEST_SUITE_P(Tapes, TapeSound, testing::ValuesIn(tapes),
                         [](const testing::TestParamInfo<Tape>& info) {
                             return std::string(info.param.title);
                         });

// A tape cut short inside a block plays its whole blocks, and no more is ever heard.
TEST(PlaceInTape, StopsAtABlockCutShort)
{
    const Bytes whole = tap_image({{0x00, 0x11}, {0xFF, 0x22, 0x33}});
    const Bytes cut(whole.begin(), whole.end() - 1);
    SoundClock clock = {0, 0, 44100};
    pass_block_sound(rom_timings(0x00), &whole[2], 2, clock);
    const std::uint64_t end_of_first = clock.samples;
    EXPECT_EQ(place_in_tape(cut.data(), cut.size(), end_of_first + 1000000).heard, 4U);
    EXPECT_EQ(place_in_tape(cut.data(), cut.size(), end_of_first + 1000000).piece,
              TapePiece::silence);
    EXPECT_EQ(place_in_tape(whole.data(), whole.size(), end_of_first + 1000000).heard, 9U);
}

} // namespace

// A block of an even number of pulses ends on a low one: its last edge comes as the pause's
// first millisecond rises, and the pause falls to low after it, at either rate.
TEST(BlockSound, EndsAnEvenBlockWithAnEdge)
{
    const BlockTimings timings = {1200, 600, 400, 400, 238, 397, 100, {0, 0, 0, 0}, 0};
    const std::uint8_t block[] = {0xA5, 0x0F};
    for (const std::uint32_t rate : {44100U, 48000U}) {
        std::FILE* stream = std::tmpfile();
        ASSERT_NE(stream, nullptr);
        SoundClock clock = {0, 0, rate};
        ASSERT_TRUE(write_block_sound(stream, timings, block, 2, clock));
        Bytes samples(static_cast<std::size_t>(std::ftell(stream)));
        std::rewind(stream);
        ASSERT_EQ(std::fread(samples.data(), 1, samples.size(), stream), samples.size());
        std::fclose(stream);
        const std::uint64_t data_end =
            600 * 1200 + 800 + (2 * (4 * 238 + 4 * 397)) + (2 * (4 * 238 + 4 * 397));
        EXPECT_EQ(samples.size(), samples_at(data_end + 350000, rate)) << rate;
        const std::size_t rise = samples_at(data_end, rate);
        const std::size_t fall = samples_at(data_end + 3500, rate);
        EXPECT_EQ(samples[rise - 1], 0x00) << rate << ": the last pulse is low";
        EXPECT_TRUE(std::all_of(samples.begin() + static_cast<long>(rise),
                                samples.begin() + static_cast<long>(fall),
                                [](std::uint8_t s) { return s == 0xFF; }))
            << rate;
        EXPECT_TRUE(std::all_of(samples.begin() + static_cast<long>(fall), samples.end(),
                                [](std::uint8_t s) { return s == 0x00; }))
            << rate;
    }
}
