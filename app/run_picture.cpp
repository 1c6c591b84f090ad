#include "app/run_picture.h"

#include "app/output_file.h"
#include "app/streams.h"
#include "screen/palette.h"
#include "screen/picture_files.h"
#include "screen/picture_fit.h"
#include "screen/picture_screen.h"
#include "screen/screen_types.h"
#include "tape/screen_tape.h"
#include "tape/tape_prefix.h"
#include "tape/tape_reader.h"
#include "tape/tape_sound.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

enum class FileKind : std::uint8_t { picture, tap, scr, png, wav };

// What the command line asks for.
struct Request {
    ScreenSettings settings;
    Fit fit;
    const char* input_name;
    const char* output_name;
    const char* screen_name; // nullptr for the default
    FileKind input;
    FileKind output;
};

void print_banner()
{
    std::printf("\n\nTAPEMILL-PICTURE version 1.1\n");
    std::printf("Turns any picture into a ZX Spectrum\n");
    std::printf("screen in colour, as a tape, a screen,\n");
    std::printf("a picture or the tape's sound\n\n");
}

[[noreturn]] void show_usage()
{
    std::printf("Usage : TAPEMILL-PICTURE [options] <picture file input> <output file> "
                "[screen name]\n");
    std::printf("Example : TAPEMILL-PICTURE jetset.png jetset.tap jetset\n\n");
    std::exit(0);
}

[[noreturn]] void show_help()
{
    std::printf("Usage : TAPEMILL-PICTURE [options] <picture file input> <output file> "
                "[screen name]\n\n");
    std::printf("Input : PNG, JPEG, GIF, BMP, TGA or PNM picture, .scr screen, .tap tape\n");
    std::printf("Output : .tap tape, .scr screen, .png picture or .wav sound, by its name\n\n");
    std::printf("  --dither=refined|diffusion|ordered|none   how colours mix (refined)\n");
    std::printf("  --fit=contain|cover|stretch               how the picture fills the screen "
                "(contain)\n");
    std::printf("  --bright=auto|off|on                      BRIGHT in each cell (auto)\n");
    std::printf("  --mono                                    black INK on white PAPER\n");
    std::printf("  --threshold=0..255                        with --mono: darker is INK (128)\n");
    std::printf("  --invert                                  with --mono: swap black and white\n");
    std::printf("  --help, --version\n\n");
    std::exit(0);
}

[[noreturn]] void refuse(const char* problem, const char* detail)
{
    std::printf("ERROR: ");
    std::printf(problem, detail);
    std::printf("\n\n");
    show_usage();
}

bool has_extension(const char* name, const char* extension)
{
    const std::size_t length = std::strlen(name);
    if (length < 4) {
        return false;
    }
    for (std::size_t i = 0; i < 4; ++i) {
        const char c = name[length - 4 + i];
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != extension[i]) {
            return false;
        }
    }
    return true;
}

FileKind kind_of(const char* name)
{
    const char* extensions[] = {".tap", ".scr", ".png", ".wav"};
    const FileKind kinds[] = {FileKind::tap, FileKind::scr, FileKind::png, FileKind::wav};
    for (std::size_t i = 0; i < 4; ++i) {
        if (has_extension(name, extensions[i])) {
            return kinds[i];
        }
    }
    return FileKind::picture;
}

// The index of value among the count words of choices; any other value is refused with
// message.
int choice(const char* value, const char* const* choices, int count, const char* message)
{
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(value, choices[i]) == 0) {
            return i;
        }
    }
    refuse("%s", message);
}

int threshold_of(const char* value)
{
    int threshold = 0;
    for (const char* digit = value; *digit != '\0' && threshold <= 255; ++digit) {
        if (*digit < '0' || *digit > '9') {
            threshold = 256;
        } else {
            threshold = (10 * threshold) + (*digit - '0');
        }
    }
    if (*value == '\0' || threshold > 255) {
        refuse("%s", "--threshold takes a number from 0 to 255.");
    }
    return threshold;
}

