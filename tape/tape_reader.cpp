#include "tape/tape_reader.h"

#include <cstdlib>

namespace
{

[[noreturn]] void end_on_tape_error(std::FILE* tape, const char* tape_name)
{
    if (std::ferror(tape) != 0) {
        std::printf("Error reading %s...!\n", tape_name);
    } else {
        std::printf("Damaged tape file %s...!\n", tape_name);
    }
    std::exit(1);
}

} // namespace

std::size_t read_tap_block(std::FILE* tape, const char* tape_name, TapBlock& block)
{
    std::array<std::uint8_t, 2> length_bytes;
    const std::size_t got = std::fread(length_bytes.data(), 1, 2, tape);
    if (got == 0 && std::feof(tape) != 0) {
        return 0;
    }
    const std::size_t length = length_bytes[0] | static_cast<std::size_t>(length_bytes[1]) << 8;
    if (got != 2 || length == 0 || std::fread(block.data(), 1, length, tape) != length) {
        end_on_tape_error(tape, tape_name);
    }
    return length;
}
