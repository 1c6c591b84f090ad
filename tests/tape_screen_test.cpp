// What the page shows of a tape as it plays: the screen found in a TAP image, in the TZX image of
// the same blocks, and in the turbo loader's TZX images, packed and not; and the moments at
// which the screen's bytes appear, held against the end of each block's sound.
#include "support/bitmap_fixture.h"
#include "support/expected_tape.h"
#include "tape/tape_screen.h"
#include "tape/turbo_tape.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<std::uint8_t>;

const std::uint8_t tape_name[10] = {'s', 'h', 'o', 'w', ' ', ' ', ' ', ' ', ' ', ' '};

// The TZX image of a TAP image's blocks, as tapemill-picture writes one at the ROM's speed.
Bytes rom_tzx(const Bytes& tap)
{
    auto tzx = std::make_unique<TzxImage>();
    start_tzx(*tzx, tape_name);
    for (std::size_t at = 0; at < tap.size();) {
        const std::size_t length = tap[at] | static_cast<std::size_t>(tap[at + 1]) << 8;
        add_standard_block(*tzx, &tap[at + 2], length, 1000);
        at += 2 + length;
    }
    return {tzx->bytes.begin(), tzx->bytes.begin() + static_cast<long>(tzx->length)};
}

// The turbo loader's tape of screen, with a little code after it.
Bytes turbo_tzx(const Screen& screen)
{
    const Bytes code(300, 0xC9);
    const LoaderPlan plan = {1, true, 32768, 32768};
    BasicProgram program;
    build_turbo_program(Speed::fast, plan, program);
    auto work = std::make_unique<TurboWork>();
    auto tzx = std::make_unique<TzxImage>();
    const TurboCode turbo_code = {code.data(), code.size(), 32768, 32768};
    EXPECT_TRUE(build_turbo_tape(Speed::fast, screen, turbo_code, tape_name, program, *work, *tzx));
    return {tzx->bytes.begin(), tzx->bytes.begin() + static_cast<long>(tzx->length)};
}

// The sample at which each of image's blocks' data has all been heard.
std::vector<std::uint64_t> data_ends(const Bytes& image)
{
    std::vector<std::uint64_t> ends;
    std::uint64_t tstates = 0;
    std::size_t at = 0;
    const std::uint8_t* bytes = nullptr;
    BlockTimings timings{};
    for (std::size_t length;
         (length = next_tape_sound(image.data(), image.size(), at, bytes, timings)) != 0;) {
        BlockTimings silent = timings;
        silent.pause_ms = 0;
        ends.push_back(samples_at(tstates + block_sound_tstates(silent, bytes, length), 44100));
        tstates += block_sound_tstates(timings, bytes, length);
    }
    return ends;
}

Screen screen_of(const Bytes& bytes)
{
    Screen screen;
    std::copy(bytes.begin(), bytes.begin() + 6912, screen.begin());
    return screen;
}

Bytes random_screen()
{
    Bytes bytes(6912);
    std::mt19937 random(11);
    std::generate(bytes.begin(), bytes.end(), [&] { return static_cast<std::uint8_t>(random()); });
    return bytes;
}

TEST(TapeScreen, FoundAndShownAsTheBlocksArrive)
{
    const Bytes tap = expected_tape(bitmap_file(random_pixels(5)), "show");
    const Bytes tap_screen(tap.begin() + 24, tap.begin() + 24 + 6912);
    Bytes striped(6912, 0x0F);
    std::fill(striped.begin() + 6144, striped.end(), 0x38);
    const struct {
        const char* title;
        Bytes image;
        Bytes screen;
        std::uint8_t type;        // of the first header: 3 a screen alone, 0 a loader
        std::size_t screen_block; // which block of the image holds the screen
        bool packed;
    } cases[] = {
        {"TAP", tap, tap_screen, 3, 1, false},
        {"TZX at the ROM's speed", rom_tzx(tap), tap_screen, 3, 1, false},
        {"turbo, packed", turbo_tzx(screen_of(striped)), striped, 0, 2, true},
        {"turbo, too random to pack", turbo_tzx(screen_of(random_screen())), random_screen(), 0, 2,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        auto found = std::make_unique<TapeScreen>();
        ASSERT_TRUE(find_tape_screen(c.image.data(), c.image.size(), *found));
        EXPECT_TRUE(std::equal(c.screen.begin(), c.screen.end(), found->screen.begin()));
        EXPECT_EQ(found->named[0], c.type);
        EXPECT_TRUE(std::equal(tape_name, tape_name + 10, found->named.begin() + 1));
        EXPECT_EQ(found->packed, c.packed);

        const std::vector<std::uint64_t> ends = data_ends(c.image);
        const auto at = [&](std::uint64_t sample) {
            return moment_in_tape(c.image.data(), c.image.size(), *found, sample);
        };
        EXPECT_FALSE(at(0).named);
        EXPECT_EQ(at(0).piece, TapePiece::pilot);
        EXPECT_FALSE(at(ends[0] - 1).named);
        EXPECT_TRUE(at(ends[0]).named);
        // Byte by byte, the screen's last byte is still to come just before its block's check
        // ends; packed, none of it shows until the block has all been heard.
        const std::uint64_t screen_end = ends[c.screen_block];
        const std::size_t before_end = at(screen_end - 1).screen_bytes;
        EXPECT_EQ(before_end, c.packed ? 0U : 6912U);
        EXPECT_EQ(at(screen_end).screen_bytes, 6912U);
        const std::size_t halfway = at((ends[c.screen_block - 1] + screen_end) / 2).screen_bytes;
        if (c.packed) {
            EXPECT_EQ(halfway, 0U);
        } else {
            EXPECT_GT(halfway, 1000U);
            EXPECT_LT(halfway, 6000U);
        }
        EXPECT_EQ(at(ends.back() + 1000000).screen_bytes, 6912U);
        EXPECT_EQ(at(ends.back() + 1000000).piece, TapePiece::silence);

        // An image cut short before its screen's block ends has no screen to show.
        const Bytes cut(c.image.begin(), c.image.end() - 400);
        EXPECT_FALSE(find_tape_screen(cut.data(), cut.size(), *found));
    }
}

} // namespace
