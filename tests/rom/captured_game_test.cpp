// Games' own tapes that tapemill's loader cannot follow by their BASIC, shaped like the field's:
// tapemill-picture loads each on its own Spectrum and makes a tape of the machine it takes as
// the game starts. On the tests' own emulator (z80ex, libspectrum's tape), with Sinclair's ROM,
// the game's own tape and tapemill's are each run from LOAD "" to the game's first instruction,
// and the machines compared: every register but R, every byte of RAM but the screen (the
// picture's), the 37 below SP that tapemill's loader takes and the counters the frame interrupt
// moves on (FRAMES, LAST K, KSTATE); in the stack's old contents, flags that z80ex works out
// otherwise than the chip (below).
#include "rom/whole_machine.h"
#include "support/game_tape.h"
#include "support/program_run.h"

#include <gtest/gtest.h>
#include <ostream>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace
{

constexpr std::uint64_t second = 3'500'000;
constexpr std::uint8_t flash = 0xDB;
constexpr std::uint8_t pause = 0xF2;
constexpr std::uint16_t prog = 23755;         // where BASIC's program begins on a 48K Spectrum
constexpr std::uint16_t pause_waits = 0x1F3D; // PAUSE 0's HALT, where a BASIC game is taken
// Line 10's code, after its number and length and RANDOMIZE USR VAL "23771":REM.
constexpr std::uint16_t line_code = prog + 4 + 12;
static_assert(line_code == 23771);

// A game: it sets the border green and loops, its first bytes, then length of its own.
Bytes game_of(std::size_t length, unsigned seed)
{
    Bytes game = {0x3E, 0x04, 0xD3, 0xFE, 0x18, 0xFE};
    std::mt19937 random(seed);
    while (game.size() < length) {
        game.push_back(static_cast<std::uint8_t>(random()));
    }
    return game;
}

Bytes joined(std::initializer_list<Bytes> parts)
{
    Bytes tape;
    for (const Bytes& part : parts) {
        tape.insert(tape.end(), part.begin(), part.end());
    }
    return tape;
}

Bytes program_blocks(const Bytes& lines)
{
    return joined(
        {header_block(0, "game", lines.size(), 10, static_cast<std::uint16_t>(lines.size())),
         data_block(lines)});
}

Bytes code_blocks(const Bytes& code, std::uint16_t address)
{
    return joined({header_block(3, "code", code.size(), address, 32768), data_block(code)});
}

Bytes screen_blocks()
{
    Bytes screen(6912);
    for (std::size_t at = 0; at < screen.size(); ++at) {
        screen[at] = static_cast<std::uint8_t>(at * 13);
    }
    return joined({header_block(3, "screen", 6912, 16384, 32768), data_block(screen)});
}

// CLEAR 23999: LOAD ""SCREEN$: LOAD ""CODE: RANDOMIZE USR 24000, as game-making kits lay a game
// out, below where tapemill's loader ends.
Bytes clear_23999()
{
    Basic line;
    line << basic::clear;
    line.number(23999) << ":" << basic::load << "\"\"" << basic::screen << ":" << basic::load
                       << "\"\"" << basic::code << ":" << basic::randomize << basic::usr;
    line.number(24000);
    return joined({program_blocks(basic_line(10, line)), screen_blocks(),
                   code_blocks(game_of(3000, 1), 24000)});
}

// Code that fills memory from 32768 to the top, leaving tapemill's loader no room.
Bytes fills_high_memory()
{
    Basic line;
    line << basic::clear;
    line.val(32767) << ":" << basic::load << "\"\"" << basic::code << ":" << basic::randomize
                    << basic::usr;
    line.val(32768);
    return joined({program_blocks(basic_line(10, line)), code_blocks(game_of(32768, 2), 32768)});
}

// A BASIC line that is machine code: RANDOMIZE USR VAL "23771": REM and the code, which loads a
// headerless block through the ROM's LD-BYTES to 40000, unpacks it (each byte XOR 0x55) to
// 50000 and jumps there.
Bytes machine_code_line()
{
    const Bytes game = game_of(2000, 3);
    const auto low = static_cast<std::uint8_t>(game.size() & 0xFF);
    const auto high = static_cast<std::uint8_t>(game.size() >> 8);
    Basic line;
    line << basic::randomize << basic::usr;
    line.val(line_code) << ":" << basic::rem;
    line.bytes = joined({line.bytes,
                         {0xDD, 0x21, 0x40, 0x9C},             // LD IX,40000
                         {0x11, low, high},                    // LD DE,length
                         {0x3E, 0xFF, 0x37},                   // LD A,0xFF: SCF: a data block
                         {0xCD, 0x56, 0x05},                   // CALL LD-BYTES
                         {0x21, 0x40, 0x9C, 0x11, 0x50, 0xC3}, // LD HL,40000: LD DE,50000
                         {0x01, low, high},                    // LD BC,length
                         {0x7E, 0xEE, 0x55, 0x12},       // unpack: LD A,(HL): XOR 0x55: LD (DE),A
                         {0x23, 0x13, 0x0B, 0x78, 0xB1}, // INC HL: INC DE: DEC BC: LD A,B: OR C
                         {0x20, 0xF5},                   // JR NZ,unpack
                         {0xC3, 0x50, 0xC3}});           // JP 50000
    Bytes packed = game;
    for (std::uint8_t& byte : packed) {
        byte ^= 0x55;
    }
    return joined({program_blocks(basic_line(10, line)), data_block(packed)});
}

// A BASIC game, alone on its tape: FLASH, PRINT and two CLEARs, then PAUSE 0 for a key.
Bytes basic_game()
{
    Basic line;
    line << basic::clear;
    line.number(29999) << ":" << flash;
    line.number(1) << ":" << basic::print << "\"hello\":" << flash;
    line.number(0) << ":" << basic::clear;
    line.number(30999) << ":" << pause;
    line.number(0);
    return program_blocks(basic_line(10, line));
}

struct CapturedCase {
    const char* title;
    Bytes tape;
    std::uint16_t start; // the game's first instruction
    bool loads_screen;   // the game's tape loads a screen, and the game draws nothing after
    bool rom_speed_too;  // tapemill's tape at the ROM's speed too, not only fast's TZX and WAV
};

std::ostream& operator<<(std::ostream& stream, const CapturedCase& c)
{
    return stream << c.title;
}

// The machine at the game's first instruction, after LOAD "" of tape.
struct Started {
    std::array<std::uint8_t, 65536> memory;
    std::array<int, 15> registers;
};

constexpr Z80_REG_T compared[] = {regAF, regBC, regDE, regHL, regAF_, regBC_,  regDE_, regHL_,
                                  regIX, regIY, regSP, regI,  regIM,  regIFF1, regIFF2};
constexpr const char* register_names[] = {"AF", "BC", "DE", "HL", "AF'", "BC'",  "DE'", "HL'",
                                          "IX", "IY", "SP", "I",  "IM",  "IFF1", "IFF2"};

// The machine at the first instruction at start, after LOAD "" of tape, once the bytes there
// are game's: tapemill's loader may run its own code at the game's address before its last
// block brings the game's bytes back.
Started run_to_start(const fs::path& tape, std::uint16_t start, const Bytes& game)
{
    SpectrumMachine machine(SINCLAIR_ROM, tape.string(), false);
    machine.type_load();
    bool started = false;
    while (machine.now() < 400 * second && !started) {
        started = machine.run_for(400 * second - machine.now(), start) &&
                  std::equal(game.begin(), game.end(), machine.memory().begin() + start);
        if (!started) {
            machine.run_for(1);
        }
    }
    EXPECT_TRUE(started) << tape.filename() << ": the game did not start, report "
                         << (machine.memory()[23610] & 0x7F);
    Started state{machine.memory(), {}};
    for (std::size_t at = 0; at < state.registers.size(); ++at) {
        state.registers[at] = machine.reg(compared[at]);
    }
    return state;
}

// Flags 3 and 5 as a repeating block instruction goes back for another round: z80ex takes them
// as on the last round, the chip (and tapemill's Z80) from the instruction's address. A game's
// machine taken on tapemill's Spectrum carries the chip's wherever an interrupt pushed F then,
// in the stack's old contents below SP, which the witness's own run of the game's tape holds
// otherwise.
constexpr std::uint8_t block_round_flags = 0x28;

// Whether ours may differ from own at address: the 37 bytes below SP, the counters, and flags 3
// and 5 in the stack's old contents below SP.
bool may_differ(std::size_t address, int sp, std::uint8_t ours, std::uint8_t own)
{
    const auto distance = static_cast<std::uint16_t>(sp - static_cast<int>(address));
    const bool below_sp = distance >= 1 && distance <= 37;
    const bool counter =
        (address >= 23552 && address <= 23560) || (address >= 23672 && address < 23675);
    const bool old_stack =
        static_cast<int>(address) < sp && (ours & ~block_round_flags) == (own & ~block_round_flags);
    return below_sp || counter || old_stack;
}

class CapturedGame : public testing::TestWithParam<CapturedCase>
{
};

TEST_P(CapturedGame, StartsFromTapemillsTapeAsFromItsOwn)
{
    const CapturedCase& c = GetParam();
    TempFolder folder;
    write_file(folder.path / "game.tap", c.tape);
    Bytes picture(6912);
    for (std::size_t at = 0; at < picture.size(); ++at) {
        picture[at] = static_cast<std::uint8_t>(at % 251);
    }
    write_file(folder.path / "picture.scr", picture);
    std::vector<std::vector<std::string>> runs = {
        {"--game=game.tap", "--speed=fast", "picture.scr", "fast.tzx"},
        {"--game=game.tap", "--speed=fast", "picture.scr", "fast.wav"}};
    if (c.rom_speed_too) {
        runs.push_back({"--game=game.tap", "picture.scr", "rom.tzx"});
    }
    const Started own = run_to_start(folder.path / "game.tap", c.start, {});
    const Bytes game(own.memory.begin() + c.start, own.memory.begin() + c.start + 8);
    for (const std::vector<std::string>& args : runs) {
        const ProgramRun run = run_program(TAPEMILL_PICTURE_PATH, args, folder.path);
        ASSERT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find("Loading game on a 48K Spectrum...\n"), std::string::npos)
            << run.out;
        const fs::path tape = folder.path / args.back();
        const Started ours = run_to_start(tape, c.start, game);
        for (std::size_t at = 0; at < own.registers.size(); ++at) {
            EXPECT_EQ(ours.registers[at], own.registers[at])
                << tape.filename() << ": " << register_names[at];
        }
        std::string differing;
        for (std::size_t address = 23296; address < 65536; ++address) {
            if (ours.memory[address] != own.memory[address] &&
                !may_differ(address, own.registers[10], ours.memory[address],
                            own.memory[address])) {
                differing += " " + std::to_string(address) + ": " +
                             std::to_string(ours.memory[address]) + " not " +
                             std::to_string(own.memory[address]);
            }
        }
        EXPECT_EQ(differing, "") << tape.filename() << ": RAM differs, SP " << own.registers[10];
        if (c.loads_screen) {
            EXPECT_TRUE(std::equal(picture.begin(), picture.end(), ours.memory.begin() + 16384))
                << tape.filename() << ": the picture";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Games, CapturedGame,
    testing::Values(CapturedCase{"clear_23999", clear_23999(), 24000, true, true},
                    CapturedCase{"fills_high_memory", fills_high_memory(), 32768, false, false},
                    CapturedCase{"machine_code_line", machine_code_line(), 50000, false, false},
                    CapturedCase{"basic_game", basic_game(), pause_waits, false, true}),
    [](const testing::TestParamInfo<CapturedCase>& info) { return std::string(info.param.title); });

} // namespace
