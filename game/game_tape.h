#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// A game's file, whole, as read: room for any 48K game's tape, TAP or TZX, with room over, and
// for a 128K Spectrum's snapshot, to tell it apart.
struct GameFile {
    std::array<std::uint8_t, 163840> bytes;
    std::size_t length;
};

// A data block of a game's tape, at the ROM's speed: its bytes (a flag, data and a check) from
// offset on in the file, and its number as a tape lister counts the file's blocks, from 1.
struct GameBlock {
    std::size_t offset;
    std::size_t length;
    std::uint16_t number;
};

struct GameBlocks {
    std::array<GameBlock, 256> blocks;
    std::size_t count;
};

// Why a game's tape is not one tapemill brings, and the block it found that at (its number).
enum class TapeProblem : std::uint8_t {
    none,
    not_a_tape,    // neither a TZX image nor a chain of TAP blocks that fills the file
    damaged,       // a block cut short, or of no bytes
    custom_timing, // a block a plain loader cannot read: turbo, custom timings, a direct recording
    too_many,      // more blocks than a game's tape takes
    not_48k,       // a TZX hardware block says the game does not run on a 48K Spectrum (the
                   // blocks are all read even so)
};

// The game's data blocks, in tape order, of file as a TZX image (told by its signature) or a
// TAP image. A TZX image's blocks of text, archive information, groups, pauses and hardware
// are passed over. Returns none and fills blocks, or the problem and sets number to the block
// it found it at.
TapeProblem read_game_blocks(const GameFile& file, GameBlocks& blocks, std::uint16_t& number);
