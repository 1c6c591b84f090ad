// Turbo tapes, played into a whole emulated 48K Spectrum (the OpenSE ROM from reset, the ULA's
// contention of memory and port timed) on which LOAD "" is typed: the BASIC loader loads at the
// ROM's speed and starts tapemill's turbo loader, which must bring the screen and the code
// byte for byte and start the code, from the TZX image as libspectrum plays it, from its sound,
// and from that sound as playback degrades it; and must refuse a damaged block.
#include "rom/whole_machine.h"
#include "support/program_run.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t second = 3'500'000;
constexpr std::uint16_t marker = 0x6000; // where the test code leaves its mark, below any code
constexpr std::uint16_t err_nr = 23610;  // the report code, one less than the report's number
constexpr std::uint16_t code_at = 30000;
constexpr std::uint16_t entry = 16; // the right entry, 16 bytes into the code
constexpr std::uint16_t loop = 26;  // the loop it ends in

// The test code: a wrong entry that marks 0xBB, then at 16 the right one, which waits for the
// frame interrupt (HALT: it would wait for ever, were interrupts left off), sets the border
// magenta, marks 0x5A and loops for ever; then the ROM's first 2 KiB and 1500 random bytes, for
// the packer to pack and to leave as they are.
Bytes test_code()
{
    Bytes code = {0x3E, 0xBB, 0x32, marker & 0xFF, marker >> 8, 0x18, 0xFE};
    code.resize(16, 0x00);
    code.insert(code.end(), {0x76, 0x3E, 0x03, 0xD3, 0xFE, 0x3E, 0x5A, 0x32, marker & 0xFF,
                             marker >> 8, 0x18, 0xFE});
    const Bytes rom = read_file(SPECTRUM_ROM);
    code.insert(code.end(), rom.begin(), rom.begin() + 2048);
    std::mt19937 random(3);
    for (int byte = 0; byte < 1500; ++byte) {
        code.push_back(static_cast<std::uint8_t>(random()));
    }
    return code;
}

// A folder with a photograph-like picture, the test code, the game's tape at speed as a TZX
// image and as sound, and the screen as a .scr file to compare with.
struct Game {
    TempFolder folder;
    Bytes screen;
    Bytes code;
    std::uint16_t at;
};

void make_game(Game& game, const std::string& speed, std::uint16_t at = code_at)
{
    game.at = at;
    const fs::path& folder = game.folder.path;
    const ProgramRun draw = run_program(
        CONVERT_PATH, {"-seed", "8", "-size", "320x240", "plasma:fractal", "picture.png"}, folder);
    ASSERT_EQ(draw.status, 0) << draw.err;
    game.code = test_code();
    write_file(folder / "game.bin", game.code);
    const std::vector<std::string> options = {"--speed=" + speed, "--code=game.bin",
                                              "--at=" + std::to_string(at),
                                              "--run=" + std::to_string(at + entry)};
    for (const char* output : {"game.tzx", "game.wav", "game48.wav", "game.scr"}) {
        std::vector<std::string> args =
            std::string(output) == "game.scr" ? std::vector<std::string>{} : options;
        if (std::string(output) == "game48.wav") {
            args.push_back("--rate=48000");
        }
        args.insert(args.end(), {"picture.png", output, "game"});
        const ProgramRun run = run_program(TAPEMILL_PICTURE_PATH, args, folder);
        ASSERT_EQ(run.status, 0) << run.out;
    }
    game.screen = read_file(folder / "game.scr");
}

// What a load came to: whether the code started, and when, in T-states from LOAD "".
struct Load {
    bool started;
    std::uint64_t tstates;
    int report;
};

Load load(const fs::path& tape, std::uint64_t limit = 120 * second)
{
    SpectrumMachine machine(SPECTRUM_ROM, tape.string());
    machine.type_load();
    const std::uint64_t from = machine.now();
    const bool started = machine.run_for(limit, code_at + loop);
    return {started, machine.now() - from, machine.memory()[err_nr] & 0x7F};
}

