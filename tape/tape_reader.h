#pragma once

#include "tape/tape_sound.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// One block of a TAP image, without its two length bytes: a flag byte, data, a checksum; or the
// data of a TZX image's block, whose symbols, a pulse each, may take two bytes for each byte
// that tapemill's turbo loader loads.
using TapBlock = std::array<std::uint8_t, 131072>;

// Whether tape, at its start, is a TZX image: reads its signature and version if so, else goes
// back to the start. A failing read prints "Error reading ..." and ends the process with
// status 1.
bool read_tzx_signature(std::FILE* tape, const char* tape_name);

// Reads the next block that makes a sound, of a TAP image or of a TZX image past its signature
// (tzx), into block, with the timings it plays at; returns its length, or 0 at the end. A TZX
// image's text and archive blocks are passed over. A block of no bytes or one cut short prints
// "Damaged tape file ...", one of a kind or shape that tapes of tapemill's do not hold, or
// longer than block, "Unsupported tape block in ...", and a failing read "Error reading ...",
// naming tape_name, and ends the process with status 1.
std::size_t read_tape_block(std::FILE* tape, const char* tape_name, bool tzx, TapBlock& block,
                            BlockTimings& timings);
