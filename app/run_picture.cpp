#include "app/run_picture.h"

#include "app/game_tape_input.h"
#include "app/output_file.h"
#include "app/picture_request.h"
#include "app/streams.h"
#include "game/snapshot.h"
#include "loader/basic_loader.h"
#include "loader/turbo_tape.h"
#include "screen/palette.h"
#include "screen/picture_adjust.h"
#include "screen/picture_files.h"
#include "screen/picture_fit.h"
#include "screen/picture_screen.h"
#include "screen/screen_types.h"
#include "tape/screen_tape.h"
#include "tape/tape_image.h"
#include "tape/tape_prefix.h"
#include "tape/tape_sound.h"
#include "tape/tzx_image.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

// The code a loader loads: at most what fits above the screen, and one byte more to tell.
using CodeBytes = std::array<std::uint8_t, 49153>;

void print_banner()
{
    std::printf("\n\nTAPEMILL-PICTURE version 1.1\n");
    std::printf("Turns any picture into a ZX Spectrum\n");
    std::printf("screen in colour, as a tape, a screen,\n");
    std::printf("a picture or the tape's sound\n\n");
}

[[noreturn]] void end_with(const char* message, const char* name)
{
    std::printf(message, name);
    std::exit(1);
}

// Takes the 6912 bytes of a screen file exactly as they are.
void read_screen_file(std::FILE* input, const char* input_name, Screen& screen)
{
    std::printf("Reading screen...\n");
    if (std::fread(screen.data(), 1, 6912, input) != 6912 || std::fgetc(input) != EOF) {
        end_with("Not a 6912-byte screen: %s...!\n", input_name);
    }
}

// Whether block is the header of a 6912-byte CODE block.
bool is_screen_header(const GameFile& file, const GameBlock& block)
{
    const std::uint8_t* bytes = &file.bytes[block.offset];
    return block.length == 19 && bytes[0] == 0x00 && bytes[1] == 3 && bytes[12] == 0x00 &&
           bytes[13] == 0x1B;
}

// Takes the screen of the first header of a 6912-byte CODE block in a TAP or TZX image, and the
// block after it.
void read_tape_screen(std::FILE* input, const char* input_name, Screen& screen)
{
    std::printf("Reading tape...\n");
    GameFile file;
    read_tape_file(input, input_name, file);
    GameBlocks blocks;
    std::uint16_t number = 0;
    const TapeProblem problem = read_game_blocks(file, blocks, number);
    if (problem == TapeProblem::custom_timing) {
        end_with("Unsupported tape block in %s...!\n", input_name);
    }
    const bool screen_still_read = problem == TapeProblem::none || problem == TapeProblem::not_48k;
    if (!screen_still_read && file.length != 0) {
        end_with("Damaged tape file %s...!\n", input_name);
    }
    for (std::size_t at = 0; screen_still_read && at + 1 < blocks.count; ++at) {
        const GameBlock& data = blocks.blocks[at + 1];
        if (is_screen_header(file, blocks.blocks[at]) && data.length == 6914 &&
            file.bytes[data.offset] == 0xFF) {
            std::memcpy(screen.data(), &file.bytes[data.offset + 1], 6912);
            return;
        }
    }
    end_with("No screen in %s...!\n", input_name);
}

// Takes the screen of a 48K snapshot, .sna or .z80 (z80), as its memory holds it.
void read_snapshot_screen(std::FILE* input, const char* input_name, bool z80, Screen& screen)
{
    std::printf("Reading snapshot...\n");
    GameFile file;
    read_tape_file(input, input_name, file);
    Snapshot snapshot;
    read_snapshot_file(file, input_name, z80, snapshot);
    std::memcpy(screen.data(), snapshot.ram.data(), 6912);
}

// Crops the decoded picture and sets its tones as request asks. A crop that reaches outside the
// picture is a usage problem, found only now that its size is known: status 2, nothing written.
void adjust_picture(const Request& request, DecodedPicture& decoded)
{
    const Crop& crop = request.crop;
    if (crop.width != 0 && !crop_fits(crop, decoded.width, decoded.height)) {
        std::printf("ERROR: --crop=%u,%u,%u,%u reaches outside the picture, %u x %u.\n\n",
                    static_cast<unsigned>(crop.x), static_cast<unsigned>(crop.y),
                    static_cast<unsigned>(crop.width), static_cast<unsigned>(crop.height),
                    static_cast<unsigned>(decoded.width), static_cast<unsigned>(decoded.height));
        show_picture_usage();
    }
    std::printf("Adjusting picture...\n");
    crop_picture(decoded.rgba, decoded.width, decoded.height, crop);
    adjust_tones(decoded.rgba, decoded.width * decoded.height, request.tones);
}

