#include "tape/turbo_tape.h"

#include "tape/tape_image.h"
#include "tape/turbo_loader_code.h"

#include <cstring>

namespace
{

constexpr std::uint16_t udg_start = 65368;   // BASIC's user-defined graphics, kept
constexpr std::uint16_t fast_memory = 32768; // the ULA delays none of the memory from here up
constexpr std::uint16_t stack_room = 256;    // for the machine stack, below the CLEAR address
constexpr std::uint16_t no_code_clear = 32767;
constexpr std::size_t table_length = 5 + (2 * 8);

const std::uint8_t* loader_code(Speed speed, std::size_t& length)
{
    length = speed == Speed::fast ? turbo_loader_fast_length : turbo_loader_safe_length;
    return speed == Speed::fast ? turbo_loader_fast : turbo_loader_safe;
}

// The room the block loader needs, as the loader's first JR jumps over it.
std::uint16_t block_loader_room(Speed speed)
{
    std::size_t length = 0;
    const std::uint8_t* code = loader_code(speed, length);
    return static_cast<std::uint16_t>(code[2] | code[3] << 8);
}

void store_word(std::uint8_t* at, std::uint32_t value)
{
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

bool overlaps(std::uint32_t start, std::uint32_t length, std::uint32_t other,
              std::uint32_t other_length)
{
    return start < other + other_length && other < start + length;
}

// Where the block loader runs: just below BASIC's graphics when the code leaves room there, else
// from 32768 when the code starts far enough above it; 0 when neither.
std::uint32_t block_loader_place(const TurboCode& code, std::uint16_t room)
{
    const std::uint32_t top = udg_start - room;
    if (code.bytes == nullptr || code.at + code.length <= top) {
        return top;
    }
    return code.at >= fast_memory + room + stack_room ? fast_memory : 0;
}

// Where the packed screen waits to be unpacked: at the code's address, which the code takes only
// later; else from 32768 (past the block loader, should it run there), clear of the code and the
// machine stack's 256 bytes below it; 0 when neither is free. Without code, from 32768, above
// the stack.
std::uint32_t screen_place(const TurboCode& code, std::uint32_t length, std::uint32_t loader,
                           std::uint16_t room)
{
    if (code.bytes == nullptr) {
        return fast_memory;
    }
    if (code.at + length <= udg_start && !overlaps(code.at, length, loader, room)) {
        return code.at;
    }
    const std::uint32_t place = fast_memory + (loader == fast_memory ? room : 0);
    const bool clear = !overlaps(place, length, code.at - stack_room,
                                 static_cast<std::uint32_t>(stack_room + code.length));
    return clear ? place : 0;
}

// Sets entry of table to a block of length bytes that loads at load_at and unpacks to
// unpacked bytes from unpack_to on (0: none).
void set_entry(std::uint8_t* table, std::size_t entry, std::uint32_t load_at, std::size_t length,
               std::uint32_t unpack_to, std::size_t unpacked)
{
    std::uint8_t* at = table + 5 + (8 * entry);
    store_word(at, load_at);
    store_word(at + 2, static_cast<std::uint32_t>(length));
    store_word(at + 4, unpack_to);
    store_word(at + 6, static_cast<std::uint32_t>(unpacked));
}

// Puts the XOR of block's length bytes after them.
void add_check(std::uint8_t* block, std::size_t length)
{
    std::uint8_t check = 0;
    for (std::size_t byte = 0; byte < length; ++byte) {
        check ^= block[byte];
    }
    block[length] = check;
}

} // namespace

BlockTimings turbo_timings(Speed speed, std::uint16_t pause_ms)
{
    const bool fast = speed == Speed::fast;
    return {1200,
            600,
            400,
            400,
            static_cast<std::uint16_t>(fast ? 238 : 265),
            static_cast<std::uint16_t>(fast ? 437 : 530),
            pause_ms};
}

void build_turbo_program(Speed speed, const LoaderPlan& plan, BasicProgram& program)
{
    std::size_t length = 0;
    const std::uint8_t* code = loader_code(speed, length);
    std::uint8_t with_table[1024] = {};
    std::memcpy(with_table, code, length);
    const auto clear_to = static_cast<std::uint16_t>(plan.has_code ? plan.at - 1 : no_code_clear);
    build_machine_code_program(with_table, length + table_length, plan, clear_to, program);
}

bool build_turbo_tape(Speed speed, const Screen& screen, const TurboCode& code,
                      const std::uint8_t* name, BasicProgram& program, TurboWork& work,
                      TzxImage& tzx)
{
    const std::uint16_t room = block_loader_room(speed);
    const std::uint32_t loader = block_loader_place(code, room);
    std::size_t tail = 0;
    std::size_t screen_length = pack(screen.data(), 6912, false, work.pack, work.code, tail);
    const bool screen_packed = screen_length < 6912;
    const std::uint32_t waiting =
        screen_place(code, static_cast<std::uint32_t>(screen_length), loader, room);
    if (loader == 0 || (screen_packed && waiting == 0)) {
        return false;
    }

    // The table: where the block loader runs, where the code starts, and the blocks. The
    // screen is packed, or as it is into its place should packing not gain.
    std::size_t loader_length = 0;
    loader_code(speed, loader_length);
    std::uint8_t* table = program.bytes.data() + 5 + loader_length;
    store_word(table, loader);
    store_word(table + 2, code.bytes != nullptr ? code.run_at : 0);
    table[4] = code.bytes != nullptr ? 2 : 1;
    if (screen_packed) {
        std::memcpy(work.screen.data(), work.code.data(), screen_length);
        set_entry(table, 0, waiting, screen_length, 16384, 6912);
    } else {
        screen_length = 6912;
        std::memcpy(work.screen.data(), screen.data(), screen_length);
        set_entry(table, 0, 16384, screen_length, 0, 0);
    }
    add_check(work.screen.data(), screen_length);

    // The code, packed to unpack in place: the stream loaded to end where the code's packed
    // part ends, the rest of the code as it is behind it.
    std::size_t code_length = 0;
    if (code.bytes != nullptr) {
        const std::size_t stream = pack(code.bytes, code.length, true, work.pack, work.code, tail);
        code_length = stream + tail;
        std::memcpy(work.code.data() + stream, code.bytes + code.length - tail, tail);
        const auto load_at = static_cast<std::uint32_t>(code.at + code.length - code_length);
        set_entry(table, 1, load_at, code_length, stream != 0 ? code.at : 0, code.length - tail);
        add_check(work.code.data(), code_length);
    }

    // The tape: the loader's header and program at the ROM's speed, with short pauses, for the
    // loader catches the first turbo block's pilot however soon it starts; then the screen,
    // whose pause lasts out its unpacking before the code's pilot; then the code.
    TapeImage rom_blocks;
    rom_blocks.length = 0;
    const auto length = static_cast<std::uint16_t>(program.length);
    append_header(rom_blocks, 0, name, length, 10, length);
    append_block(rom_blocks, 0xFF, program.bytes.data(), program.length);
    start_tzx(tzx, name);
    add_standard_block(tzx, rom_blocks.bytes.data() + 2, 19, 100);
    add_standard_block(tzx, rom_blocks.bytes.data() + 23, program.length + 2, 100);
    add_turbo_block(tzx, turbo_timings(speed, code.bytes != nullptr ? 400 : 100),
                    work.screen.data(), screen_length + 1);
    if (code.bytes != nullptr) {
        add_turbo_block(tzx, turbo_timings(speed, 100), work.code.data(), code_length + 1);
    }
    return true;
}
