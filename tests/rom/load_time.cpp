// Times a load on the whole emulated 48K Spectrum, for the benchmark of loading speeds:
//   tapemill_load_time <rom> <tape> <screen.scr> [run address]
// boots, types LOAD "", starts the tape, and prints the emulated seconds from the tape's start
// until the code reaches its run address, given one, or else until the screen in memory is the
// screen file's, to the byte. Ends with status 0 when it got there within 10 minutes, 1 when
// not, 2 on a usage or file error.
#include "rom/whole_machine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

constexpr std::uint64_t second = 3'500'000;

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s <rom> <tape> <screen.scr> [run address]\n", argv[0]);
        return 2;
    }
    try {
        const std::vector<std::uint8_t> screen = file_bytes(argv[3]);
        if (screen.size() != 6912) {
            std::fprintf(stderr, "%s is not a 6912-byte screen\n", argv[3]);
            return 2;
        }
        SpectrumMachine machine(argv[1], argv[2]);
        machine.type_load();
        const std::uint64_t start = machine.now();
        const std::uint64_t limit = start + (600 * second);
        bool there = false;
        if (argc == 5) {
            there = machine.run_for(limit - start, std::atoi(argv[4]));
        }
        while (argc == 4 && !there && machine.now() < limit) {
            machine.run_for(second / 100);
            there = std::equal(screen.begin(), screen.end(), machine.memory().begin() + 16384);
        }
        std::printf("%.2f\n", static_cast<double>(machine.now() - start) / second);
        return there ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 2;
    }
}
