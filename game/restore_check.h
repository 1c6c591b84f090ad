#pragma once

#include "game/capture.h"
#include "game/snapshot.h"

#include <cstddef>
#include <cstdint>

// A tape made to bring back a 48K machine, proven before it is written: played into tapemill's
// Spectrum as its owner would play it (machine/spectrum.h, Sinclair's ROM, LOAD "" typed), and the
// machine at the first instruction at its PC, once the tape's last block has been read, compared
// with the machine it was made from.
//
// Every register must be as it was but R, which the loader's own instructions move on; every
// byte of RAM but the 37 below SP, which the loader's last steps use as a stack, and the
// counters that the frame interrupt moves on while it loads: FRAMES (23672-23674), LAST K (23560)
// and KSTATE (23552-23559).

enum class RestoreProblem : std::uint8_t {
    none,
    not_started, // the tape never reached the machine's PC
    registers,   // a register, the interrupt state or the border differs
    memory,      // a byte of RAM differs: address says which
};

struct RestoreCheck {
    RestoreProblem problem;
    std::uint16_t address; // memory: the first address that differs
    std::uint64_t tstates; // the load's time, from the tape's start to the machine's start
};

// Plays tape (a TZX or TAP image of size bytes) with rom, into work's Spectrum, and compares the
// machine it brings back with expected; replayed is working storage.
RestoreCheck check_restore(const std::uint8_t* rom, const std::uint8_t* tape, std::size_t size,
                           const Snapshot& expected, CaptureWork& work, Snapshot& replayed);
