// 48K snapshots as libspectrum (Fuse's library, not ours) writes them, .z80 and .sna, and .z80
// version 1 as the tests write it: tapemill's reader must find every register and all 48K of RAM
// that went in, refuse a 128K Spectrum's and a damaged one, and tapemill-picture must take the
// screen from the snapshot's memory.
#include "game/snapshot.h"
#include "support/program_run.h"
#include "support/snapshot_files.h"

#include <gtest/gtest.h>
#include <libspectrum.h>
#include <random>
#include <string>

namespace
{

// A machine's state to snapshot: RAM of a patterned screen and random bytes, every register
// different, interrupt mode 2, interrupts off in IFF1 and on in IFF2, R with its top bit set.
Snapshot machine_state()
{
    Snapshot state{};
    std::mt19937 random(48);
    for (std::size_t at = 0; at < state.ram.size(); ++at) {
        state.ram[at] =
            at < 6912 ? static_cast<std::uint8_t>(at * 13) : static_cast<std::uint8_t>(random());
    }
    std::fill(state.ram.begin() + 30000, state.ram.begin() + 34000, 0x00); // a run to pack
    state = {state.ram, 0x1234, 0x2345, 0x3456, 0x4567, 0x5678, 0x6789, 0x789A, 0x89AB, 0x9ABC,
             0xABCD,    0xF000, 0x8123, 0x3F,   0xA5,   2,      false,  true,   5};
    return state;
}

void expect_state(const Snapshot& read, const Snapshot& state, const std::string& what)
{
    EXPECT_EQ(read.ram, state.ram) << what;
    const std::uint16_t got[] = {read.af,  read.bc,  read.de, read.hl, read.af2, read.bc2,
                                 read.de2, read.hl2, read.ix, read.iy, read.sp,  read.pc};
    const std::uint16_t want[] = {state.af,  state.bc,  state.de, state.hl, state.af2, state.bc2,
                                  state.de2, state.hl2, state.ix, state.iy, state.sp,  state.pc};
    for (std::size_t pair = 0; pair < 12; ++pair) {
        EXPECT_EQ(got[pair], want[pair]) << what << ": register pair " << pair;
    }
    EXPECT_EQ(read.i, state.i) << what;
    EXPECT_EQ(read.r, state.r) << what;
    EXPECT_EQ(read.im, state.im) << what;
    EXPECT_EQ(read.iff2, state.iff2) << what;
    EXPECT_EQ(read.border, state.border) << what;
}

TEST(Snapshot, ReadsEveryRegisterAndAllTheRamThatWentIn)
{
    const Snapshot state = machine_state();
    const struct {
        const char* what;
        Bytes bytes;
    } z80s[] = {
        {"libspectrum's .z80", written_by_libspectrum(state, LIBSPECTRUM_ID_SNAPSHOT_Z80)},
        {"libspectrum's unpacked .z80",
         written_by_libspectrum(state, LIBSPECTRUM_ID_SNAPSHOT_Z80,
                                LIBSPECTRUM_FLAG_SNAPSHOT_NO_COMPRESSION)},
        {"version 1, packed", version_1(state, true)},
        {"version 1, not packed", version_1(state, false)},
    };
    for (const auto& z80 : z80s) {
        Snapshot read{};
        ASSERT_EQ(read_z80(z80.bytes.data(), z80.bytes.size(), read), SnapshotProblem::none)
            << z80.what;
        expect_state(read, state, z80.what);
        EXPECT_EQ(read.iff1, state.iff1) << z80.what;
    }

    // A .sna keeps PC on the stack, two bytes below SP, and IFF1 as IFF2.
    const Bytes sna = written_by_libspectrum(state, LIBSPECTRUM_ID_SNAPSHOT_SNA);
    Snapshot read{};
    ASSERT_EQ(read_sna(sna.data(), sna.size(), read), SnapshotProblem::none);
    Snapshot pushed = state;
    pushed.ram[state.sp - 16384U - 2] = static_cast<std::uint8_t>(state.pc);
    pushed.ram[state.sp - 16384U - 1] = static_cast<std::uint8_t>(state.pc >> 8);
    expect_state(read, pushed, "libspectrum's .sna");
}

TEST(Snapshot, RefusesAnotherMachineAndADamagedOne)
{
    const Snapshot state = machine_state();
    Snapshot read{};
    const Bytes z80_128 =
        written_by_libspectrum(state, LIBSPECTRUM_ID_SNAPSHOT_Z80, 0, LIBSPECTRUM_MACHINE_128);
    EXPECT_EQ(read_z80(z80_128.data(), z80_128.size(), read), SnapshotProblem::other_machine);
    const Bytes sna_128 =
        written_by_libspectrum(state, LIBSPECTRUM_ID_SNAPSHOT_SNA, 0, LIBSPECTRUM_MACHINE_128);
    EXPECT_EQ(read_sna(sna_128.data(), sna_128.size(), read), SnapshotProblem::other_machine);

    Bytes z80 = written_by_libspectrum(state, LIBSPECTRUM_ID_SNAPSHOT_Z80);
    z80.pop_back();
    EXPECT_EQ(read_z80(z80.data(), z80.size(), read), SnapshotProblem::damaged);
    Bytes packed = version_1(state, true);
    packed.resize(packed.size() - 100);
    EXPECT_EQ(read_z80(packed.data(), packed.size(), read), SnapshotProblem::damaged);
    const Bytes sna = written_by_libspectrum(state, LIBSPECTRUM_ID_SNAPSHOT_SNA);
    EXPECT_EQ(read_sna(sna.data(), sna.size() - 1, read), SnapshotProblem::damaged);
}

// tapemill-picture takes a snapshot's screen as it is, and refuses a 128K one.
TEST(Snapshot, GivesTapemillPictureItsScreen)
{
    TempFolder folder;
    const Snapshot state = machine_state();
    write_file(folder.path / "game.z80",
               written_by_libspectrum(state, LIBSPECTRUM_ID_SNAPSHOT_Z80));
    write_file(folder.path / "game.sna",
               written_by_libspectrum(state, LIBSPECTRUM_ID_SNAPSHOT_SNA));
    write_file(folder.path / "big.z80", written_by_libspectrum(state, LIBSPECTRUM_ID_SNAPSHOT_Z80,
                                                               0, LIBSPECTRUM_MACHINE_128));
    const Bytes screen(state.ram.begin(), state.ram.begin() + 6912);
    for (const char* snapshot : {"game.z80", "game.sna"}) {
        const ProgramRun run =
            run_program(TAPEMILL_PICTURE_PATH, {snapshot, "out.scr"}, folder.path);
        ASSERT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find("\nA 48K Spectrum, stopped at 33059\n"), std::string::npos)
            << run.out;
        EXPECT_EQ(read_file(folder.path / "out.scr"), screen) << snapshot;
    }
    const ProgramRun run = run_program(TAPEMILL_PICTURE_PATH, {"big.z80", "big.scr"}, folder.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("\nSnapshot big.z80 is of a 128K Spectrum or another machine, not of "
                           "a 48K one...!\n"),
              std::string::npos)
        << run.out;
    EXPECT_FALSE(std::filesystem::exists(folder.path / "big.scr"));
}

} // namespace
