#include "screen/palette.h"

Colour spectrum_colour(int index, bool bright)
{
    const std::uint8_t level = bright ? 0xFF : 0xD7;
    return {(index & 2) != 0 ? level : std::uint8_t{0}, (index & 4) != 0 ? level : std::uint8_t{0},
            (index & 1) != 0 ? level : std::uint8_t{0}};
}

void list_colour_candidates(Bright bright, Candidates& candidates)
{
    // Each colour at both levels, in the place 8 * BRIGHT + index.
    for (int place = 0; place < 16; ++place) {
        candidates.colours[static_cast<std::size_t>(place)] =
            spectrum_colour(place % 8, place >= 8);
    }
    candidates.colour_count = 16;
    candidates.count = 0;
    for (int level = 0; level < 2; ++level) {
        const bool is_bright = level == 1;
        if ((bright == Bright::off && is_bright) || (bright == Bright::on && !is_bright)) {
            continue;
        }
        for (int ink = 0; ink < 8; ++ink) {
            for (int paper = ink; paper < 8; ++paper) {
                // Black on black looks the same at both levels: with either, it is listed once.
                if (bright == Bright::either && is_bright && paper == 0) {
                    continue;
                }
                const auto attribute =
                    static_cast<std::uint8_t>((is_bright ? 0x40 : 0) | (paper << 3) | ink);
                const int level_place = is_bright ? 8 : 0;
                candidates.list[candidates.count++] = {
                    attribute, spectrum_colour(ink, is_bright), spectrum_colour(paper, is_bright),
                    static_cast<std::uint8_t>(level_place + ink),
                    static_cast<std::uint8_t>(level_place + paper)};
            }
        }
    }
}

void list_mono_candidate(Candidates& candidates)
{
    candidates.colours[0] = {0, 0, 0};
    candidates.colours[1] = {255, 255, 255};
    candidates.colour_count = 2;
    candidates.list[0] = {0x38, candidates.colours[0], candidates.colours[1], 0, 1};
    candidates.count = 1;
}

void render_screen(const Screen& screen, ScreenPicture& picture)
{
    for (std::size_t y = 0; y < 192; ++y) {
        for (std::size_t x = 0; x < 256; ++x) {
            const std::uint8_t attribute = screen[attribute_offset(x, y)];
            const bool ink = (screen[display_offset(x, y)] & display_bit(x)) != 0;
            const int index = ink ? attribute & 7 : (attribute >> 3) & 7;
            const Colour colour = spectrum_colour(index, (attribute & 0x40) != 0);
            for (std::size_t channel = 0; channel < 3; ++channel) {
                picture[(3 * ((256 * y) + x)) + channel] = colour[channel];
            }
        }
    }
}
