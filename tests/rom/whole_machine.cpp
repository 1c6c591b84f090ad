#include "rom/whole_machine.h"

#include <algorithm>
#include <stdexcept>

namespace
{

constexpr std::uint64_t frame = 69888; // T-states from one frame interrupt to the next
constexpr std::uint16_t after_border_restore = 0x054A; // in SA/LD-RET, just after its OUT
constexpr std::uint64_t first_contended = 14335;       // T-states after the interrupt
constexpr std::uint64_t line = 224;
constexpr int held_up[8] = {6, 5, 4, 3, 2, 1, 0, 0};

} // namespace

SpectrumMachine::SpectrumMachine(const std::string& rom_file, const std::string& tape_file)
    : tape_(tape_file)
{
    const std::vector<std::uint8_t> rom_bytes = file_bytes(rom_file);
    if (rom_bytes.size() != 16384) {
        throw std::runtime_error("cannot read the 16 KiB ROM " + rom_file);
    }
    std::copy(rom_bytes.begin(), rom_bytes.end(), memory_.begin());
    cpu_ = z80ex_create(read_memory, this, write_memory, this, read_port, this, write_port, this,
                        read_interrupt_vector, this);
}

SpectrumMachine::~SpectrumMachine()
{
    z80ex_destroy(cpu_);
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

void SpectrumMachine::run_code_at(std::uint16_t address, const std::vector<std::uint8_t>& bytes)
{
    std::copy(bytes.begin(), bytes.end(), memory_.begin() + address);
    z80ex_set_reg(cpu_, regPC, address);
}

void SpectrumMachine::type_load()
{
    const Key l{6, 1};
    const Key o{5, 1};
    const Key a{1, 0};
    const Key d{1, 2};
    const Key p{5, 0};
    const Key symbol_shift{7, 1};
    const Key enter{6, 0};
    run_for(3 * 3'500'000);
    for (const Key key : {l, o, a, d}) {
        type(key);
    }
    type(p, symbol_shift);
    type(p, symbol_shift);
    type(enter);
    start_tape();
}

void SpectrumMachine::start_tape()
{
    playing_ = true;
    tape_start_ = now_;
}

int SpectrumMachine::contention(std::uint64_t time) const
{
    // The frame under way began one frame before the next interrupt is due.
    const std::uint64_t in_frame = (time + frame - next_frame_) % frame;
    if (in_frame < first_contended || in_frame >= first_contended + (192 * line)) {
        return 0;
    }
    const std::uint64_t in_line = (in_frame - first_contended) % line;
    return in_line < 128 ? held_up[in_line % 8] : 0;
}

void SpectrumMachine::contend(Z80EX_CONTEXT* cpu)
{
    const std::uint64_t time = now_ + static_cast<std::uint64_t>(z80ex_op_tstate(cpu));
    const int delay = contention(time);
    if (delay > 0) {
        z80ex_w_states(cpu, static_cast<unsigned>(delay));
    }
}

Z80EX_BYTE SpectrumMachine::read_memory(Z80EX_CONTEXT* cpu, Z80EX_WORD address, int, void* machine)
{
    auto* self = static_cast<SpectrumMachine*>(machine);
    if (address >= 16384 && address < 32768) {
        self->contend(cpu);
    }
    return self->memory_[address];
}

void SpectrumMachine::write_memory(Z80EX_CONTEXT* cpu, Z80EX_WORD address, Z80EX_BYTE value,
                                   void* machine)
{
    auto* self = static_cast<SpectrumMachine*>(machine);
    if (address >= 16384 && address < 32768) {
        self->contend(cpu);
    }
    if (address >= 16384) {
        self->memory_[address] = value;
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
    self->contend(cpu);
    std::uint8_t keys = 0;
    for (std::size_t row = 0; row < 8; ++row) {
        if ((port & (0x100 << row)) == 0) {
            keys |= self->keyboard_[row];
        }
    }
    const std::uint64_t time = self->now_ + static_cast<std::uint64_t>(z80ex_op_tstate(cpu));
    const bool ear = self->playing_ && self->tape_.level_at(time - self->tape_start_);
    return static_cast<Z80EX_BYTE>((ear ? 0xFF : 0xBF) & ~keys);
}

void SpectrumMachine::write_port(Z80EX_CONTEXT* cpu, Z80EX_WORD port, Z80EX_BYTE value,
                                 void* machine)
{
    auto* self = static_cast<SpectrumMachine*>(machine);
    if ((port & 0x01) == 0) {
        self->contend(cpu);
        self->border_ = value & 7;
    }
}

// Interrupt mode 1 ignores the bus, which floats high.
Z80EX_BYTE SpectrumMachine::read_interrupt_vector(Z80EX_CONTEXT*, void*)
{
    return 0xFF;
}