// Loads tape and expects the screen and the code in place and the code started.
void expect_loads(const Game& game, const fs::path& tape)
{
    SpectrumMachine machine(SPECTRUM_ROM, tape.string());
    machine.type_load();
    ASSERT_TRUE(machine.run_for(120 * second, game.at + loop))
        << tape.filename() << ": the code did not start, report "
        << (machine.memory()[err_nr] & 0x7F);
    EXPECT_TRUE(
        std::equal(game.screen.begin(), game.screen.end(), machine.memory().begin() + 16384))
        << tape.filename() << ": the screen";
    EXPECT_TRUE(std::equal(game.code.begin(), game.code.end(), machine.memory().begin() + game.at))
        << tape.filename() << ": the code";
    EXPECT_EQ(machine.memory()[marker], 0x5A) << tape.filename();
}

class TurboLoad : public testing::TestWithParam<const char*>
{
};

// Each speed's tape loads from its TZX image and from its sound at either rate; the ROM's speed
// is a TZX image of standard speed blocks.
TEST_P(TurboLoad, BringsTheScreenAndTheCodeFromTheImageAndItsSound)
{
    Game game;
    make_game(game, GetParam());
    expect_loads(game, game.folder.path / "game.tzx");
    expect_loads(game, game.folder.path / "game48.wav");
    // The ROM's speed from 44100 Hz sound is the loader tests' own.
    if (std::string(GetParam()) != "rom") {
        expect_loads(game, game.folder.path / "game.wav");
    }
}

