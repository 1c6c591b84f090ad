#include "rom/spectrum_machine.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace
{

constexpr std::uint64_t frame = 69888; // T-states from one frame interrupt to the next
constexpr std::uint16_t after_border_restore = 0x054A; // in SA/LD-RET, just after its OUT

std::vector<std::uint8_t> file_bytes(const std::string& file)
{
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

} // namespace

SpectrumMachine::SpectrumMachine(const std::string& rom_file, const std::string& tape_file)
{
    const std::vector<std::uint8_t> rom_bytes = file_bytes(rom_file);
    if (rom_bytes.size() != 16384) {
        throw std::runtime_error("cannot read the 16 KiB ROM " + rom_file);
    }
    std::copy(rom_bytes.begin(), rom_bytes.end(), memory_.begin());
    if (libspectrum_init() != LIBSPECTRUM_ERROR_NONE) {
        throw std::runtime_error("libspectrum_init failed");
    }
    tape_ = libspectrum_tape_alloc();
    const std::vector<std::uint8_t> tape_bytes = file_bytes(tape_file);
    if (libspectrum_tape_read(tape_, tape_bytes.data(), tape_bytes.size(), LIBSPECTRUM_ID_UNKNOWN,
                              tape_file.c_str()) != LIBSPECTRUM_ERROR_NONE) {
        libspectrum_tape_free(tape_);
        throw std::runtime_error("libspectrum cannot read the tape " + tape_file);
    }
    cpu_ = z80ex_create(read_memory, this, write_memory, this, read_port, this, write_port, this,
                        read_interrupt_vector, this);
}

SpectrumMachine::~SpectrumMachine()
{
    z80ex_destroy(cpu_);
    libspectrum_tape_free(tape_);
}

bool SpectrumMachine::run_for(std::uint64_t tstates, int stop_at)
{
    const std::uint64_t end = now_ + tstates;
    while (now_ < end) {
        if (now_ >= next_frame_) {
            // The interrupt line is held for 32 T-states at the start of each frame.
            const int taken = z80ex_int(cpu_);
            if (taken > 0 || now_ >= next_frame_ + 32) {
                now_ += static_cast<std::uint64_t>(taken);
                next_frame_ += frame;
            }
        }
        now_ += static_cast<std::uint64_t>(z80ex_step(cpu_));
        const int pc = z80ex_get_reg(cpu_, regPC);
        if (pc == after_border_restore && !z80ex_last_op_type(cpu_)) {
            restored_borders_.push_back(border_);
        }
        if (pc == stop_at) {
            return true;
        }
    }
    return false;
}

void SpectrumMachine::type(Key key, Key shift)
{
    for (const Key held : {key, shift}) {
        if (held.row >= 0) {
            keyboard_[static_cast<std::size_t>(held.row)] |=
                static_cast<std::uint8_t>(1 << held.bit);
        }
    }
    run_for(5 * frame);
    keyboard_.fill(0);
    run_for(5 * frame);
}

void SpectrumMachine::start_tape()
{
    playing_ = true;
    tape_start_ = now_;
    play_tape_until(now_);
}

// Each edge the tape reports comes with its flags and the time to the next one; the EAR level
// flips at every edge that is one, and some edges set it outright.
void SpectrumMachine::play_tape_until(std::uint64_t time)
{
    while (playing_ && !tape_ended_ && tape_start_ + next_edge_ <= time) {
        libspectrum_dword gap = 0;
        int flags = 0;
        if (libspectrum_tape_get_next_edge(&gap, &flags, tape_) != LIBSPECTRUM_ERROR_NONE) {
            throw std::runtime_error("libspectrum cannot play the tape");
        }
        if ((flags & LIBSPECTRUM_TAPE_FLAGS_NO_EDGE) == 0) {
            ear_ = !ear_;
        }
        if ((flags & LIBSPECTRUM_TAPE_FLAGS_LEVEL_LOW) != 0) {
            ear_ = false;
        }
        if ((flags & LIBSPECTRUM_TAPE_FLAGS_LEVEL_HIGH) != 0) {
            ear_ = true;
        }
        tape_ended_ = (flags & LIBSPECTRUM_TAPE_FLAGS_TAPE) != 0;
        next_edge_ += gap;
    }
}

Z80EX_BYTE SpectrumMachine::read_memory(Z80EX_CONTEXT*, Z80EX_WORD address, int, void* machine)
{
    return static_cast<SpectrumMachine*>(machine)->memory_[address];
}

void SpectrumMachine::write_memory(Z80EX_CONTEXT*, Z80EX_WORD address, Z80EX_BYTE value,
                                   void* machine)
{
    if (address >= 16384) {
        static_cast<SpectrumMachine*>(machine)->memory_[address] = value;
    }
}

// Port 0xFE (any port with bit 0 clear): the keys of the half-rows whose address lines (A8 to
// A15) are low, a clear bit for a key held, and the EAR level in bit 6, sampled at the very
// T-state of the IN instruction that reads it.
Z80EX_BYTE SpectrumMachine::read_port(Z80EX_CONTEXT* cpu, Z80EX_WORD port, void* machine)
{
    auto* self = static_cast<SpectrumMachine*>(machine);
    if ((port & 0x01) != 0) {
        return 0xFF;
    }
    std::uint8_t keys = 0;
    for (std::size_t row = 0; row < 8; ++row) {
        if ((port & (0x100 << row)) == 0) {
            keys |= self->keyboard_[row];
        }
    }
    self->play_tape_until(self->now_ + static_cast<std::uint64_t>(z80ex_op_tstate(cpu)));
    return static_cast<Z80EX_BYTE>((self->ear_ ? 0xFF : 0xBF) & ~keys);
}

void SpectrumMachine::write_port(Z80EX_CONTEXT*, Z80EX_WORD port, Z80EX_BYTE value, void* machine)
{
    if ((port & 0x01) == 0) {
        static_cast<SpectrumMachine*>(machine)->border_ = value & 7;
    }
}

// Interrupt mode 1 ignores the bus, which floats high.
Z80EX_BYTE SpectrumMachine::read_interrupt_vector(Z80EX_CONTEXT*, void*)
{
    return 0xFF;
}
