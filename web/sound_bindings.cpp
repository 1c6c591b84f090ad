// What the page calls besides tapemill's main: tapemill-wav's run, and where in a tape its
// sound is, as C functions it can reach by name.
#include "app/run_tape_sound.h"
#include "tape/tape_sound.h"

#include <cstdint>
#include <emscripten.h>

extern "C" {

// Runs `tapemill-wav tape_name sound_name` on the program's files, as main runs tapemill.
EMSCRIPTEN_KEEPALIVE int tapemill_wav(char* tape_name, char* sound_name)
{
    char program_name[] = "tapemill-wav";
    char* argv[] = {program_name, tape_name, sound_name, nullptr};
    return run_tape_sound(3, argv);
}

// place_in_tape's heard for the TAP image tape (size bytes) at sample.
EMSCRIPTEN_KEEPALIVE std::uint32_t tapemill_heard(const std::uint8_t* tape, std::uint32_t size,
                                                  std::uint32_t sample)
{
    return static_cast<std::uint32_t>(place_in_tape(tape, size, sample).heard);
}

// place_in_tape's piece for the same: 0 silence, 1 pilot tone or sync, 2 data.
EMSCRIPTEN_KEEPALIVE int tapemill_piece(const std::uint8_t* tape, std::uint32_t size,
                                        std::uint32_t sample)
{
    return static_cast<int>(place_in_tape(tape, size, sample).piece);
}
}
