#pragma once

#include "tape/block_timings.h"

#include <array>
#include <cstddef>
#include <cstdint>

// A TZX tape image (version 1.20) in memory, as tapemill writes one: the 10-byte signature and
// version, a text description (block 0x30) naming the screen, then data blocks, each a standard
// speed data block (0x10: the ROM's timings and a pause in milliseconds), a turbo speed data
// block (0x11: every timing given) or a generalized data block (0x19) of a pilot tone, two sync
// pulses and symbols of a pulse each. Room for a whole game's tape at the ROM's speed, with the
// headers of its blocks, or for its symbols at a turbo speed, two bytes for a byte at most.
struct TzxImage {
    std::array<std::uint8_t, 131072> bytes;
    std::size_t length;
};

// Starts tzx with the signature and a text block of name's 10 bytes, less trailing spaces.
void start_tzx(TzxImage& tzx, const std::uint8_t* name);

// Adds block (length bytes: a flag byte, data, a checksum) with the ROM's timings and a pause
// of pause_ms, as a standard speed block.
void add_standard_block(TzxImage& tzx, const std::uint8_t* block, std::size_t length,
                        std::uint16_t pause_ms);

// Adds a stop: a pause of no length (0x20), where a player stops the tape until it is started
// again.
void add_stop_block(TzxImage& tzx);

// Adds blocks, length bytes of another TZX image's whole blocks, as they are; false, with
// nothing added, when tzx has no room for them.
bool add_tzx_blocks(TzxImage& tzx, const std::uint8_t* blocks, std::size_t length);

// Adds block (length bytes, every one of whose bits is sent) with timings, as a turbo block.
void add_turbo_block(TzxImage& tzx, const BlockTimings& timings, const std::uint8_t* block,
                     std::size_t length);

// Adds a block sent a pulse a symbol as a generalized data block (0x19): timings' pilot tone and
// sync pulses, then its symbols (timings.symbols of them, four a byte of stream).
void add_symbol_block(TzxImage& tzx, const BlockTimings& timings, const std::uint8_t* stream);

// The bytes of a block's fixed part, after its ID, for the blocks tapemill's tapes hold: 0x10,
// 0x11, 0x19 of add_symbol_block's shape, 0x30 text and 0x32 archive information; 0 for any
// other ID.
std::size_t tzx_head_length(std::uint8_t id);

// What a block's fixed part (its ID id, head its tzx_head_length bytes) says: how many bytes
// follow it, and whether they are data to play; a data block's timings come of its first byte
// too, by data_timings.
struct TzxBlock {
    std::size_t following;
    bool data;
};
TzxBlock read_tzx_head(std::uint8_t id, const std::uint8_t* head);

// A data block's timings, from its ID, its fixed part and its first data byte. A turbo block's
// last byte must be whole, and a generalized data block of add_symbol_block's shape, its
// symbols filling its bytes: used_all_bits says whether they are.
BlockTimings data_timings(std::uint8_t id, const std::uint8_t* head, std::uint8_t first,
                          bool& used_all_bits);

// The next block of the TZX image image (size bytes, of the blocks tapemill writes) that makes a
// sound, from at on: returns its length and sets its bytes and timings, and moves at past it; 0
// at the end, at a block of another kind, or at one cut short.
std::size_t next_tzx_sound(const std::uint8_t* image, std::size_t size, std::size_t& at,
                           const std::uint8_t*& bytes, BlockTimings& timings);

// Whether bytes (at least 10) begin with a TZX image's signature and a version 1 it reads.
bool is_tzx_signature(const std::uint8_t* bytes);

// Whether a hardware block (0x33; head, after its ID: its count of entries, then each a type, an
// ID and what the game does with it) says that the game does not run on a 48K Spectrum: a
// computer (type 0) that is the 48K (ID 1) and 3, does not run. head holds the whole block.
bool tzx_refuses_48k(const std::uint8_t* head);
