#pragma once

#include "game/snapshot.h"
#include "machine/spectrum.h"
#include "tape/tape_player.h"

#include <array>
#include <cstddef>
#include <cstdint>

// Loads a game from its own tape on tapemill's 48K Spectrum (machine/spectrum.h), an Issue 3
// with Sinclair's ROM, as its owner would: turned on, 3 seconds to boot, LOAD "" typed, the deck
// started; and takes the machine as a snapshot at the moment the game starts.
//
// Where a game starts. Every address in RAM that the Z80 fetches an instruction at is marked as
// it is run. Once the tape's last block has been read (its last pulse of sound has ended), the
// game starts at the first instruction fetched at an address in RAM never run before, unless an
// instruction run before ends right where it begins (within the 4 bytes before it): that is the
// loader running on, into its own code after its last block, and is marked and passed by. For a
// BASIC loader that is the target of its USR, the first code in RAM that runs at all; for a
// loader of its own, the first code it jumps, calls or returns to away from its own, the game's.
// Whatever runs from there on reads nothing more from the tape, so the snapshot goes on as the
// tape would have. A loader whose own code first runs after the last block, apart from the code
// it has run (an unpacker called once at the end, say), is taken there, where it still does all
// the game needs.
//
// A tape that goes back to BASIC (a BASIC game, or a loader that ends in PAUSE 0) is taken once
// its last block has been read and BASIC waits for a key: in the ROM's key-waiting loop (the
// editor's, or INPUT's, at WAIT-KEY1, 0x15DE) or PAUSE 0's (PAUSE-1's HALT, 0x1F3D, with BC 0).
//
// A tape that stops for a later load ends its first load there: a stop (a 0x20 block of 0 ms, or
// a 0x2A block, which stops a 48K Spectrum's deck) or a silence of 5 seconds or more, each with
// more sound after it. Its game is taken by the same rules, once the last block before the stop
// has been read; the deck stands at a stop, and a silence counts only if the game starts before
// the sound after it. A silence the game does not start in is a gap in the load like any other.
//
// The addresses are those of Sinclair's ROM, and its report R, "Tape loading error", is how the
// ROM's loader, and most loaders of their own, reject a block.

// Why no game was taken.
enum class CaptureProblem : std::uint8_t {
    none,
    no_game,    // no game started within the limit
    rejected,   // BASIC reported "R Tape loading error": block and report say where, and which
    needs_128k, // the TZX hardware block says the game does not run on a 48K Spectrum: not run
};

// What a capture came to.
struct CaptureResult {
    CaptureProblem problem;
    std::uint64_t tstates;       // emulated, from the tape's start to the game's start
    std::uint32_t blocks_played; // the last block that sounded before the game started, counted
                                 // from 1 as a tape lister counts the image's blocks
    bool back_to_basic;          // taken where BASIC waits for a key
    std::uint32_t block;         // rejected: the block under way when BASIC reported, from 1
    std::uint8_t report;         // ERR_NR (23610) as BASIC last reported: the report's code
                                 // less 1, 26 for R; 0xFF, OK, if it never reported
    bool later_load;             // the tape stopped for a later load
    std::size_t later_blocks_at; // where in the image the first block after the stop begins
};

// The ROM's report R, as ERR_NR holds it.
constexpr std::uint8_t tape_loading_error = 26;

// Where a tape stops, for a later load or for good.
enum class TapeBreak : std::uint8_t {
    end,     // the tape's end, or the limit's
    stop,    // a stop block, with sound after it
    silence, // a silence of 5 seconds or more, with sound after it
};

// A stretch of the tape, as the deck plays it from the tape's start: its sound, then its break.
// Times are T-states of the deck's playing, from the tape's start.
struct TapeStretch {
    std::uint64_t sound_end;  // when its last pulse of sound ends: its last block has been read
    std::uint64_t next_sound; // after a silence, when the next stretch's sound begins
    TapeBreak ends_in;
    std::uint32_t last_block; // the last block that sounded in it, from 1; 0 for none
    std::size_t rest_at;      // after a stop or a silence, the first block to begin after it
};

// The capture's work memory, some 200 KiB, owned by the caller: the Spectrum; the RAM addresses
// the Z80 has fetched an instruction at since the tape started, 1 for each; a tape player to
// survey the tape with; the tape's stretches, the first 64 (later breaks are passed by); and
// the screen as it was when the last block the game was taken after had been read.
struct CaptureWork {
    Spectrum spectrum;
    std::array<std::uint8_t, 49152> run; // from 16384 on
    TapePlayer survey;
    std::array<TapeStretch, 64> stretches;
    std::size_t stretch_count;
    std::array<std::uint8_t, 6912> loaded_screen;
};

// 15 emulated minutes, in T-states: no tape takes longer to start its game.
constexpr std::uint64_t capture_limit = std::uint64_t{15} * 60 * 3'500'000;

// Loads the game on tape (a TAP or TZX image of size bytes, held whole) on a 48K Spectrum with
// rom (Sinclair's 16 KiB ROM) and fills snapshot with the machine as the game starts: RAM from
// 16384, every register (R as the Z80 has it), the interrupt mode and flip-flops, the border from
// the last OUT to port 0xFE. A game that has not started limit T-states after the tape's start is
// no game; snapshot is filled only when problem is none. With start_at, an address, the game
// starts at the first instruction fetched there once the last block has been read, whatever ran
// there before: where a tape made to bring back a known machine must bring it.
CaptureResult capture_game(const std::uint8_t* rom, const std::uint8_t* tape, std::size_t size,
                           CaptureWork& work, Snapshot& snapshot,
                           std::uint64_t limit = capture_limit,
                           std::uint32_t start_at = no_address);

// Puts picture, a screen's 6912 bytes, in place of the screen the game's tape loaded in snapshot,
// taken by capture_game with work: each byte of the screen as the tape's last block left it
// becomes the picture's, and a byte the game changed after that, its own drawing, stays.
void show_picture(const CaptureWork& work, const std::uint8_t* picture, Snapshot& snapshot);
