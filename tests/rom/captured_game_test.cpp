// Games' own tapes that tapemill's loader cannot follow by their BASIC, shaped like the field's:
// tapemill-picture loads each on its own Spectrum and makes a tape of the machine it takes as
// the game starts. On the tests' own emulator (z80ex, libspectrum's tape), with Sinclair's ROM,
// the game's own tape and tapemill's are each run from LOAD "" to the game's first instruction,
// and the machines compared: every register but R, every byte of RAM but the screen (the
// picture's), the 37 below SP that tapemill's loader takes and the counters the frame interrupt
// moves on (FRAMES, LAST K, KSTATE), and flags 3 and 5 wherever F left them, which z80ex works
// out otherwise than the chip (below).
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

// CLEAR start - 1: LOAD ""CODE: RANDOMIZE USR start, its numbers as VAL "..." if val.
Basic loads_code_at(std::uint16_t start, bool val)
{
    const auto number = [val](Basic& line, std::uint32_t value) -> Basic& {
        return val ? line.val(value) : line.number(value);
    };
    Basic line;
    line << basic::clear;
    number(line, start - 1U) << ":" << basic::load << "\"\"" << basic::code << ":"
                             << basic::randomize << basic::usr;
    number(line, start);
    return line;
}

// Code that fills memory from 32768 to the top, leaving tapemill's loader no room.
Bytes fills_high_memory()
{
    const Basic line = loads_code_at(32768, true);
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

// The game of a later load: a BASIC loader's code at 30000 loads level 1, headerless, to 40000
// and starts it; level 1 turns the border red and loads level 2, after a stop on the tape, to
// 50000 through the ROM's LD-BYTES, and jumps there.
constexpr std::uint16_t level_2_at = 50000;

Bytes level_2()
{
    return game_of(1500, 6);
}

Bytes later_load()
{
    const Basic line = loads_code_at(30000, false);
    const Bytes level_1 = joined({{0x3E, 0x02, 0xD3, 0xFE},             // border red
                                  {0xDD, 0x21, 0x50, 0xC3},             // LD IX,50000
                                  {0x11, 0xDC, 0x05},                   // LD DE,1500
                                  {0x3E, 0xFF, 0x37, 0xCD, 0x56, 0x05}, // CALL LD-BYTES
                                  {0xC3, 0x50, 0xC3}});                 // JP 50000
    const auto length = static_cast<std::uint8_t>(level_1.size());
    const Bytes loader = {0xDD, 0x21,   0x40, 0x9C,             // LD IX,40000
                          0x11, length, 0x00,                   // LD DE,length
                          0x3E, 0xFF,   0x37, 0xCD, 0x56, 0x05, // CALL LD-BYTES
                          0xC3, 0x40,   0x9C};                  // JP 40000
    Bytes tape = tzx_of(joined(
        {program_blocks(basic_line(10, line)), code_blocks(loader, 30000), data_block(level_1)}));
    const Bytes level = data_block(level_2());
    const Bytes stop_then_level = {0x20,
                                   0x00,
                                   0x00,
                                   0x10,
                                   0xE8,
                                   0x03,
                                   static_cast<std::uint8_t>((level.size() - 2) & 0xFF),
                                   static_cast<std::uint8_t>((level.size() - 2) >> 8)};
    return joined({tape, stop_then_level, {level.begin() + 2, level.end()}});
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

// Runs machine on to the first instruction at start once the bytes there are code's, until
// limit T-states from reset: tapemill's loader may run its own code at the game's address
// before its last block brings the game's bytes back. Whether it got there.
bool run_to_code(SpectrumMachine& machine, std::uint16_t start, const Bytes& code,
                 std::uint64_t limit)
{
    while (machine.now() < limit) {
        if (machine.run_for(limit - machine.now(), start) &&
            std::equal(code.begin(), code.end(), machine.memory().begin() + start)) {
            return true;
        }
        machine.run_for(1);
    }
    return false;
}

// The machine at the first instruction at start, after LOAD "" of tape, once the bytes there
// are game's.
Started run_to_start(const fs::path& tape, std::uint16_t start, const Bytes& game)
{
    SpectrumMachine machine(SINCLAIR_ROM, tape.string(), false);
    machine.type_load();
    const bool started = run_to_code(machine, start, game, 400 * second);
    EXPECT_TRUE(started) << tape.filename() << ": the game did not start, report "
                         << (machine.memory()[23610] & 0x7F);
    Started state{machine.memory(), {}};
    for (std::size_t at = 0; at < state.registers.size(); ++at) {
        state.registers[at] = machine.reg(compared[at]);
    }
    return state;
}

// Flags 3 and 5, where z80ex and the chip part (as the Z80's own tests say): a repeating block
// instruction's round takes them from the instruction's address, and SCF and CCF from A and F
// together, on the chip and on tapemill's Spectrum, which z80ex does otherwise. A game taken on
// tapemill's Spectrum holds the chip's wherever F was pushed and left in memory (the stack's
// old contents, from before a CLEAR too) or kept, so those two bits may differ, and no other.
constexpr unsigned flags_53 = 0x28;

bool same_but_flags_53(unsigned ours, unsigned own)
{
    return ((ours ^ own) & ~flags_53) == 0;
}

// Whether ours may differ from own at address: the 37 bytes below SP, the counters, and flags 3
// and 5.
bool may_differ(std::size_t address, int sp, std::uint8_t ours, std::uint8_t own)
{
    const auto distance = static_cast<std::uint16_t>(sp - static_cast<int>(address));
    const bool below_sp = distance >= 1 && distance <= 37;
    const bool counter =
        (address >= 23552 && address <= 23560) || (address >= 23672 && address < 23675);
    return below_sp || counter || same_but_flags_53(ours, own);
}

class CapturedGame : public testing::TestWithParam<CapturedCase>
{
};

TEST_P(CapturedGame, StartsFromTapemillsTapeAsFromItsOwn)
{
    const CapturedCase& c = GetParam();
    TempFolder folder;
    const std::string file = c.tape[0] == 'Z' ? "game.tzx" : "game.tap";
    write_file(folder.path / file, c.tape);
    Bytes picture(6912);
    for (std::size_t at = 0; at < picture.size(); ++at) {
        picture[at] = static_cast<std::uint8_t>(at % 251);
    }
    write_file(folder.path / "picture.scr", picture);
    std::vector<std::vector<std::string>> runs = {
        {"--game=" + file, "--speed=fast", "picture.scr", "fast.tzx"},
        {"--game=" + file, "--speed=fast", "picture.scr", "fast.wav"}};
    if (c.rom_speed_too) {
        runs.push_back({"--game=" + file, "picture.scr", "rom.tzx"});
    }
    const Started own = run_to_start(folder.path / file, c.start, {});
    const Bytes game(own.memory.begin() + c.start, own.memory.begin() + c.start + 8);
    for (const std::vector<std::string>& args : runs) {
        const ProgramRun run = run_program(TAPEMILL_PICTURE_PATH, args, folder.path);
        ASSERT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find("Loading game on a 48K Spectrum...\n"), std::string::npos)
            << run.out;
        const fs::path tape = folder.path / args.back();
        const Started ours = run_to_start(tape, c.start, game);
        for (std::size_t at = 0; at < own.registers.size(); ++at) {
            const bool af = compared[at] == regAF || compared[at] == regAF_;
            EXPECT_TRUE(ours.registers[at] == own.registers[at] ||
                        (af && same_but_flags_53(ours.registers[at], own.registers[at])))
                << tape.filename() << ": " << register_names[at] << " " << ours.registers[at]
                << " not " << own.registers[at];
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
                    CapturedCase{"basic_game", basic_game(), pause_waits, false, true},
                    CapturedCase{"later_load", later_load(), 40000, false, false}),
    [](const testing::TestParamInfo<CapturedCase>& info) { return std::string(info.param.title); });

} // namespace

namespace
{

// Level 2 of the later load, at the game's own tape's stop and at tapemill's (which holds the
// blocks after the stop as they were), reaches the game when it asks for it: from TZX and WAV.
TEST(LaterLoad, ReachesTheGameFromTapemillsTapeAsFromItsOwn)
{
    TempFolder folder;
    write_file(folder.path / "game.tzx", later_load());
    write_file(folder.path / "picture.scr", Bytes(6912, 0x38));
    for (const char* output : {"fast.tzx", "fast.wav"}) {
        const ProgramRun run =
            run_program(TAPEMILL_PICTURE_PATH,
                        {"--game=game.tzx", "--speed=fast", "picture.scr", output}, folder.path);
        ASSERT_EQ(run.status, 0) << run.out;
    }
    const Bytes level = level_2();
    for (const char* tape : {"game.tzx", "fast.tzx", "fast.wav"}) {
        SpectrumMachine machine(SINCLAIR_ROM, (folder.path / tape).string(), false);
        machine.type_load();
        EXPECT_TRUE(run_to_code(machine, level_2_at, level, 200 * second))
            << tape << ": level 2 never started";
    }
}

} // namespace
