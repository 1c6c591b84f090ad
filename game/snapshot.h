#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// A 48K Spectrum as a snapshot holds it: all 48K of RAM and every register, at the moment it
// was taken.
struct Snapshot {
    std::array<std::uint8_t, 49152> ram; // from 16384 on
    std::uint16_t af, bc, de, hl;
    std::uint16_t af2, bc2, de2, hl2; // the alternate set
    std::uint16_t ix, iy, sp, pc;
    std::uint8_t i, r;
    std::uint8_t im; // interrupt mode, 0 to 2
    bool iff1, iff2;
    std::uint8_t border;
};

enum class SnapshotProblem : std::uint8_t {
    none,
    damaged,       // shorter or longer than its header says, or its memory cut short
    other_machine, // a snapshot of a 128K Spectrum or another machine, not a 48K one
};

// A 48K .sna snapshot's length: its header and the whole of RAM.
constexpr std::size_t sna_length = 27 + 49152;

// Reads a .sna snapshot of a 48K Spectrum (length bytes): its 27-byte header and 48K of RAM,
// PC on top of the stack as the format keeps it (and taken off it). Of another length it is
// damaged, or of a 128K Spectrum's lengths, another machine's.
SnapshotProblem read_sna(const std::uint8_t* bytes, std::size_t length, Snapshot& snapshot);

// Reads a .z80 snapshot (length bytes) of a 48K Spectrum: version 1 (its 48K whole, packed or
// not), 2 or 3 (its three 16K pages, each packed or not). A version 2 or 3 snapshot of another
// machine than a 48K Spectrum, with or without an Interface 1 or an M.G.T., is another machine's.
SnapshotProblem read_z80(const std::uint8_t* bytes, std::size_t length, Snapshot& snapshot);