// The TZX image holds the block types every player reads, as Fuse's tzxlist lists them, and
// tapemill-wav plays it into the very sound that tapemill-picture makes of it.
TEST(TurboTape, HoldsTheBlocksEveryPlayerReads)
{
    Game game;
    make_game(game, "fast");
    const ProgramRun list = run_program(TZXLIST_PATH, {"game.tzx"}, game.folder.path);
    ASSERT_EQ(list.status, 0) << list.err;
    std::vector<std::string> types;
    for (std::size_t at = 0; (at = list.out.find("Block type ", at)) != std::string::npos;) {
        at += 11;
        types.push_back(list.out.substr(at, 4));
    }
    EXPECT_EQ(types, (std::vector<std::string>{"0x30", "0x10", "0x10", "0x11", "0x11"}));
    EXPECT_NE(list.out.find("Comment: game"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("Program: \"game      \" LINE 10"), std::string::npos) << list.out;

    const ProgramRun play =
        run_program(TAPEMILL_WAV_PATH, {"game.tzx", "played.wav"}, game.folder.path);
    ASSERT_EQ(play.status, 0) << play.out;
    EXPECT_EQ(read_file(game.folder.path / "played.wav"), read_file(game.folder.path / "game.wav"));
    const Bytes wav48 = read_file(game.folder.path / "game48.wav");
    EXPECT_EQ(wav48[24] | wav48[25] << 8 | wav48[26] << 16, 48000);
}

// The ULA holds up code in memory below 32768 while it draws the screen, and not code above:
// the same loop takes longer there, and exactly its own T-states here.
TEST(WholeMachine, HoldsUpContendedMemory)
{
    // DI, LD BC,0, then DEC BC, LD A,B, OR C, JR NZ 65536 times (26 T-states a round, the
    // last 21), then a loop of its own.
    const Bytes loop = {0xF3, 0x01, 0x00, 0x00, 0x0B, 0x78, 0xB1, 0x20, 0xFB, 0x18, 0xFE};
    const std::uint64_t own = 4 + 10 + (65535 * 26) + 21;
    TempFolder folder;
    write_file(folder.path / "blank.tap", {2, 0, 0xFF, 0xFF});
    std::uint64_t took[2] = {};
    const std::uint16_t places[2] = {0x8000, 0x6000};
    for (int place = 0; place < 2; ++place) {
        SpectrumMachine machine(SPECTRUM_ROM, (folder.path / "blank.tap").string());
        machine.run_for(second);
        machine.run_code_at(places[place], loop);
        const std::uint64_t from = machine.now();
        ASSERT_TRUE(machine.run_for(10 * second, places[place] + 9));
        took[place] = machine.now() - from;
    }
    // An interrupt due as the code is put in place may still take its turn before the DI.
    EXPECT_GE(took[0], own);
    EXPECT_LT(took[0], own + 2000) << "in memory the ULA leaves alone";
    EXPECT_GT(took[1], own + (own / 10)) << "in memory the ULA holds up";
}

INSTANTIATE_TEST_SUITE_P(Speeds, TurboLoad, testing::Values("rom", "safe", "fast"));

// Code that ends too high to leave the block loader room below BASIC's graphics, and too high
// for the screen to wait at its address: both go from 32768 on, and the code still loads whole.
TEST(TurboLoadHigh, PutsTheLoaderAndTheScreenFrom32768)
{
    Game game;
    make_game(game, "fast", 61900);
    expect_loads(game, game.folder.path / "game.tzx");
}

// The samples of a WAV file that sox or the programs wrote: 8 or 16 bits, one channel, the data
// chunk the last, as -1 to 1.
std::vector<double> samples_of(const Bytes& wav, std::uint32_t& rate)
{
    rate = wav[24] | wav[25] << 8 | wav[26] << 16;
    const int bits = wav[34];
    std::vector<double> samples;
    for (std::size_t at = 44; at + (bits / 8) <= wav.size(); at += bits / 8) {
        samples.push_back(bits == 8
                              ? (wav[at] - 128) / 128.0
                              : static_cast<std::int16_t>(wav[at] | wav[at + 1] << 8) / 32768.0);
    }
    return samples;
}

// A 16-bit WAV file of samples at rate.
Bytes wav_of(const std::vector<double>& samples, std::uint32_t rate)
{
    const auto le = [](Bytes& bytes, std::uint32_t value, int count) {
        for (int byte = 0; byte < count; ++byte) {
            bytes.push_back(static_cast<std::uint8_t>(value >> (8 * byte)));
        }
    };
    Bytes wav = {'R', 'I', 'F', 'F'};
    le(wav, static_cast<std::uint32_t>(36 + 2 * samples.size()), 4);
    wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    le(wav, 16, 4);
    le(wav, 1, 2);
    le(wav, 1, 2);
    le(wav, rate, 4);
    le(wav, 2 * rate, 4);
    le(wav, 2, 2);
    le(wav, 16, 2);
    wav.insert(wav.end(), {'d', 'a', 't', 'a'});
    le(wav, static_cast<std::uint32_t>(2 * samples.size()), 4);
    for (const double sample : samples) {
        const double clipped = std::max(-1.0, std::min(sample, 32767.0 / 32768));
        le(wav, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(clipped * 32768))),
           2);
    }
    return wav;
}

// The sound in with white noise added, signal_to_noise decibels below the sound's own power.
void add_noise(const fs::path& in, const fs::path& out, double signal_to_noise)
{
    std::uint32_t rate = 0;
    std::vector<double> samples = samples_of(read_file(in), rate);
    double power = 0;
    for (const double sample : samples) {
        power += sample * sample / static_cast<double>(samples.size());
    }
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0,
                                           std::sqrt(power / std::pow(10, signal_to_noise / 10)));
    for (double& sample : samples) {
        sample = 0.5 * (sample + noise(random));
    }
    write_file(out, wav_of(samples, rate));
}

struct Degradation {
    const char* title;
    const char* speed;
    std::vector<std::string> effects; // sox's, or none
    double noise;                     // signal to noise in decibels, or 0 for none
};