// Decodes the picture, fits it to the screen and converts it.
void make_screen(std::FILE* input, const Request& request, ScreenPicture& picture,
                 BlurredError& blurred, Screen& screen)
{
    std::printf("Reading picture...\n");
    if (std::fgetc(input) == EOF) {
        end_with("Nothing to read in %s...!\n", request.input_name);
    }
    if (std::fseek(input, 0, SEEK_SET) != 0) {
        end_with("Error reading %s...!\n", request.input_name);
    }
    DecodedPicture decoded{};
    switch (decode_picture(input, decoded)) {
    case PictureProblem::none:
        break;
    case PictureProblem::unknown_format:
        std::printf("Not a picture tapemill-picture reads: %s...!\n", request.input_name);
        end_with("%s", "It takes PNG, JPEG, GIF, BMP, TGA and PNM pictures, .scr and .tap.\n");
    case PictureProblem::too_large:
        end_with("Picture too large in %s...! (16384 a side, 50 million pixels at most)\n",
                 request.input_name);
    case PictureProblem::damaged:
        end_with("Damaged picture file %s...!\n", request.input_name);
    case PictureProblem::sixteen_bit_pnm:
        end_with("PNM picture of 16 bits a channel in %s...! (8 bits at most)\n",
                 request.input_name);
    }
    if (adjusts_picture(request)) {
        adjust_picture(request, decoded);
    }
    std::printf("Fitting picture to 256 x 192...\n");
    fit_picture(decoded.rgba, decoded.width, decoded.height, request.fit, picture);
    release_picture(decoded);
    std::printf("Creating Spectrum Screen...\n");
    convert_picture(picture, request.settings, screen, blurred);
}

// Reads the code file, making sure the output is another file, and checks that the code and
// its addresses fit behind program; returns the code's length. A problem prints its line and
// ends the run with status 1.
std::size_t read_code(const Request& request, const BasicProgram& program, CodeBytes& code,
                      StreamBuffer& buffer)
{
    std::printf("Reading code file...\n");
    std::FILE* file = open_stream(request.code_name, "rb", buffer);
    refuse_overwriting_input(file, request.output_name);
    const std::size_t length = std::fread(code.data(), 1, code.size(), file);
    if (std::ferror(file) != 0) {
        end_with("Error reading %s...!\n", request.code_name);
    }
    static_cast<void>(std::fclose(file)); // only read from: nothing to lose at its close
    const std::uint32_t lowest = lowest_code_address(program);
    if (request.at < 16384) {
        std::printf("Code address %u is in the ROM...!\n", static_cast<unsigned>(request.at));
        std::exit(1);
    }
    if (request.at < lowest) {
        std::printf("Code address %u is below the end of the loader, %u...!\n",
                    static_cast<unsigned>(request.at), static_cast<unsigned>(lowest));
        std::exit(1);
    }
    if (request.run_at > 65535) {
        std::printf("Run address %u is outside memory...!\n",
                    static_cast<unsigned>(request.run_at));
        std::exit(1);
    }
    if (length == 0) {
        end_with("Nothing to read in %s...!\n", request.code_name);
    }
    if (request.at + length > 65536) {
        std::printf("Code file %s does not fit between %u and 65535...!\n", request.code_name,
                    static_cast<unsigned>(request.at));
        std::exit(1);
    }
    return length;
}

// The whole tape: the BASIC loader, named as the screen and starting at its first line, when
// one is asked for; the screen's own two blocks; and the code, named likewise, when given.
void build_tape(const Request& request, const TapePrefix& prefix, const ScreenTape& screen_tape,
                const BasicProgram& program, const CodeBytes& code, std::size_t code_length,
                TapeImage& image)
{
    image.length = 0;
    const std::uint8_t* name = prefix.data() + 4;
    if (request.loader) {
        const auto length = static_cast<std::uint16_t>(program.length);
        append_header(image, 0, name, length, 10, length);
        append_block(image, 0xFF, program.bytes.data(), program.length);
    }
    append_blocks(image, screen_tape.data(), screen_tape.size());
    if (request.code_name != nullptr) {
        append_header(image, 3, name, static_cast<std::uint16_t>(code_length),
                      static_cast<std::uint16_t>(request.at), 32768);
        append_block(image, 0xFF, code.data(), code_length);
    }
}

