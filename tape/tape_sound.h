#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// The sound of a TAP image's blocks as the Spectrum ROM saves them, for the EAR socket: a
// square wave of 8-bit mono samples at 44100 Hz, low 0x00 and high 0xFF. Lengths are in
// T-states of the Spectrum's 3.5 MHz clock:
//
//   pilot   8063 pulses of 2168 before a header block (flag byte below 128), 3223 before data
//   sync    one pulse of 667, then one of 735
//   bytes   flag first, checksum last; each bit two pulses, 855 for a 0 and 1710 for a 1,
//           the most significant bit first
//   pause   3500000 (one second) at the low level, after every block
//
// The first pilot pulse of a block is high and the levels alternate from there, so every block
// ends on a high pulse and its pause begins with a falling edge: the edge the loader times the
// last bit by. Each edge falls on the sample nearest to its time, so every pulse is within one
// sample of its length and the sound never drifts from the Spectrum's clock.

// How far the sound has got: T-states since it began, and the samples that cover them.
struct SoundClock {
    std::uint64_t tstates;
    std::uint64_t samples;
};

// The 44-byte header of a WAV file: RIFF, a PCM format chunk (one channel, 44100 Hz, 8 bits),
// then the data chunk's header.
using WaveHeader = std::array<std::uint8_t, 44>;

// The number of samples that cover the first tstates T-states of the sound.
std::uint64_t samples_at(std::uint64_t tstates);

// The T-states that the sound of block (length bytes, at least 1: the flag byte) lasts, its
// pause included.
std::uint64_t block_sound_tstates(const std::uint8_t* block, std::size_t length);

// Stores the header of a WAV file of samples samples. A RIFF file holds at most 4294967258.
void build_wave_header(WaveHeader& header, std::uint32_t samples);

// Writes the samples of block (length bytes, at least 1) from clock on, and moves clock past
// them. Returns false, having stopped, when a write falls short.
bool write_block_sound(std::FILE* sound, const std::uint8_t* block, std::size_t length,
                       SoundClock& clock);

// What a TAP image's sound plays at one moment.
enum class TapePiece : std::uint8_t {
    silence, // a pause, or the end
    pilot,   // a pilot tone or its sync pulses
    data,    // a block's bytes
};

// Where the sound of a TAP image is at one sample. heard counts the bytes of the image, from
// its start, whose sound has ended; a block's two length bytes make no sound of their own and
// count as heard once its pilot tone begins.
struct TapePlace {
    std::size_t heard;
    TapePiece piece;
};

// Where the sound of the TAP image tape (size bytes) is at sample, by the same edges that
// write_block_sound places. Should the image end inside a block, that block and the rest are
// never heard.
TapePlace place_in_tape(const std::uint8_t* tape, std::size_t size, std::uint64_t sample);