std::ostream& operator<<(std::ostream& stream, const Degradation& d)
{
    return stream << d.title;
}

class DegradedSound : public testing::TestWithParam<Degradation>
{
};

// The sound as playback degrades it still loads exactly.
TEST_P(DegradedSound, StillLoadsExactly)
{
    const Degradation& d = GetParam();
    Game game;
    make_game(game, d.speed);
    const fs::path& folder = game.folder.path;
    if (d.noise > 0) {
        add_noise(folder / "game.wav", folder / "degraded.wav", d.noise);
    } else {
        // 16 bits and no dither, so that nothing but the effect changes the sound.
        std::vector<std::string> args = {"-D", "game.wav", "-b", "16", "degraded.wav"};
        args.insert(args.end(), d.effects.begin(), d.effects.end());
        const ProgramRun sox = run_program(SOX_PATH, args, folder);
        ASSERT_EQ(sox.status, 0) << sox.err;
    }
    expect_loads(game, folder / "degraded.wav");
}

const Degradation degradations[] = {
    {"safe_resampled_to_48000", "safe", {"rate", "48000"}, 0},
    {"safe_resampled_to_22050", "safe", {"rate", "22050"}, 0},
    {"safe_played_10_percent_slow", "safe", {"speed", "0.9"}, 0},
    {"safe_played_10_percent_fast", "safe", {"speed", "1.1"}, 0},
    {"safe_inverted", "safe", {"vol", "-1"}, 0},
    {"safe_down_20_decibels", "safe", {"vol", "-20dB"}, 0},
    {"safe_noise_15_decibels_down", "safe", {}, 15},
    {"safe_high_pass_100", "safe", {"highpass", "100"}, 0},
    {"safe_low_pass_8000", "safe", {"lowpass", "8000"}, 0},
    {"fast_resampled_to_48000", "fast", {"rate", "48000"}, 0},
    {"fast_played_2_percent_slow", "fast", {"speed", "0.98"}, 0},
    {"fast_played_2_percent_fast", "fast", {"speed", "1.02"}, 0},
    {"fast_inverted", "fast", {"vol", "-1"}, 0},
    {"fast_down_20_decibels", "fast", {"vol", "-20dB"}, 0},
    {"fast_noise_30_decibels_down", "fast", {}, 30},
    {"fast_high_pass_100", "fast", {"highpass", "100"}, 0},
    {"fast_low_pass_15000", "fast", {"lowpass", "15000"}, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, DegradedSound, testing::ValuesIn(degradations),
                         [](const testing::TestParamInfo<Degradation>& info) {
                             return std::string(info.param.title);
                         });

// A bit flipped in either turbo block fails the load with the ROM's report, and the code never
// starts.
TEST(TurboDamage, FailsVisiblyAndNeverStartsTheCode)
{
    Game game;
    make_game(game, "fast");
    const Bytes tzx = read_file(game.folder.path / "game.tzx");
    std::vector<std::size_t> turbo_blocks;
    for (std::size_t at = 0; at + 1 < tzx.size(); ++at) {
        // A turbo block's head: pilot 1200 (0x04B0), syncs 400 (0x0190).
        if (tzx[at] == 0x11 && tzx[at + 1] == 0xB0 && tzx[at + 2] == 0x04 && tzx[at + 3] == 0x90) {
            turbo_blocks.push_back(at + 19 + 40);
        }
    }
    ASSERT_EQ(turbo_blocks.size(), 2U);
    for (const std::size_t at : turbo_blocks) {
        Bytes damaged = tzx;
        damaged[at] ^= 0x10;
        write_file(game.folder.path / "damaged.tzx", damaged);
        const Load result = load(game.folder.path / "damaged.tzx", 90 * second);
        EXPECT_FALSE(result.started) << "damage at " << at;
        EXPECT_EQ(result.report, 0x1A)
            << "damage at " << at << ": the ROM's report of a loading error";
    }
}

} // namespace
