#include "tape/screen_tape.h"

#include <algorithm>
#include <numeric>

void build_screen_tape(const TapePrefix& prefix, const Screen& screen, ScreenTape& tape)
{
    std::copy(prefix.begin(), prefix.end(), tape.begin());
    std::copy(screen.begin(), screen.end(), tape.begin() + 24);
    tape[6936] = std::accumulate(
        screen.begin(), screen.end(), std::uint8_t{0xFF},
        [](std::uint8_t sum, std::uint8_t byte) { return static_cast<std::uint8_t>(sum ^ byte); });
}
