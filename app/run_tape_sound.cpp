#include "app/run_tape_sound.h"

#include "app/streams.h"
#include "tape/tape_reader.h"
#include "tape/tape_sound.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{

void print_banner()
{
    std::printf("\n\nTAPEMILL-WAV version 1.1\n");
    std::printf("Plays a ZX Spectrum tape image\n");
    std::printf("into a WAV file of its sound, for\n");
    std::printf("the Spectrum's EAR socket\n\n");
}

[[noreturn]] void show_usage()
{
    std::printf("Usage : TAPEMILL-WAV <tape file input> <wave file output>\n");
    std::printf("Example : TAPEMILL-WAV jetset.tap jetset.wav\n\n");
    std::exit(2);
}

// The samples that the whole image's sound takes, read before anything is written, so that a
// tape that cannot be played makes no sound file at all. A WAV file holds at most 4294967258;
// the count stops there, long before it could overflow.
std::uint32_t count_samples(std::FILE* tape, const char* tape_name, const char* sound_name,
                            TapBlock& block)
{
    SoundClock clock = {0, 0, 44100};
    BlockTimings timings{};
    const bool tzx = read_tzx_signature(tape, tape_name);
    for (std::size_t length;
         (length = read_tape_block(tape, tape_name, tzx, block, timings)) != 0;) {
        pass_block_sound(timings, block.data(), length, clock);
        if (clock.samples > 4294967258) {
            std::printf("Tape too long for a WAV file %s...!\n", sound_name);
            std::exit(1);
        }
    }
    if (clock.tstates == 0) {
        std::printf("No blocks in %s...!\n", tape_name);
        std::exit(1);
    }
    return static_cast<std::uint32_t>(clock.samples);
}

} // namespace

int run_tape_sound(int argc, char** argv)
{
    TapBlock block;
    WaveHeader header;
    BlockTimings timings{};
    SoundClock clock = {0, 0, 44100};
    StreamBuffer tape_buffer;  // in use until the streams are closed, or written out at exit:
    StreamBuffer sound_buffer; // both happen before the run returns

    // 1. Announce the program and check the arguments before any file is touched.
    print_banner();
    if (argc != 3) {
        show_usage();
    }
    const char* tape_name = argv[1];
    const char* sound_name = argv[2];
    std::printf("Playing %s into %s....\n", tape_name, sound_name);

    // 2. Open the tape, make sure the sound is another file, and time the whole tape.
    std::FILE* tape = open_stream(tape_name, "rb", tape_buffer);
    refuse_overwriting_input(tape, sound_name);
    std::printf("Timing tape blocks...\n");
    const std::uint32_t samples = count_samples(tape, tape_name, sound_name, block);

    // 3. Go back to the tape's start, create the sound and write its header, then each block's.
    if (std::fseek(tape, 0, SEEK_SET) != 0) {
        std::printf("Error reading %s...!\n", tape_name);
        std::exit(1);
    }
    std::FILE* sound = open_stream(sound_name, "wb", sound_buffer);
    build_wave_header(header, samples, 44100);
    if (std::fwrite(header.data(), 44, 1, sound) != 1) {
        std::printf("Error writing to %s...!\n", sound_name);
        std::exit(1);
    }
    std::printf("Writing WAV file...\n");
    const bool tzx = read_tzx_signature(tape, tape_name);
    for (std::size_t length;
         (length = read_tape_block(tape, tape_name, tzx, block, timings)) != 0;) {
        if (!write_block_sound(sound, timings, block.data(), length, clock)) {
            std::printf("Error writing to %s...!\n", sound_name);
            std::exit(1);
        }
    }
    // A tape that changed between the two readings would leave a header that lies.
    if (clock.samples != samples) {
        std::printf("Error reading %s...!\n", tape_name);
        std::exit(1);
    }

    // 4. Close, where a full disk shows up.
    static_cast<void>(std::fclose(tape)); // only read from: nothing to lose at its close
    if (std::fclose(sound) != 0) {
        std::printf("Error writing to %s...!\n", sound_name);
        std::exit(1);
    }
    std::printf("\nSound done, %.1f seconds...!\n", static_cast<double>(samples) / 44100);
    return 0;
}
