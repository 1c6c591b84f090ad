#include "game/restore_check.h"

#include "loader/turbo_tape.h"

namespace
{

constexpr std::uint16_t ram_start = 16384;
constexpr std::uint16_t kstate = 23552;
constexpr std::uint16_t last_k = 23560;
constexpr std::uint16_t frames = 23672;

bool same_registers(const Snapshot& a, const Snapshot& b)
{
    return a.af == b.af && a.bc == b.bc && a.de == b.de && a.hl == b.hl && a.af2 == b.af2 &&
           a.bc2 == b.bc2 && a.de2 == b.de2 && a.hl2 == b.hl2 && a.ix == b.ix && a.iy == b.iy &&
           a.sp == b.sp && a.pc == b.pc && a.i == b.i && a.im == b.im && a.iff1 == b.iff1 &&
           a.iff2 == b.iff2 && a.border == b.border;
}

// Whether a byte at address may differ: below SP, or a counter the frame interrupt moves on.
bool may_differ(std::uint16_t address, std::uint16_t sp)
{
    const auto distance = static_cast<std::uint16_t>(sp - address); // SP 0 is the top, 65536
    const bool below_sp = distance >= 1 && distance <= snapshot_stack_bytes;
    const bool counter =
        (address >= kstate && address <= last_k) || (address >= frames && address < frames + 3);
    return below_sp || counter;
}

} // namespace

RestoreCheck check_restore(const std::uint8_t* rom, const std::uint8_t* tape, std::size_t size,
                           const Snapshot& expected, CaptureWork& work, Snapshot& replayed)
{
    const CaptureResult result =
        capture_game(rom, tape, size, work, replayed, capture_limit, expected.pc);
    RestoreCheck check = {RestoreProblem::not_started, 0, result.tstates};
    if (result.problem != CaptureProblem::none) {
        return check;
    }
    check.problem = RestoreProblem::registers;
    if (!same_registers(expected, replayed)) {
        return check;
    }
    for (std::size_t at = 0; at < expected.ram.size(); ++at) {
        const auto address = static_cast<std::uint16_t>(ram_start + at);
        if (expected.ram[at] != replayed.ram[at] && !may_differ(address, expected.sp)) {
            check.problem = RestoreProblem::memory;
            check.address = address;
            return check;
        }
    }
    check.problem = RestoreProblem::none;
    return check;
}