// The tape of the screen and the code, if any, on tapemill's own loader, with work: at the ROM's
// speed into image and tzx, at a turbo speed into tzx. Code that leaves the loader no room ends
// the run with status 1.
void build_own_loader_tape(const Request& request, const TapePrefix& prefix, const Screen& screen,
                           const TurboCode& code, BasicProgram& program, TurboWork& work,
                           TapeImage& image, TzxImage& tzx)
{
    std::printf("Packing for the turbo loader...\n");
    if (!build_turbo_tape(turbo_options(request), screen, code, prefix.data() + 4, program, work,
                          image, tzx)) {
        const bool game = request.game_name != nullptr;
        end_with(game
                     ? "Game %s leaves the turbo loader no room between 32768 and 65367...!\n"
                     : "Code file %s leaves the turbo loader no room between 32768 and 65367...!\n",
                 game ? request.game_name : request.code_name);
    }
}

// The blocks of the game's own tape from later_at on, which its game loads later, added to tzx
// behind a stop, as they were. Only a TZX image stops a tape (and so only a TZX game's tape
// stops for a later load); a TAP output, which cannot stop, or a tape too long for tzx, ends
// the run with status 1.
void add_later_load(const Request& request, const GameFile& game, std::size_t later_at,
                    TzxImage& tzx)
{
    if (request.output == FileKind::tap) {
        end_with("Game %s loads more later, behind a stop, which a TAP file cannot hold: write a "
                 "TZX or WAV file...!\n",
                 request.game_name);
    }
    add_stop_block(tzx);
    if (!add_tzx_blocks(tzx, &game.bytes[later_at], game.length - later_at)) {
        end_with("Game %s loads too much later for one tape...!\n", request.game_name);
    }
}

// The tape of the game, kind as read_game read it (code, a tape's), behind screen on tapemill's
// own loader, into image and tzx as build_own_loader_tape makes them. A game behind a BASIC
// loader that leaves tapemill's loader no room is loaded on the Spectrum instead; a snapshot's
// tape, or a game's taken on the Spectrum, is proven there before it is written.
void build_game_tape(const Request& request, const TapePrefix& prefix, const Screen& screen,
                     GameKind kind, const GameFile& game, std::size_t later_at,
                     const TurboCode& code, CaptureWork& spectrum, Snapshot& snapshot,
                     BasicProgram& program, TapeImage& image, TzxImage& tzx)
{
    const TurboOptions options = turbo_options(request);
    TurboWork work;
    if (kind == GameKind::tape) {
        std::printf("Packing for the turbo loader...\n");
        if (build_turbo_tape(options, screen, code, prefix.data() + 4, program, work, image, tzx)) {
            return;
        }
        later_at = capture_tape_game(request.game_name, game, spectrum, snapshot);
        build_snapshot_turbo_program(options, request.border, program);
        kind = GameKind::captured;
    }
    if (kind == GameKind::captured) {
        show_picture(spectrum, screen.data(), snapshot);
    }
    MachineStart machine;
    const TurboCode machine_code =
        snapshot_game_code(request.game_name, options, snapshot, machine);
    build_own_loader_tape(request, prefix, screen, machine_code, program, work, image, tzx);
    if (later_at != 0) {
        add_later_load(request, game, later_at, tzx);
    }
    prove_game_tape(request.game_name, tzx, snapshot, spectrum);
}

// The TAP image's blocks as a TZX image's, at the ROM's speed with its second's pause.
void build_rom_tzx(const TapeImage& image, const TapePrefix& prefix, TzxImage& tzx)
{
    start_tzx(tzx, prefix.data() + 4);
    for (std::size_t at = 0; at < image.length;) {
        const std::size_t length = image.bytes[at] | static_cast<std::size_t>(image.bytes[at + 1])
                                                         << 8;
        add_standard_block(tzx, image.bytes.data() + at + 2, length, 1000);
        at += 2 + length;
    }
}

// Writes the sound of every block of tzx at rate samples a second, as tapemill-wav plays them:
// a game's blocks for a later load too, straight after a stop, which a sound cannot make.
bool write_sound(std::FILE* output, const TzxImage& tzx, std::uint32_t rate)
{
    SoundClock clock = {0, 0, rate};
    static_cast<void>(play_image_sound(nullptr, tzx.bytes.data(), tzx.length, clock));
    WaveHeader header;
    build_wave_header(header, static_cast<std::uint32_t>(clock.samples), rate);
    if (std::fwrite(header.data(), 44, 1, output) != 1) {
        return false;
    }
    clock = {0, 0, rate};
    return play_image_sound(output, tzx.bytes.data(), tzx.length, clock) == ImageSound::whole;
}