// Sets the option that takes a value, by its place among "--dither", "--fit", "--bright" and
// "--threshold", to value.
void set_option(Request& request, int option, const char* value)
{
    const char* const dithers[] = {"none", "ordered", "diffusion", "refined"};
    const char* const fits[] = {"stretch", "contain", "cover"};
    const char* const brights[] = {"auto", "off", "on"};
    switch (option) {
    case 0:
        request.settings.dither = static_cast<Dither>(
            choice(value, dithers, 4, "--dither takes refined, diffusion, ordered or none."));
        break;
    case 1:
        request.fit =
            static_cast<Fit>(choice(value, fits, 3, "--fit takes contain, cover or stretch."));
        break;
    case 2:
        request.settings.bright =
            static_cast<Bright>(choice(value, brights, 3, "--bright takes auto, off or on."));
        break;
    default:
        request.settings.threshold = threshold_of(value);
    }
}

// The place of the option named by the first length bytes of argument among those that take a
// value, or -1.
int valued_option(const char* argument, std::size_t length)
{
    const char* const options[] = {"--dither", "--fit", "--bright", "--threshold"};
    for (int i = 0; i < 4; ++i) {
        if (std::strlen(options[i]) == length && std::strncmp(argument, options[i], length) == 0) {
            return i;
        }
    }
    return -1;
}

// Reads the command line into request; a usage problem shows the usage text and ends the run.
void read_command_line(int argc, char** argv, Request& request)
{
    request = {{Dither::refined, Bright::either, false, 128, false},
               Fit::contain,
               nullptr,
               nullptr,
               nullptr,
               FileKind::picture,
               FileKind::picture};
    const char* names[3] = {nullptr, nullptr, nullptr};
    int named = 0;
    bool options_end = false;
    bool threshold_given = false;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (options_end || std::strncmp(argument, "--", 2) != 0) {
            if (named == 3) {
                show_usage();
            }
            names[named++] = argument;
            continue;
        }
        const char* equals = std::strchr(argument, '=');
        const std::size_t name_length =
            equals != nullptr ? static_cast<std::size_t>(equals - argument) : std::strlen(argument);
        const int option = valued_option(argument, name_length);
        if (std::strcmp(argument, "--") == 0) {
            options_end = true;
        } else if (std::strcmp(argument, "--help") == 0) {
            show_help();
        } else if (std::strcmp(argument, "--version") == 0) {
            std::exit(0);
        } else if (std::strcmp(argument, "--mono") == 0) {
            request.settings.mono = true;
        } else if (std::strcmp(argument, "--invert") == 0) {
            request.settings.invert = true;
        } else if (option >= 0) {
            const char* value =
                equals != nullptr ? equals + 1 : (i + 1 < argc ? argv[++i] : nullptr);
            if (value == nullptr) {
                refuse("%s needs a value.", argument);
            }
            threshold_given = threshold_given || option == 3;
            set_option(request, option, value);
        } else {
            refuse("Unknown option %s.", argument);
        }
    }
    if (named < 2) {
        show_usage();
    }
    if ((threshold_given || request.settings.invert) && !request.settings.mono) {
        refuse("%s and --invert go with --mono.", "--threshold");
    }
    request.input_name = names[0];
    request.output_name = names[1];
    request.screen_name = names[2];
    request.input = kind_of(request.input_name);
    request.output = kind_of(request.output_name);
    if (request.output == FileKind::picture) {
        refuse("The output %s must end in .tap, .scr, .png or .wav.", request.output_name);
    }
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

// Takes the screen of the first header of a 6912-byte CODE block in a tape image, and the
// block after it.
void read_tape_screen(std::FILE* input, const char* input_name, TapBlock& block, Screen& screen)
{
    std::printf("Reading tape...\n");
    bool screen_header = false;
    for (std::size_t length; (length = read_tap_block(input, input_name, block)) != 0;) {
        if (screen_header && length == 6914 && block[0] == 0xFF) {
            std::memcpy(screen.data(), block.data() + 1, 6912);
            return;
        }
        screen_header = length == 19 && block[0] == 0x00 && block[1] == 3 && block[12] == 0x00 &&
                        block[13] == 0x1B;
    }
    end_with("No screen in %s...!\n", input_name);
}

