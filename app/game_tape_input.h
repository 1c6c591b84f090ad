#pragma once

#include "game/game_plan.h"
#include "game/game_tape.h"
#include "tape/basic_loader.h"
#include "tape/turbo_tape.h"

#include <cstdio>

// Reads the whole of stream, a tape named name, into file. A failing read prints "Error reading
// ...", and a tape longer than file "... larger than a game's tape", and ends the process with
// status 1.
void read_tape_file(std::FILE* stream, const char* name, GameFile& file);

// Reads the game's tape named game_name into file, making sure that output_name is another
// file, and follows its BASIC loader into plan, printing what it found. A tape that is not a game's
// tapemill can bring prints a line naming the block or the BASIC line and why, and ends the process
// with status 1.
void read_game_tape(const char* game_name, const char* output_name, GameFile& file, GamePlan& plan);

// The code plan loads, from file, for the loader of program (made by build_game_turbo_program
// from plan). Code or a CLEAR that reach below the end of program, or code of more than 48K,
// print their line and end the process with status 1.
TurboCode game_code(const char* game_name, const GameFile& file, const GamePlan& plan,
                    const BasicProgram& program);

// plan's statements, as the BASIC loader takes them.
LoaderStatements game_statements(const GamePlan& plan);
