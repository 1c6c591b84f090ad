#include "app/game_tape_input.h"

#include "app/streams.h"
#include "game/restore_check.h"
#include "machine/sinclair_rom.h"
#include "tape/tzx_image.h"

#include <cstdio>
#include <cstdlib>

namespace
{

// Prints message, which names the game (name) and may give up to two numbers, and ends the
// process with status 1.
[[noreturn]] void refuse_game(const char* message, const char* name, unsigned number = 0,
                              unsigned other = 0)
{
    // A message that gives fewer numbers leaves the rest unread, as printf allows.
    // cppcheck-suppress wrongPrintfScanfArgNum
    std::printf(message, name, number, other);
    std::exit(1);
}

void refuse_tape(TapeProblem problem, const char* name, unsigned block)
{
    switch (problem) {
    case TapeProblem::none:
        return;
    case TapeProblem::not_a_tape:
        refuse_game("Not a game's tape or snapshot tapemill-picture reads: %s...! (TAP, TZX, .z80 "
                    "or .sna)\n",
                    name);
    case TapeProblem::damaged:
        refuse_game("Damaged tape file %s: block %u is cut short...!\n", name, block);
    case TapeProblem::custom_timing:
        refuse_game("Game %s, block %u: a turbo or custom-timed block, which only the game's "
                    "own loader reads; bring a snapshot of the game instead...!\n",
                    name, block);
    case TapeProblem::too_many:
        refuse_game("Game %s holds more blocks than a game's tape...!\n", name);
    case TapeProblem::not_48k:
        refuse_game("Game %s, block %u: the tape says the game does not run on a 48K "
                    "Spectrum: it needs a 128K Spectrum...!\n",
                    name, block);
    }
}

// plan's statements, as the BASIC loader takes them.
LoaderStatements game_statements(const GamePlan& plan)
{
    return {plan.before.data(), plan.before_length, plan.after.data(), plan.after_length};
}

// The code plan loads, from file, for the loader of program (made by build_game_turbo_program
// from plan), into code; false when the code or a CLEAR reach below the end of program, or the
// code is more than 48K.
bool plan_code(const GameFile& file, const GamePlan& plan, const BasicProgram& program,
               TurboCode& code)
{
    code = {};
    code.count = plan.count;
    code.ramtop = plan.ramtop;
    code.statements_first = plan.before_length > 0;
    std::uint32_t lowest = plan.ramtop + 1;
    std::size_t total = 0;
    for (std::size_t piece = 0; piece < plan.count; ++piece) {
        const GamePiece& bytes = plan.pieces[piece];
        code.pieces[piece] = {&file.bytes[bytes.offset], bytes.length, bytes.at};
        lowest = bytes.at < lowest ? bytes.at : lowest;
        total += bytes.length;
    }
    return lowest >= lowest_code_address(program) && total <= 49152;
}

// Follows the BASIC loader of the game's tape, whose blocks are read, into program and code;
// false when tapemill's loader cannot follow it, or the game's code does not fit beside it.
bool follow_basic_loader(const GameFile& file, const GameBlocks& blocks,
                         const TurboOptions& options, int border, BasicProgram& program,
                         TurboCode& code)
{
    GamePlan plan;
    std::uint16_t line = 0;
    std::uint16_t block = 0;
    if (plan_game(file, blocks, plan, line, block) != PlanProblem::none) {
        return false;
    }
    build_game_turbo_program(options, border, game_statements(plan), plan.count, program);
    if (!plan_code(file, plan, program, code)) {
        return false;
    }
    for (std::size_t piece = 0; piece < plan.count; ++piece) {
        std::printf("Code: %u bytes at %u\n", static_cast<unsigned>(plan.pieces[piece].length),
                    static_cast<unsigned>(plan.pieces[piece].at));
    }
    std::printf("Starts at %u\n", static_cast<unsigned>(plan.start));
    return true;
}

double in_seconds(std::uint64_t tstates)
{
    return static_cast<double>(tstates) / 3'500'000;
}

} // namespace

void read_tape_file(std::FILE* stream, const char* name, GameFile& file)
{
    file.length = std::fread(file.bytes.data(), 1, file.bytes.size(), stream);
    const bool whole = std::ferror(stream) == 0 && std::fgetc(stream) == EOF;
    if (std::ferror(stream) != 0) {
        refuse_game("Error reading %s...!\n", name);
    }
    if (!whole) {
        refuse_game("File %s is larger than a game's tape...! (160K at most)\n", name);
    }
}

void read_snapshot_file(const GameFile& file, const char* name, bool z80, Snapshot& snapshot)
{
    const SnapshotProblem problem = z80 ? read_z80(file.bytes.data(), file.length, snapshot)
                                        : read_sna(file.bytes.data(), file.length, snapshot);
    if (problem == SnapshotProblem::damaged) {
        refuse_game("Damaged snapshot %s...!\n", name);
    }
    if (problem == SnapshotProblem::other_machine) {
        refuse_game("Snapshot %s is of a 128K Spectrum or another machine, not of a 48K one...!\n",
                    name);
    }
    std::printf("A 48K Spectrum, stopped at %u\n", static_cast<unsigned>(snapshot.pc));
}

