#pragma once

#include "screen/screen_types.h"
#include "tape/basic_loader.h"
#include "tape/lz_pack.h"
#include "tape/tape_sound.h"
#include "tape/tzx_image.h"

#include <array>
#include <cstddef>
#include <cstdint>

// How fast a game's tape loads: at the ROM's own speed, or by tapemill's turbo loader at one of
// its two (tape/turbo_loader.asm), safe for cassettes and long cables, fast for sound played by
// a computer, a phone or a digital player.
enum class Speed : std::uint8_t { rom, safe, fast };

// A turbo block's timings at speed (safe or fast), with a pause of pause_ms after it: a pilot of
// 600 pulses of 1200 T-states, sync pulses of 400; for a 0 two pulses of 265 (safe) or 238
// (fast), for a 1 two of 530 or 437.
BlockTimings turbo_timings(Speed speed, std::uint16_t pause_ms);

// The BASIC loader of a turbo tape (speed safe or fast), as the Spectrum lists it:
//
//   10 REM <the turbo loader and its table>
//   20 BORDER 0: CLEAR 24575: RANDOMIZE USR 23760
//
// without a border, no BORDER; without code, CLEAR 32767 and PAUSE 0 at the end, to wait for a
// key under the screen. The loader's table is left empty, for build_turbo_tape.
void build_turbo_program(Speed speed, const LoaderPlan& plan, BasicProgram& program);

// The code a turbo tape loads, if any.
struct TurboCode {
    const std::uint8_t* bytes; // nullptr for none
    std::size_t length;
    std::uint16_t at;
    std::uint16_t run_at;
};

// Room for the packer's work and what it makes.
struct TurboWork {
    PackWork pack;
    PackedBytes code;                      // the code's block
    std::array<std::uint8_t, 6913> screen; // the screen's, packed or not, and its check
};

// Fills the table of program, made by build_turbo_program, and builds the whole tape into tzx:
// the BASIC loader's header and program at the ROM's speed, named name (10 bytes), then the
// screen and the code as turbo blocks, each packed: the screen unpacked from a copy kept in
// memory the code has not yet taken, the code in place. Returns false when the code leaves the
// turbo loader's block loader no room in memory the ULA does not delay (32768 to 65367, with
// the machine stack's 256 bytes below the code free too), or the screen no room to wait in.
bool build_turbo_tape(Speed speed, const Screen& screen, const TurboCode& code,
                      const std::uint8_t* name, BasicProgram& program, TurboWork& work,
                      TzxImage& tzx);
