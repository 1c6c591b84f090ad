#include "app/run_picture.h"

#include "app/output_file.h"
#include "app/streams.h"
#include "screen/palette.h"
#include "screen/picture_files.h"
#include "screen/picture_fit.h"
#include "screen/picture_screen.h"
#include "screen/screen_types.h"
#include "tape/basic_loader.h"
#include "tape/screen_tape.h"
#include "tape/tape_image.h"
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
    bool loader;           // a BASIC loader in front of the screen
    const char* code_name; // the code it loads and starts, or nullptr
    std::uint32_t at;      // where the code loads, as given
    std::uint32_t run_at;  // where it starts, as given; at when not given
    int border;            // the border the loader sets, or -1
};

// The code a loader loads: at most what fits above the screen, and one byte more to tell.
using CodeBytes = std::array<std::uint8_t, 49153>;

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
    std::printf(
        "  --loader                                  a BASIC loader that starts by itself\n");
    std::printf("  --code=FILE --at=ADDRESS [--run=ADDRESS]  and loads and starts this code\n");
    std::printf("  --border=0..7                             the loader's border (the ROM's)\n");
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

// An address, in decimal or as 0x hex; anything else is refused with message. Its range is
// checked once the loader is known.
std::uint32_t address_of(const char* value, const char* message)
{
    const bool hex = value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
    const char* digits = hex ? value + 2 : value;
    const std::size_t count = std::strlen(digits);
    if (count == 0 || count > 7) {
        refuse("%s", message);
    }
    std::uint32_t address = 0;
    for (const char* digit = digits; *digit != '\0'; ++digit) {
        const char c = *digit;
        std::uint32_t place = 16;
        if (c >= '0' && c <= '9') {
            place = static_cast<std::uint32_t>(c - '0');
        } else if (hex && c >= 'a' && c <= 'f') {
            place = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (hex && c >= 'A' && c <= 'F') {
            place = static_cast<std::uint32_t>(c - 'A' + 10);
        }
        if (place >= (hex ? 16U : 10U)) {
            refuse("%s", message);
        }
        address = (address * (hex ? 16 : 10)) + place;
    }
    return address;
}

// Sets the option that takes a value, by its place among "--dither", "--fit", "--bright",
// "--threshold", "--code", "--at", "--run" and "--border", to value.
void set_option(Request& request, int option, const char* value)
{
    const char* const dithers[] = {"none", "ordered", "diffusion", "refined"};
    const char* const fits[] = {"stretch", "contain", "cover"};
    const char* const brights[] = {"auto", "off", "on"};
    const char* const borders[] = {"0", "1", "2", "3", "4", "5", "6", "7"};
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
    case 3:
        request.settings.threshold = threshold_of(value);
        break;
    case 4:
        request.code_name = value;
        break;
    case 5:
        request.at = address_of(value, "--at takes an address, in decimal or as 0x hex.");
        break;
    case 6:
        request.run_at = address_of(value, "--run takes an address, in decimal or as 0x hex.");
        break;
    default:
        request.border = static_cast<int>(choice(value, borders, 8, "--border takes 0 to 7."));
    }
}

