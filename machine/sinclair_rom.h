#pragma once

#include <cstddef>
#include <cstdint>

// Sinclair's 48K ROM, as Debian's spectrum-roms package holds it and the build fetches it: the
// 16 KiB the Spectrum's Z80 runs from address 0. Amstrad have kindly given their permission for
// the redistribution of their copyrighted material but retain that copyright.
extern const std::uint8_t sinclair_rom[];
extern const std::size_t sinclair_rom_length;