// Decodes the picture, fits it to the screen and converts it.
void make_screen(std::FILE* input, const Request& request, ScreenPicture& picture,
                 BlurredError& blurred, Screen& screen)
{
    std::printf("Reading picture...\n");
    if (std::fgetc(input) == EOF) {
        end_with("Nothing to read in %s...!\n", request.input_name);
    }
    std::rewind(input);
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
    }
    std::printf("Fitting picture to 256 x 192...\n");
    fit_picture(decoded.rgba, decoded.width, decoded.height, request.fit, picture);
    release_picture(decoded);
    std::printf("Creating Spectrum Screen...\n");
    convert_picture(picture, request.settings, screen, blurred);
}

// Writes the sound of tape's two blocks, as tapemill-wav plays them.
bool write_sound(std::FILE* output, const ScreenTape& tape)
{
    const std::uint8_t* header_block = tape.data() + 2;
    const std::uint8_t* data_block = tape.data() + 23;
    const std::uint64_t tstates =
        block_sound_tstates(header_block, 19) + block_sound_tstates(data_block, 6914);
    WaveHeader header;
    build_wave_header(header, static_cast<std::uint32_t>(samples_at(tstates)));
    SoundClock clock = {0, 0};
    return std::fwrite(header.data(), 44, 1, output) == 1 &&
           write_block_sound(output, header_block, 19, clock) &&
           write_block_sound(output, data_block, 6914, clock);
}

// Writes screen, its tape or what they show, by the output's kind; false when a write falls
// short. picture is working storage.
bool write_screen(std::FILE* output, FileKind kind, const Screen& screen, const ScreenTape& tape,
                  ScreenPicture& picture)
{
    switch (kind) {
    case FileKind::tap:
        std::printf("Writing TAP file...\n");
        return std::fwrite(tape.data(), 6937, 1, output) == 1;
    case FileKind::scr:
        std::printf("Writing SCR file...\n");
        return std::fwrite(screen.data(), 6912, 1, output) == 1;
    case FileKind::png:
        std::printf("Writing PNG file...\n");
        render_screen(screen, picture);
        return write_png(output, picture);
    default:
        std::printf("Writing WAV file...\n");
        return write_sound(output, tape);
    }
}

} // namespace

int run_picture(int argc, char** argv)
{
    Request request;
    TapePrefix prefix;
    ScreenPicture picture;
    BlurredError blurred;
    Screen screen;
    ScreenTape tape;
    TapBlock block;
    StreamBuffer input_buffer;
    StreamBuffer output_buffer;

    // 1. Announce the program and read the command line before any file is touched.
    build_tape_prefix(prefix);
    print_banner();
    read_command_line(argc, argv, request);
    if (request.screen_name != nullptr && set_screen_name(prefix, request.screen_name) != 0) {
        show_usage();
    }
    std::printf("Converting %s to %s....\n", request.input_name, request.output_name);

    // 2. Open the input and make sure the output is another file.
    std::FILE* input = open_stream(request.input_name, "rb", input_buffer);
    refuse_overwriting_input(input, request.output_name);

    // 3. Make the screen: a screen file or a tape's screen as it is, a picture converted.
    if (request.input == FileKind::scr) {
        read_screen_file(input, request.input_name, screen);
    } else if (request.input == FileKind::tap) {
        read_tape_screen(input, request.input_name, block, screen);
    } else {
        make_screen(input, request, picture, blurred, screen);
    }
    static_cast<void>(std::fclose(input)); // only read from: nothing to lose at its close
    build_screen_tape(prefix, screen, tape);

    // 4. Write the output beside its place, and put it there once it is whole.
    PendingOutput output;
    open_output(request.output_name, output_buffer, output);
    finish_output(output, write_screen(output.stream, request.output, screen, tape, picture));

    std::printf("\nConversion done...!\n");
    return 0;
}