// The place of the option named by the first length bytes of argument among those that take a
// value, or -1.
int valued_option(const char* argument, std::size_t length)
{
    const char* const options[] = {"--dither", "--fit", "--bright", "--threshold",
                                   "--code",   "--at",  "--run",    "--border"};
    for (int i = 0; i < 8; ++i) {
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
               FileKind::picture,
               false,
               nullptr,
               0,
               0,
               -1};
    bool at_given = false;
    bool run_given = false;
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
        } else if (std::strcmp(argument, "--loader") == 0) {
            request.loader = true;
        } else if (option >= 0) {
            const char* value =
                equals != nullptr ? equals + 1 : (i + 1 < argc ? argv[++i] : nullptr);
            if (value == nullptr) {
                refuse("%s needs a value.", argument);
            }
            threshold_given = threshold_given || option == 3;
            at_given = at_given || option == 5;
            run_given = run_given || option == 6;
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
    request.loader = request.loader || request.code_name != nullptr;
    if ((at_given || run_given) && request.code_name == nullptr) {
        refuse("%s and --run go with --code.", "--at");
    }
    if (request.code_name != nullptr && !at_given) {
        refuse("%s needs --at, the address the code loads at.", "--code");
    }
    if (request.border >= 0 && !request.loader) {
        refuse("%s goes with --loader or --code.", "--border");
    }
    request.run_at = run_given ? request.run_at : request.at;
    request.input_name = names[0];
    request.output_name = names[1];
    request.screen_name = names[2];
    request.input = kind_of(request.input_name);
    request.output = kind_of(request.output_name);
    if (request.output == FileKind::picture) {
        refuse("The output %s must end in .tap, .scr, .png or .wav.", request.output_name);
    }
    if (request.loader && request.output != FileKind::tap && request.output != FileKind::wav) {
        refuse("A loader makes a tape: the output %s must end in .tap or .wav.",
               request.output_name);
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

// Writes the sound of every block of image, as tapemill-wav plays them.
bool write_sound(std::FILE* output, const TapeImage& image)
{
    std::uint64_t tstates = 0;
    for (std::size_t at = 0; at < image.length;) {
        const std::size_t length = image.bytes[at] | static_cast<std::size_t>(image.bytes[at + 1])
                                                         << 8;
        tstates += block_sound_tstates(image.bytes.data() + at + 2, length);
        at += 2 + length;
    }
    WaveHeader header;
    build_wave_header(header, static_cast<std::uint32_t>(samples_at(tstates)));
    if (std::fwrite(header.data(), 44, 1, output) != 1) {
        return false;
    }
    SoundClock clock = {0, 0};
    for (std::size_t at = 0; at < image.length;) {
        const std::size_t length = image.bytes[at] | static_cast<std::size_t>(image.bytes[at + 1])
                                                         << 8;
        if (!write_block_sound(output, image.bytes.data() + at + 2, length, clock)) {
            return false;
        }
        at += 2 + length;
    }
    return true;
}

// Writes screen, its tape or what they show, by the output's kind; false when a write falls
// short. picture is working storage.
bool write_screen(std::FILE* output, FileKind kind, const Screen& screen, const TapeImage& image,
                  ScreenPicture& picture)
{
    switch (kind) {
    case FileKind::tap:
        std::printf("Writing TAP file...\n");
        return std::fwrite(image.bytes.data(), image.length, 1, output) == 1;
    case FileKind::scr:
        std::printf("Writing SCR file...\n");
        return std::fwrite(screen.data(), 6912, 1, output) == 1;
    case FileKind::png:
        std::printf("Writing PNG file...\n");
        render_screen(screen, picture);
        return write_png(output, picture);
    default:
        std::printf("Writing WAV file...\n");
        return write_sound(output, image);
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
        show_usage();
    }
    std::printf("Converting %s to %s....\n", request.input_name, request.output_name);

    // 2. Open the input and make sure the output is another file; take and check the code.
    std::FILE* input = open_stream(request.input_name, "rb", input_buffer);
    refuse_overwriting_input(input, request.output_name);
    build_loader_program({request.border, request.code_name != nullptr,
                          static_cast<std::uint16_t>(request.at),
                          static_cast<std::uint16_t>(request.run_at)},
                         program);
    const std::size_t code_length =
        request.code_name != nullptr ? read_code(request, program, code, output_buffer) : 0;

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
    build_tape(request, prefix, tape, program, code, code_length, image);

    // 4. Write the output beside its place, and put it there once it is whole.
    PendingOutput output;
    open_output(request.output_name, output_buffer, output);
    finish_output(output, write_screen(output.stream, request.output, screen, image, picture));

    std::printf("\nConversion done...!\n");
    return 0;
}
