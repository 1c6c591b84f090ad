#include "tape/tape_reader.h"

#include "tape/tzx_image.h"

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

[[noreturn]] void end_on_unsupported_block(const char* tape_name)
{
    std::printf("Unsupported tape block in %s...!\n", tape_name);
    std::exit(1);
}

void read_exactly(std::FILE* tape, const char* tape_name, std::uint8_t* bytes, std::size_t count)
{
    if (std::fread(bytes, 1, count, tape) != count) {
        end_on_tape_error(tape, tape_name);
    }
}

std::size_t read_tzx_block(std::FILE* tape, const char* tape_name, TapBlock& block,
                           BlockTimings& timings)
{
    for (int id; (id = std::fgetc(tape)) != EOF;) {
        const auto block_id = static_cast<std::uint8_t>(id);
        const std::size_t head_length = tzx_head_length(block_id);
        if (head_length == 0) {
            end_on_unsupported_block(tape_name);
        }
        std::array<std::uint8_t, 48> head;
        read_exactly(tape, tape_name, head.data(), head_length);
        const TzxBlock found = read_tzx_head(block_id, head.data());
        if (found.data && found.following > block.size()) {
            end_on_unsupported_block(tape_name);
        }
        if (!found.data) {
            for (std::size_t skipped = 0; skipped < found.following; ++skipped) {
                read_exactly(tape, tape_name, block.data(), 1);
            }
            continue;
        }
        if (found.following == 0) {
            end_on_tape_error(tape, tape_name);
        }
        read_exactly(tape, tape_name, block.data(), found.following);
        bool whole_bytes = true;
        timings = data_timings(block_id, head.data(), block[0], whole_bytes);
        if (!whole_bytes) {
            end_on_unsupported_block(tape_name);
        }
        return found.following;
    }
    if (std::ferror(tape) != 0) {
        end_on_tape_error(tape, tape_name);
    }
    return 0;
}

// Reads the next block of the TAP image tape into block and returns its length, or 0 at the end
// of the image. A block of no bytes or one cut short prints "Damaged tape file ...", and a
// failing read "Error reading ...", naming tape_name, and ends the process with status 1.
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

} // namespace

bool read_tzx_signature(std::FILE* tape, const char* tape_name)
{
    std::array<std::uint8_t, 10> signature{};
    const std::size_t got = std::fread(signature.data(), 1, 10, tape);
    if (std::ferror(tape) != 0) {
        end_on_tape_error(tape, tape_name);
    }
    if (got == 10 && is_tzx_signature(signature.data())) {
        return true;
    }
    if (std::fseek(tape, 0, SEEK_SET) != 0) {
        std::printf("Error reading %s...!\n", tape_name);
        std::exit(1);
    }
    return false;
}

std::size_t read_tape_block(std::FILE* tape, const char* tape_name, bool tzx, TapBlock& block,
                            BlockTimings& timings)
{
    if (tzx) {
        return read_tzx_block(tape, tape_name, block, timings);
    }
    const std::size_t length = read_tap_block(tape, tape_name, block);
    if (length != 0) {
        timings = rom_timings(block[0]);
    }
    return length;
}
