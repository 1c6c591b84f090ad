#include "game/capture.h"

#include "tape/tzx_image.h"

#include <algorithm>

namespace
{

constexpr std::uint64_t second = 3'500'000;
// A silence this long, with more sound after it, is where a tape stops for a later load: the
// gaps in one load, a second or two, are far shorter.
constexpr std::uint64_t long_silence = 5 * second;

// Sinclair's ROM: MAIN-4, where BASIC reports, ERR_NR set; WAIT-KEY1, where the editor (and
// INPUT) waits for a key; PAUSE-1's HALT, where PAUSE waits, BC counting its frames down, 0 for
// PAUSE 0, which only a key ends.
constexpr std::uint16_t basic_reports = 0x1303;
constexpr std::uint16_t editor_waits = 0x15DE;
constexpr std::uint16_t pause_waits = 0x1F3D;
constexpr std::uint16_t err_nr = 23610;

constexpr std::uint16_t ram_start = 16384;

bool is_sound(const TapeEvent& event)
{
    return event.step == TapeStep::pulse && !event.pause && event.tstates > 0;
}

// A survey of the tape as the deck will play it, event by event: the deck's time, how long it
// has been silent since its last sound, and the block under way.
struct Survey {
    std::uint64_t time;
    std::uint64_t silent;
    std::uint32_t block; // from 1; 0 before the first
    bool heard;          // sound since the stretch began
    bool rest_found;     // a block has begun since the last sound
};

TapeStretch new_stretch()
{
    return {0, never, TapeBreak::end, 0, 0};
}

void close_stretch(CaptureWork& work, TapeStretch& stretch, TapeBreak ends_in)
{
    stretch.ends_in = ends_in;
    work.stretches[work.stretch_count++] = stretch;
    stretch = new_stretch();
}

// After a stop, whether more sound follows, and where the first block after it begins.
bool sound_after_stop(TapePlayer& player, std::size_t& rest_at)
{
    bool rest_found = false;
    for (;;) {
        const TapeEvent event = next_tape_event(player);
        if (event.step == TapeStep::block && !rest_found) {
            rest_at = event.offset;
            rest_found = true;
        } else if (is_sound(event)) {
            return true;
        } else if (event.step == TapeStep::end || event.step == TapeStep::damaged) {
            return false;
        }
    }
}

// A pulse in the survey: sound ends a long silence's stretch before it and moves the stretch's
// sound on; a pause's pulse adds to the silence.
void survey_pulse(CaptureWork& work, Survey& survey, TapeStretch& stretch, const TapeEvent& event)
{
    if (is_sound(event)) {
        const bool room = work.stretch_count + 1 < work.stretches.size();
        if (survey.heard && survey.silent >= long_silence && room) {
            stretch.next_sound = survey.time;
            close_stretch(work, stretch, TapeBreak::silence);
        }
        stretch.sound_end = survey.time + event.tstates;
        stretch.last_block = survey.block;
        survey.heard = true;
        survey.silent = 0;
        survey.rest_found = false;
    } else if (event.pause) {
        survey.silent += event.tstates;
    }
    survey.time += event.tstates;
}

// Plays the tape through (to its first stop with sound after it, its end, or limit T-states)
// into work's stretches; returns whether a hardware block on the way says that the game does
// not run on a 48K Spectrum.
bool survey_tape(CaptureWork& work, const std::uint8_t* tape, std::size_t size, std::uint64_t limit)
{
    TapePlayer& player = work.survey;
    start_tape_player(player, tape, size, true);
    work.stretch_count = 0;
    TapeStretch stretch = new_stretch();
    Survey survey{};
    bool refused = false;
    while (survey.time < limit) {
        const TapeEvent event = next_tape_event(player);
        if (event.step == TapeStep::pulse) {
            survey_pulse(work, survey, stretch, event);
        } else if (event.step == TapeStep::block) {
            survey.block = event.number + 1;
            if (player.tzx && event.id == 0x33) {
                refused = refused || tzx_refuses_48k(tape + event.offset + 1);
            }
            if (survey.heard && !survey.rest_found) {
                stretch.rest_at = event.offset;
                survey.rest_found = true;
            }
        } else if (event.step == TapeStep::stop && survey.heard) {
            if (sound_after_stop(player, stretch.rest_at)) {
                close_stretch(work, stretch, TapeBreak::stop);
                return refused;
            }
            break;
        } else {
            break; // the end, whole or damaged, or a stop before any sound: the deck stands there
        }
    }
    close_stretch(work, stretch, TapeBreak::end);
    return refused;
}

// The number, from 1, of the block under way when the deck had played for played T-states, as
// the tape's start and its first stop leave it.
std::uint32_t block_under_way(CaptureWork& work, const std::uint8_t* tape, std::size_t size,
                              std::uint64_t played)
{
    TapePlayer& player = work.survey;
    start_tape_player(player, tape, size, true);
    std::uint64_t time = 0;
    std::uint32_t block = 0;
    while (time <= played) {
        const TapeEvent event = next_tape_event(player);
        if (event.step == TapeStep::pulse) {
            time += event.tstates;
        } else if (event.step == TapeStep::block) {
            block = event.number + 1;
        } else {
            break; // where the deck stands from then on
        }
    }
    return block;
}

// The stretch the deck plays in now: a silence's stretch is left behind once the sound after it
// begins.
std::size_t stretch_at(const CaptureWork& work, std::size_t stretch, std::uint64_t played)
{
    while (stretch + 1 < work.stretch_count && played >= work.stretches[stretch].next_sound) {
        ++stretch;
    }
    return stretch;
}

// Where the frame interrupt takes the Z80: RST 38h in IM 0 (the floating bus's 0xFF) and IM 1;
// in IM 2 the address at I * 256 + 0xFF.
std::uint16_t interrupt_entry(const Spectrum& spectrum)
{
    if (spectrum.cpu.im != 2) {
        return 0x38;
    }
    const std::uint16_t vector = static_cast<std::uint16_t>(spectrum.cpu.i << 8 | 0xFF);
    const auto& memory = spectrum.bus.memory;
    return static_cast<std::uint16_t>(memory[vector] |
                                      memory[static_cast<std::uint16_t>(vector + 1)] << 8);
}

// Runs one instruction, or takes the frame interrupt and stops where it leads, so that PC is
// at every instruction the Z80 fetches, in turn, as this returns.
void step(Spectrum& spectrum)
{
    run_spectrum(spectrum, 1, interrupt_entry(spectrum));
}

// Whether an instruction run before ends right where address begins.
bool runs_on(const CaptureWork& work, std::uint16_t address)
{
    for (std::uint16_t back = 1; back <= 4 && address - back >= ram_start; ++back) {
        if (work.run[address - back - ram_start] != 0) {
            return true;
        }
    }
    return false;
}

// Marks address (in RAM) run; whether the game starts there: it was never run before, and
// does not run on from code that was.
bool starts_game(CaptureWork& work, std::uint16_t address)
{
    std::uint8_t& run = work.run[address - ram_start];
    if (run != 0) {
        return false;
    }
    run = 1;
    return !runs_on(work, address);
}

bool basic_waits_for_key(const Z80& cpu)
{
    return cpu.pc == editor_waits || (cpu.pc == pause_waits && cpu.b == 0 && cpu.c == 0);
}

// Whether the game starts at the instruction the Z80 is about to run, once read_all (the last
// block before a break has been read): at start_at, if given, or by the rules above.
bool game_starts(CaptureWork& work, bool read_all, std::uint32_t start_at)
{
    const Z80& cpu = work.spectrum.cpu;
    if (start_at != no_address) {
        return read_all && cpu.pc == start_at;
    }
    if (cpu.pc >= ram_start) {
        return starts_game(work, cpu.pc) && read_all;
    }
    return read_all && basic_waits_for_key(cpu);
}

std::uint16_t pair(std::uint8_t high, std::uint8_t low)
{
    return static_cast<std::uint16_t>(high << 8 | low);
}

void take_snapshot(const Spectrum& spectrum, Snapshot& snapshot)
{
    const Z80& cpu = spectrum.cpu;
    const auto& memory = spectrum.bus.memory;
    std::copy(memory.begin() + ram_start, memory.end(), snapshot.ram.begin());
    snapshot.af = pair(cpu.a, cpu.f);
    snapshot.bc = pair(cpu.b, cpu.c);
    snapshot.de = pair(cpu.d, cpu.e);
    snapshot.hl = pair(cpu.h, cpu.l);
    snapshot.af2 = cpu.af_alt;
    snapshot.bc2 = cpu.bc_alt;
    snapshot.de2 = cpu.de_alt;
    snapshot.hl2 = cpu.hl_alt;
    snapshot.ix = pair(cpu.ixh, cpu.ixl);
    snapshot.iy = pair(cpu.iyh, cpu.iyl);
    snapshot.sp = cpu.sp;
    snapshot.pc = cpu.pc;
    snapshot.i = cpu.i;
    snapshot.r = static_cast<std::uint8_t>((cpu.r & 0x7F) | cpu.r7);
    snapshot.im = cpu.im;
    snapshot.iff1 = cpu.iff1;
    snapshot.iff2 = cpu.iff2;
    snapshot.border = static_cast<std::uint8_t>(spectrum.bus.out & 7);
}

void keep_screen(CaptureWork& work)
{
    const auto& memory = work.spectrum.bus.memory;
    std::copy(memory.begin() + ram_start, memory.begin() + ram_start + 6912,
              work.loaded_screen.begin());
}

// Turns the Spectrum on with the tape in its deck, boots it, types LOAD "" and starts the tape.
void start_loading(Spectrum& spectrum, const std::uint8_t* rom, const std::uint8_t* tape,
                   std::size_t size)
{
    reset_spectrum(spectrum, rom, false);
    insert_tape(spectrum, tape, size);
    run_spectrum(spectrum, 3 * second);
    type_load_command(spectrum);
    start_tape(spectrum);
}

} // namespace

