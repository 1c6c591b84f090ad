#pragma once

#include "machine/bus.h"

#include <cstdint>

// The Spectrum's Z80, register by register, as an NMOS Zilog chip keeps them: every instruction,
// the undocumented ones too, with the flags, T-states and bus cycles of the chip, each cycle
// taken over the Bus so that the ULA holds it up as it holds up the chip's.
struct Z80 {
    std::uint8_t a; // the accumulator
    std::uint8_t f; // the flags: S Z 5 H 3 P/V N C, from bit 7 down
    std::uint8_t b;
    std::uint8_t c;
    std::uint8_t d;
    std::uint8_t e;
    std::uint8_t h;
    std::uint8_t l;
    std::uint16_t af_alt; // the second AF, which EX AF,AF' swaps in, A in the high byte
    std::uint16_t bc_alt; // the second BC, DE and HL, which EXX swaps in
    std::uint16_t de_alt;
    std::uint16_t hl_alt;
    std::uint8_t ixh; // IX, in halves, for the instructions that take them one at a time
    std::uint8_t ixl;
    std::uint8_t iyh; // and IY
    std::uint8_t iyl;
    std::uint16_t sp;
    std::uint16_t pc; // while halted, the address after the HALT
    std::uint8_t i;   // the interrupt page, which IM 2 takes its vector from
    std::uint8_t r;   // the refresh counter: its low 7 bits count the M1 cycles; bit 7 unused
    std::uint8_t r7;  // R's bit 7, which only LD R,A sets: 0x80 or 0
    // The chip's internal address latch (WZ): most jumps, 16-bit loads and indexed operands
    // leave an address in it, which BIT n,(HL) shows in flags 3 and 5 (its bits 11 and 13).
    std::uint16_t memptr;
    // Q: the flags the last instruction worked out, or 0 after one that worked none out (LD,
    // POP AF, EX AF,AF' and the like). SCF and CCF take flags 3 and 5 from A ORed with F XOR Q:
    // from A alone right after flags were made, else from A and F together.
    std::uint8_t q;
    std::uint8_t im;   // the interrupt mode, 0, 1 or 2
    bool iff1;         // maskable interrupts enabled
    bool iff2;         // iff1 as it was before an NMI, for RETN and LD A,I to bring back
    bool halted;       // in a HALT: each step is an M1 whose opcode is ignored
    bool after_ei;     // the last step was EI: no maskable interrupt until the next is done
    bool after_prefix; // the last step was a DD or FD prefix before another: no interrupt now
};

// Puts cpu as the chip is when the machine is turned on: PC, I, R and the interrupt mode 0,
// interrupts off, not halted; and every register pair, the alternate set, IX, IY and SP
// 0xFFFF, as the tests' witness Z80 starts. A Spectrum's ROM sets most of them, but not HL',
// which BASIC's USR leaves on the stack, nor the other alternates: a game's tape taken from
// turn-on keeps them.
void z80_reset(Z80& cpu);

// Runs one instruction, its prefixes included, at PC, taking its bus cycles onto bus.now; or,
// when halted, one M1 of 4 T-states that leaves PC where it is and counts R. A DD or FD prefix
// followed by another DD, FD or an ED is a step of its own, of 4 T-states, as the chip lets the
// later prefix win; after_prefix then says so.
void z80_step(Z80& cpu, Bus& bus);

// The maskable interrupt, taken at the end of a step with the data bus floating high (0xFF):
// false, and nothing done, while IFF1 is off or right after EI or a lone prefix. Otherwise
// leaves a HALT, turns interrupts off and calls 0x38 in IM 0 (as the 0xFF on the bus is RST
// 38h) or IM 1, in 13 T-states; in IM 2 calls the address at (I << 8) | 0xFF, in 19.
bool z80_interrupt(Z80& cpu, Bus& bus);

// The non-maskable interrupt: leaves a HALT, turns IFF1 off (IFF2 keeps what it was) and calls
// 0x66, in 11 T-states. False, and nothing done, right after a lone prefix, where the chip only
// takes it after the instruction that the prefix begins.
bool z80_nmi(Z80& cpu, Bus& bus);