// Writes screen, its tape or what they show, by the output's kind; false when a write falls
// short. picture is working storage.
bool write_screen(std::FILE* output, const Request& request, const Screen& screen,
                  const TapeImage& image, const TzxImage& tzx, ScreenPicture& picture)
{
    switch (request.output) {
    case FileKind::tap:
        std::printf("Writing TAP file...\n");
        return std::fwrite(image.bytes.data(), image.length, 1, output) == 1;
    case FileKind::tzx:
        std::printf("Writing TZX file...\n");
        return std::fwrite(tzx.bytes.data(), tzx.length, 1, output) == 1;
    case FileKind::scr:
        std::printf("Writing SCR file...\n");
        return std::fwrite(screen.data(), 6912, 1, output) == 1;
    case FileKind::png:
        std::printf("Writing PNG file...\n");
        render_screen(screen, picture);
        return write_png(output, picture);
    default:
        std::printf("Writing WAV file...\n");
        return write_sound(output, tzx, request.rate);
    }
}

} // namespace

int run_picture(int argc, char** argv)
{
    Request request;
    TapePrefix prefix;
    ScreenPicture picture;
    Screen screen;
    BasicProgram program;
    CodeBytes code;
    TapeImage image;
    StreamBuffer input_buffer;
    StreamBuffer output_buffer;

    // 1. Announce the program and read the command line before any file is touched.
    build_tape_prefix(prefix);
    print_banner();
    read_command_line(argc, argv, request);
    if (request.screen_name != nullptr && set_screen_name(prefix, request.screen_name) != 0) {
        show_picture_usage();
    }
    std::printf("Converting %s to %s....\n", request.input_name, request.output_name);

    // 2. Open the input and make sure the output is another file; take and check the code.
    std::FILE* input = open_stream(request.input_name, "rb", input_buffer);
    refuse_overwriting_input(input, request.output_name);
    const LoaderPlan plan = {request.border, request.code_name != nullptr,
                             static_cast<std::uint16_t>(request.at),
                             static_cast<std::uint16_t>(request.run_at)};
    if (request.own_loader) {
        build_turbo_program(turbo_options(request), plan, program);
    } else {
        build_loader_program(plan, program);
    }
    const std::size_t code_length =
        request.code_name != nullptr ? read_code(request, program, code, output_buffer) : 0;
    TurboCode turbo_code = single_code(request.code_name != nullptr ? code.data() : nullptr,
                                       code_length, static_cast<std::uint16_t>(request.at),
                                       static_cast<std::uint16_t>(request.run_at));
    GameFile game;
    Snapshot snapshot;
    CaptureWork spectrum;
    GameKind kind = GameKind::tape;
    std::size_t later_at = 0;
    if (request.game_name != nullptr) {
        kind = read_game(request.game_name, request.output_name, turbo_options(request),
                         request.border, game, snapshot, spectrum, program, turbo_code, later_at);
    }

    // 3. Make the screen: a screen file or a tape's screen as it is, a picture converted.
    if (request.input == FileKind::scr) {
        read_screen_file(input, request.input_name, screen);
    } else if (request.input == FileKind::tap || request.input == FileKind::tzx) {
        read_tape_screen(input, request.input_name, screen);
    } else if (request.input == FileKind::sna || request.input == FileKind::z80) {
        read_snapshot_screen(input, request.input_name, request.input == FileKind::z80, screen);
    } else {
        BlurredError blurred;
        make_screen(input, request, picture, blurred, screen);
    }
    static_cast<void>(std::fclose(input)); // only read from: nothing to lose at its close
    // 4. Make the tape: for the ROM's loader as a TAP image, then as a TZX image of the same
    // blocks; for tapemill's own, at a turbo speed as a TZX image of the BASIC loader's blocks
    // and the turbo blocks, at the ROM's speed as both.
    TzxImage tzx;
    image.length = 0;
    if (!request.own_loader) {
        ScreenTape tape;
        build_screen_tape(prefix, screen, tape);
        build_tape(request, prefix, tape, program, code, code_length, image);
        build_rom_tzx(image, prefix, tzx);
    } else if (request.game_name == nullptr) {
        TurboWork work;
        build_own_loader_tape(request, prefix, screen, turbo_code, program, work, image, tzx);
    } else {
        build_game_tape(request, prefix, screen, kind, game, later_at, turbo_code, spectrum,
                        snapshot, program, image, tzx);
    }

    // 5. Write the output beside its place, and put it there once it is whole.
    PendingOutput output;
    open_output(request.output_name, output_buffer, output);
    finish_output(output, write_screen(output.stream, request, screen, image, tzx, picture));

    std::printf("\nConversion done...!\n");
    return 0;
}
