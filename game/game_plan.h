#pragma once

#include "game/game_tape.h"

#include <array>
#include <cstddef>
#include <cstdint>

// A block of code a game's BASIC loads: length bytes from offset on in the game's file, to at.
struct GamePiece {
    std::uint16_t at;
    std::uint16_t length;
    std::size_t offset;
};

// What a game's BASIC loader does, for tapemill's loader to do alike. Its statements, copied as
// the game has them, are split in two: those that set up the machine before its blocks load
// (CLEAR, colours, CLS), each followed by a ':', and those that come after the last block, each
// after a ':' (its POKEs, PAUSEs and the USR that starts the game); a POKE that a later block
// loads over is left out, as the game's own load undoes it.
struct GamePlan {
    std::array<GamePiece, 8> pieces; // the code blocks, in tape order
    std::size_t count;
    std::array<std::uint8_t, 256> before;
    std::size_t before_length;
    std::array<std::uint8_t, 256> after;
    std::size_t after_length;
    std::uint32_t ramtop; // RAMTOP while the blocks load: the CLEAR before them, else 65367
    std::uint16_t start;  // where the USR starts the game
};

// Why a game's BASIC is not a loader that tapemill can follow.
enum class PlanProblem : std::uint8_t {
    none,
    no_loader,     // the tape does not start with a BASIC program's header and its block
    statement,     // a statement that loaders do not use: the BASIC is the game, not its loader
    other_program, // LOAD "" of another BASIC program
    no_block,      // a LOAD that finds no header of code, or no block of its length after it
    longer_block,  // a block longer than its LOAD asks for
    damaged_block, // a block whose check fails
    undescribed,   // a block that the BASIC does not load, as its machine code loads it
    no_start,      // no USR that starts machine code
    too_long,      // more statements or code blocks than tapemill's loader has room for
};

// Follows the BASIC program that starts file's tape (its blocks read by read_game_blocks) from
// its first line to run, statement by statement, up to the USR that starts the game, taking a
// LOAD's header and block from the tape in turn. Returns none and fills plan, or the problem,
// with line set to the BASIC line it lies in and block to the tape's block it lies at (0 for
// none).
PlanProblem plan_game(const GameFile& file, const GameBlocks& blocks, GamePlan& plan,
                      std::uint16_t& line, std::uint16_t& block);