CaptureResult capture_game(const std::uint8_t* rom, const std::uint8_t* tape, std::size_t size,
                           CaptureWork& work, Snapshot& snapshot, std::uint64_t limit,
                           std::uint32_t start_at)
{
    CaptureResult result{CaptureProblem::needs_128k, 0, 0, false, 0, 0xFF, false, 0};
    if (survey_tape(work, tape, size, limit)) {
        return result;
    }
    Spectrum& spectrum = work.spectrum;
    start_loading(spectrum, rom, tape, size);
    work.run.fill(0);
    const std::uint64_t tape_start = spectrum.bus.now;
    std::size_t stretch = 0;
    std::size_t screen_of = work.stretches.size(); // the stretch whose screen is kept: none yet
    result.problem = CaptureProblem::no_game;
    while (spectrum.bus.now - tape_start < limit) {
        step(spectrum);
        const std::uint64_t played = spectrum.bus.now - tape_start;
        const std::uint16_t pc = spectrum.cpu.pc;
        stretch = stretch_at(work, stretch, played);
        const TapeStretch& now = work.stretches[stretch];
        if (pc == basic_reports) {
            result.report = spectrum.bus.memory[err_nr];
            if (result.report == tape_loading_error) {
                result.problem = CaptureProblem::rejected;
                result.block = block_under_way(work, tape, size, played);
                return result;
            }
        }
        const bool read_all = played >= now.sound_end;
        if (read_all && screen_of != stretch) {
            keep_screen(work);
            screen_of = stretch;
        }
        if (game_starts(work, read_all, start_at)) {
            take_snapshot(spectrum, snapshot);
            result.problem = CaptureProblem::none;
            result.tstates = played;
            result.blocks_played = now.last_block;
            result.back_to_basic = pc < ram_start;
            result.later_load = now.ends_in != TapeBreak::end;
            result.later_blocks_at = result.later_load ? now.rest_at : 0;
            return result;
        }
    }
    return result;
}

void show_picture(const CaptureWork& work, const std::uint8_t* picture, Snapshot& snapshot)
{
    for (std::size_t at = 0; at < 6912; ++at) {
        if (snapshot.ram[at] == work.loaded_screen[at]) {
            snapshot.ram[at] = picture[at];
        }
    }
}