GameKind read_game(const char* game_name, const char* output_name, const TurboOptions& options,
                   int border, GameFile& file, Snapshot& snapshot, CaptureWork& work,
                   BasicProgram& program, TurboCode& code, std::size_t& later_at)
{
    later_at = 0;
    std::printf("Reading game...\n");
    StreamBuffer buffer;
    std::FILE* stream = open_stream(game_name, "rb", buffer);
    refuse_overwriting_input(stream, output_name);
    read_tape_file(stream, game_name, file);
    static_cast<void>(std::fclose(stream)); // only read from: nothing to lose at its close
    GameBlocks blocks;
    std::uint16_t block = 0;
    // Not a TZX image, nor a chain of TAP blocks: a snapshot, .sna by its length, else .z80.
    const TapeProblem tape_problem = read_game_blocks(file, blocks, block);
    const bool tzx = file.length >= 10 && is_tzx_signature(file.bytes.data());
    if (tape_problem != TapeProblem::none && !tzx) {
        const bool sna = file.length == sna_length;
        if (sna || read_z80(file.bytes.data(), file.length, snapshot) != SnapshotProblem::damaged) {
            read_snapshot_file(file, game_name, !sna, snapshot);
            build_snapshot_turbo_program(options, border, program);
            return GameKind::snapshot;
        }
    }
    // Blocks that only a loader of the game's own reads, or more than a BASIC loader loads, are
    // the Spectrum's to follow; a damaged tape or one that needs a 128K Spectrum is refused.
    const bool own_loader =
        tape_problem == TapeProblem::custom_timing || tape_problem == TapeProblem::too_many;
    if (!own_loader) {
        refuse_tape(tape_problem, game_name, block);
        if (follow_basic_loader(file, blocks, options, border, program, code)) {
            return GameKind::tape;
        }
    }
    later_at = capture_tape_game(game_name, file, work, snapshot);
    build_snapshot_turbo_program(options, border, program);
    return GameKind::captured;
}

std::size_t capture_tape_game(const char* game_name, const GameFile& file, CaptureWork& work,
                              Snapshot& snapshot)
{
    std::printf("Loading game on a 48K Spectrum...\n");
    const CaptureResult result =
        capture_game(sinclair_rom, file.bytes.data(), file.length, work, snapshot);
    switch (result.problem) {
    case CaptureProblem::none:
        break;
    case CaptureProblem::no_game:
        refuse_game("Game %s starts no game within 15 minutes of loading on a 48K Spectrum...!\n",
                    game_name);
    case CaptureProblem::rejected:
        refuse_game("Game %s, block %u: its loader rejects the block: the Spectrum reports "
                    "\"R Tape loading error\"...!\n",
                    game_name, result.block);
    case CaptureProblem::needs_128k:
        refuse_game("Game %s: the tape says the game does not run on a 48K Spectrum: it needs a "
                    "128K Spectrum...!\n",
                    game_name);
    }
    if (result.back_to_basic) {
        std::printf("BASIC waits for a key after block %u, %.1f s into the tape\n",
                    static_cast<unsigned>(result.blocks_played), in_seconds(result.tstates));
    } else {
        std::printf("The game starts at %u after block %u, %.1f s into the tape\n",
                    static_cast<unsigned>(snapshot.pc), static_cast<unsigned>(result.blocks_played),
                    in_seconds(result.tstates));
    }
    std::printf("Machine taken: PC %u, SP %u, interrupt mode %u, interrupts %s, border %u\n",
                static_cast<unsigned>(snapshot.pc), static_cast<unsigned>(snapshot.sp),
                static_cast<unsigned>(snapshot.im), snapshot.iff1 ? "on" : "off",
                static_cast<unsigned>(snapshot.border));
    if (result.later_load) {
        std::printf("Its tape stops there for a later load\n");
    }
    return result.later_blocks_at;
}

TurboCode snapshot_game_code(const char* game_name, const TurboOptions& options, Snapshot& snapshot,
                             MachineStart& start)
{
    start = {snapshot.af,  snapshot.bc,  snapshot.de, snapshot.hl,   snapshot.af2,   snapshot.bc2,
             snapshot.de2, snapshot.hl2, snapshot.ix, snapshot.iy,   snapshot.sp,    snapshot.pc,
             snapshot.i,   snapshot.r,   snapshot.im, snapshot.iff1, snapshot.border};
    TurboCode code;
    if (!snapshot_code(options, start, snapshot.ram, code)) {
        refuse_game("Snapshot %s has its stack at %u, too near the ROM for the %u bytes below it "
                    "that tapemill's loader takes...!\n",
                    game_name, snapshot.sp, snapshot_stack_bytes);
    }
    return code;
}

void prove_game_tape(const char* game_name, const TzxImage& tzx, const Snapshot& snapshot,
                     CaptureWork& work)
{
    std::printf("Proving the tape on a 48K Spectrum...\n");
    Snapshot replayed;
    const RestoreCheck check =
        check_restore(sinclair_rom, tzx.bytes.data(), tzx.length, snapshot, work, replayed);
    switch (check.problem) {
    case RestoreProblem::none:
        break;
    case RestoreProblem::not_started:
        refuse_game("tapemill's tape of %s never starts the game; nothing written...!\n",
                    game_name);
    case RestoreProblem::registers:
        refuse_game("tapemill's tape of %s starts the game with other registers; nothing "
                    "written...!\n",
                    game_name);
    case RestoreProblem::memory:
        refuse_game("tapemill's tape of %s starts the game with other memory at %u; nothing "
                    "written...!\n",
                    game_name, check.address);
    }
    std::printf("The game starts %.1f s into tapemill's tape\n", in_seconds(check.tstates));
}
