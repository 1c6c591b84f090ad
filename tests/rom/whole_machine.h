#pragma once

#include "rom/tape_player.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>
#include <z80ex/z80ex.h>

// A whole 48K Spectrum, as far as loading a tape takes one: the ROM run from reset, 48 KiB of
// RAM, the 50 Hz frame interrupt, the keyboard matrix and the EAR input on port 0xFE, and the
// border from the port's output. A tape plays into EAR from the moment it is started, at the
// emulated Z80's own clock. While the ULA draws the screen, it holds up the Z80's every access
// to the memory from 16384 to 32767 and to its port: by 6, 5, 4, 3, 2, 1, 0 or 0 T-states, by
// the access's place in the ULA's round of 8, in the first 128 T-states of each of the 192
// lines of 224 that it draws from 14335 T-states after the frame interrupt.
class SpectrumMachine
{
  public:
    // tape_file is a TAP image or a WAV recording of one, told apart by libspectrum. Throws
    // std::runtime_error when the ROM or the tape cannot be read.
    SpectrumMachine(const std::string& rom_file, const std::string& tape_file);
    ~SpectrumMachine();
    SpectrumMachine(const SpectrumMachine&) = delete;
    SpectrumMachine& operator=(const SpectrumMachine&) = delete;

    // A key of the matrix: its half-row (0 for CAPS SHIFT to V, ... 7 for SPACE to B) and bit.
    struct Key {
        int row;
        int bit;
    };

    // Runs for tstates more, or until the Z80 reaches stop_at, if given; returns whether it did.
    bool run_for(std::uint64_t tstates, int stop_at = -1);

    // Types a key, with a shift key held too if given: held for 5 frames, then let go for 5.
    void type(Key key, Key shift = {-1, 0});

    void start_tape();

    // Boots for 3 seconds, types LOAD "" and ENTER letter by letter, as OpenSE BASIC takes
    // them, and starts the tape.
    void type_load();

    // Puts bytes into memory from address on and runs the Z80 from there, as a test's own code.
    void run_code_at(std::uint16_t address, const std::vector<std::uint8_t>& bytes);

    // T-states since reset.
    std::uint64_t now() const
    {
        return now_;
    }
    bool tape_ended() const
    {
        return tape_.ended();
    }

    const std::array<std::uint8_t, 65536>& memory() const
    {
        return memory_;
    }

    // One of the Z80's registers, as z80ex names them.
    int reg(Z80_REG_T name) const
    {
        return z80ex_get_reg(cpu_, name);
    }

    // The border colour last written to port 0xFE.
    int border() const
    {
        return border_;
    }

    // The border as the ROM's SA/LD-RET restored it from BORDCR each time a tape block loaded
    // or failed to: one entry for every return from LD-BYTES.
    const std::vector<int>& restored_borders() const
    {
        return restored_borders_;
    }

  private:
    // The T-states the ULA holds up an access to contended memory or its port at time.
    int contention(std::uint64_t time) const;
    void contend(Z80EX_CONTEXT* cpu);

    static Z80EX_BYTE read_memory(Z80EX_CONTEXT*, Z80EX_WORD address, int, void* machine);
    static void write_memory(Z80EX_CONTEXT*, Z80EX_WORD address, Z80EX_BYTE value, void* machine);
    static Z80EX_BYTE read_port(Z80EX_CONTEXT* cpu, Z80EX_WORD port, void* machine);
    static void write_port(Z80EX_CONTEXT*, Z80EX_WORD port, Z80EX_BYTE value, void* machine);
    static Z80EX_BYTE read_interrupt_vector(Z80EX_CONTEXT*, void*);

    std::array<std::uint8_t, 65536> memory_{};
    std::array<std::uint8_t, 8> keyboard_{}; // a set bit for each key held, by half-row
    Z80EX_CONTEXT* cpu_ = nullptr;
    TapePlayer tape_;
    std::uint64_t now_ = 0;        // T-states since reset
    std::uint64_t next_frame_ = 0; // when the next frame interrupt is due
    bool playing_ = false;
    std::uint64_t tape_start_ = 0;
    int border_ = 7;
    std::vector<int> restored_borders_;
};
