#include "tape/screen_tape.h"

#include <algorithm>

void build_screen_tape(const TapePrefix& prefix, const Screen& screen, ScreenTape& tape)
{
    std::copy(prefix.begin(), prefix.end(), tape.begin());
    std::copy(screen.begin(), screen.end(), tape.begin() + 24);
    std::uint8_t checksum = 0xFF;
    for (const std::uint8_t byte : screen) {
        checksum ^= byte;
    }
    tape[6936] = checksum;
}
