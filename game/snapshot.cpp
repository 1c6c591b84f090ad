#include "game/snapshot.h"

#include <cstring>

namespace
{

std::uint16_t word_at(const std::uint8_t* at)
{
    return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

// A register pair as the .z80 format keeps A and F: A first.
std::uint16_t high_first(const std::uint8_t* at)
{
    return static_cast<std::uint16_t>(at[0] << 8 | at[1]);
}

// Unpacks the .z80 format's packing, where ED ED n b stands for n bytes b, from packed (length
// bytes) into out (count bytes); false unless it fills out exactly from all of packed.
bool unpack_z80(const std::uint8_t* packed, std::size_t length, std::uint8_t* out,
                std::size_t count)
{
    std::size_t made = 0;
    for (std::size_t at = 0; at < length;) {
        if (at + 1 < length && packed[at] == 0xED && packed[at + 1] == 0xED) {
            if (at + 3 >= length || packed[at + 2] > count - made) {
                return false;
            }
            std::memset(out + made, packed[at + 3], packed[at + 2]);
            made += packed[at + 2];
            at += 4;
        } else {
            if (made == count) {
                return false;
            }
            out[made++] = packed[at++];
        }
    }
    return made == count;
}

// Where a version 2 or 3 snapshot's page of a 48K Spectrum goes in its RAM; -1 for another.
long page_place(std::uint8_t page)
{
    switch (page) {
    case 8:
        return 0;
    case 4:
        return 16384;
    case 5:
        return 32768;
    default:
        return -1;
    }
}

// Whether a version 2 (extra 23) or 3 (54 or 55) snapshot's hardware byte, and the byte that
// modifies it, name a 48K Spectrum, with or without an Interface 1 (1) or an M.G.T. (3, in
// version 3).
bool is_48k(std::size_t extra, std::uint8_t hardware, std::uint8_t modified)
{
    if ((modified & 0x80) != 0) {
        return false; // a 16K Spectrum
    }
    return hardware == 0 || hardware == 1 || (extra != 23 && hardware == 3);
}

SnapshotProblem read_pages(const std::uint8_t* bytes, std::size_t length, std::size_t at,
                           Snapshot& snapshot)
{
    bool found[3] = {false, false, false};
    while (at < length) {
        if (length - at < 3) {
            return SnapshotProblem::damaged;
        }
        const std::size_t stored = word_at(bytes + at);
        const long place = page_place(bytes[at + 2]);
        const std::size_t size = stored == 0xFFFF ? 16384 : stored;
        at += 3;
        if (size > length - at) {
            return SnapshotProblem::damaged;
        }
        if (place >= 0) {
            if (found[place / 16384]) {
                return SnapshotProblem::damaged;
            }
            found[place / 16384] = true;
            std::uint8_t* out = snapshot.ram.data() + place;
            if (stored == 0xFFFF) {
                std::memcpy(out, bytes + at, 16384);
            } else if (!unpack_z80(bytes + at, size, out, 16384)) {
                return SnapshotProblem::damaged;
            }
        }
        at += size;
    }
    return found[0] && found[1] && found[2] ? SnapshotProblem::none : SnapshotProblem::damaged;
}

} // namespace

SnapshotProblem read_sna(const std::uint8_t* bytes, std::size_t length, Snapshot& snapshot)
{
    if (length == 131103 || length == 147487) {
        return SnapshotProblem::other_machine;
    }
    if (length != sna_length) {
        return SnapshotProblem::damaged;
    }
    std::memcpy(snapshot.ram.data(), bytes + 27, 49152);
    snapshot.i = bytes[0];
    snapshot.hl2 = word_at(bytes + 1);
    snapshot.de2 = word_at(bytes + 3);
    snapshot.bc2 = word_at(bytes + 5);
    snapshot.af2 = word_at(bytes + 7);
    snapshot.hl = word_at(bytes + 9);
    snapshot.de = word_at(bytes + 11);
    snapshot.bc = word_at(bytes + 13);
    snapshot.iy = word_at(bytes + 15);
    snapshot.ix = word_at(bytes + 17);
    snapshot.iff2 = (bytes[19] & 0x04) != 0;
    snapshot.iff1 = snapshot.iff2;
    snapshot.r = bytes[20];
    snapshot.af = word_at(bytes + 21);
    snapshot.im = static_cast<std::uint8_t>(bytes[25] & 3);
    snapshot.border = static_cast<std::uint8_t>(bytes[26] & 7);
    // The format keeps PC on the stack, as a RETN would take it off.
    const std::uint16_t sp = word_at(bytes + 23);
    const auto at = [&](std::uint16_t address) {
        return address >= 16384 ? snapshot.ram[address - 16384U] : std::uint8_t{0};
    };
    snapshot.pc = static_cast<std::uint16_t>(at(sp) | at(static_cast<std::uint16_t>(sp + 1)) << 8);
    snapshot.sp = static_cast<std::uint16_t>(sp + 2);
    return SnapshotProblem::none;
}

SnapshotProblem read_z80(const std::uint8_t* bytes, std::size_t length, Snapshot& snapshot)
{
    if (length < 30) {
        return SnapshotProblem::damaged;
    }
    const std::uint8_t flags = bytes[12] == 0xFF ? 1 : bytes[12];
    snapshot.af = high_first(bytes);
    snapshot.bc = word_at(bytes + 2);
    snapshot.hl = word_at(bytes + 4);
    snapshot.pc = word_at(bytes + 6);
    snapshot.sp = word_at(bytes + 8);
    snapshot.i = bytes[10];
    snapshot.r = static_cast<std::uint8_t>((bytes[11] & 0x7F) | (flags & 1) << 7);
    snapshot.border = static_cast<std::uint8_t>((flags >> 1) & 7);
    snapshot.de = word_at(bytes + 13);
    snapshot.bc2 = word_at(bytes + 15);
    snapshot.de2 = word_at(bytes + 17);
    snapshot.hl2 = word_at(bytes + 19);
    snapshot.af2 = high_first(bytes + 21);
    snapshot.iy = word_at(bytes + 23);
    snapshot.ix = word_at(bytes + 25);
    snapshot.iff1 = bytes[27] != 0;
    snapshot.iff2 = bytes[28] != 0;
    snapshot.im = static_cast<std::uint8_t>(bytes[29] & 3);
    if (snapshot.pc != 0) {
        // Version 1: the 48K whole, packed and ended by 00 ED ED 00 when flags' bit 5 says so.
        const std::uint8_t* data = bytes + 30;
        std::size_t size = length - 30;
        if ((flags & 0x20) == 0) {
            if (size != 49152) {
                return SnapshotProblem::damaged;
            }
            std::memcpy(snapshot.ram.data(), data, 49152);
            return SnapshotProblem::none;
        }
        const std::uint8_t end[] = {0x00, 0xED, 0xED, 0x00};
        if (size >= 4 && std::memcmp(data + size - 4, end, 4) == 0) {
            size -= 4;
        }
        return unpack_z80(data, size, snapshot.ram.data(), 49152) ? SnapshotProblem::none
                                                                  : SnapshotProblem::damaged;
    }
    if (length < 32) {
        return SnapshotProblem::damaged;
    }
    const std::size_t extra = word_at(bytes + 30);
    if ((extra != 23 && extra != 54 && extra != 55) || length < 32 + extra) {
        return SnapshotProblem::damaged;
    }
    snapshot.pc = word_at(bytes + 32);
    if (!is_48k(extra, bytes[34], bytes[37])) {
        return SnapshotProblem::other_machine;
    }
    return read_pages(bytes, length, 32 + extra, snapshot);
}
