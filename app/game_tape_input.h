#pragma once

#include "game/capture.h"
#include "game/game_plan.h"
#include "game/game_tape.h"
#include "game/snapshot.h"
#include "loader/basic_loader.h"
#include "loader/turbo_tape.h"
#include "tape/tzx_image.h"

#include <cstdio>

// Reads the whole of stream, a tape named name, into file. A failing read prints "Error reading
// ...", and a tape longer than file "... larger than a game's tape", and ends the process with
// status 1.
void read_tape_file(std::FILE* stream, const char* name, GameFile& file);

// Reads a 48K snapshot, .z80 (z80) or .sna, named name, from file. A damaged snapshot, or one of
// another machine, prints its line and ends the process with status 1.
void read_snapshot_file(const GameFile& file, const char* name, bool z80, Snapshot& snapshot);

// What a game's file holds, told by its content, and how it is brought back: a tape whose BASIC
// loader tapemill's loader follows, a 48K snapshot, or a tape loaded on tapemill's Spectrum and
// taken as a snapshot as the game starts.
enum class GameKind : std::uint8_t { tape, snapshot, captured };

// Reads the game named game_name into file, making sure that output_name is another file, and
// makes program, the BASIC loader of its tape with options and border, printing what it found: a
// tape whose BASIC loader tapemill's loader can follow, and whose code fits beside it, into code;
// a snapshot, or any other game's tape loaded on tapemill's Spectrum (capture_tape_game), into
// snapshot. A file that is neither a tape nor a snapshot, a damaged tape, a game that needs a
// 128K Spectrum or that tapemill cannot bring prints its line and ends the process with status 1.
// A game taken on the Spectrum whose tape stops for a later load leaves later_at where the
// blocks after the stop begin in file, else 0.
GameKind read_game(const char* game_name, const char* output_name, const TurboOptions& options,
                   int border, GameFile& file, Snapshot& snapshot, CaptureWork& work,
                   BasicProgram& program, TurboCode& code, std::size_t& later_at);

// Loads the game's tape, file, on tapemill's Spectrum with Sinclair's ROM and takes the machine
// into snapshot as the game starts (game/capture.h), printing where it started; returns where
// the blocks after a stop for a later load begin in file, or 0. A tape that starts no game, or
// whose loader rejects a block, prints why and ends the process with status 1.
std::size_t capture_tape_game(const char* game_name, const GameFile& file, CaptureWork& work,
                              Snapshot& snapshot);

// The code of a snapshot's tape for the loader of build_snapshot_turbo_program with options: the
// snapshot's memory, changed below its SP for the code that restores start, the snapshot's
// registers. A stack too close to the ROM for that code prints its line and ends the process with
// status 1.
TurboCode snapshot_game_code(const char* game_name, const TurboOptions& options, Snapshot& snapshot,
                             MachineStart& start);

// Proves tzx, the tape made of snapshot (made ready by snapshot_game_code), on tapemill's
// Spectrum (game/restore_check.h), and prints how long it takes to load. A tape that does not
// bring the machine back as it was prints what differs and ends the process with status 1.
void prove_game_tape(const char* game_name, const TzxImage& tzx, const Snapshot& snapshot,
                     CaptureWork& work);
