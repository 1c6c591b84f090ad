#include "app/picture_request.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

void show_picture_usage()
{
    std::printf("Usage : TAPEMILL-PICTURE [options] <picture file input> <output file> "
                "[screen name]\n");
    std::printf("Example : TAPEMILL-PICTURE jetset.png jetset.tap jetset\n\n");
    std::exit(2);
}

namespace
{

[[noreturn]] void show_help()
{
    std::printf("Usage : TAPEMILL-PICTURE [options] <picture file input> <output file> "
                "[screen name]\n\n");
    std::printf("Input : PNG, JPEG, GIF, BMP, TGA or PNM picture, .scr screen, .tap or .tzx "
                "tape,\n        .sna or .z80 snapshot\n");
    std::printf("Output : .tap or .tzx tape, .scr screen, .png picture or .wav sound, by its "
                "name\n\n");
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
    std::printf(
        "  --game=FILE                               or this game's tape or 48K snapshot\n");
    std::printf("  --border=0..7                             the loader's border (the ROM's)\n");
    std::printf("  --speed=rom|safe|fast                     how fast the tape loads (rom)\n");
    std::printf("  --reveal=ORDER                            the order the screen arrives in: "
                "rom,\n");
    std::printf("                                            instant, colour-first, lines, "
                "blinds,\n");
    std::printf("                                            centre or spiral\n");
    std::printf("  --progress                                a bar of how much of the load is "
                "left\n");
    std::printf("  --rate=44100|48000                        the sound's samples a second\n");
    std::printf("  --crop=X,Y,WIDTH,HEIGHT                   the part of the picture to use\n");
    std::printf("  --brightness=-100..100                    lighter or darker (0)\n");
    std::printf("  --contrast=-100..100                      more or less contrast (0)\n");
    std::printf("  --saturation=0..200                       colour, in percent (100)\n");
    std::printf("  --gamma=0.2..5                            above 1 lifts the middle tones (1)\n");
    std::printf("  --help, --version\n\n");
    std::exit(0);
}

[[noreturn]] void refuse(const char* problem, const char* detail)
{
    std::printf("ERROR: ");
    std::printf(problem, detail);
    std::printf("\n\n");
    show_picture_usage();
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
    const char* extensions[] = {".tap", ".scr", ".png", ".wav", ".tzx", ".sna", ".z80"};
    const FileKind kinds[] = {FileKind::tap, FileKind::scr, FileKind::png, FileKind::wav,
                              FileKind::tzx, FileKind::sna, FileKind::z80};
    for (std::size_t i = 0; i < 7; ++i) {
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

// The whole number that the decimal digits from text up to end (or the first character that is
// none) spell, with text moved past them; -1 for no digits or more than 5.
long digits_of(const char*& text, char end)
{
    long number = 0;
    int count = 0;
    for (; *text >= '0' && *text <= '9' && count <= 5; ++text, ++count) {
        number = (10 * number) + (*text - '0');
    }
    return count == 0 || count > 5 || *text != end ? -1 : number;
}

// A whole number from lowest to highest, with a sign if lowest is below 0; anything else is
// refused with message.
int number_of(const char* value, int lowest, int highest, const char* message)
{
    const bool negative = lowest < 0 && *value == '-';
    value += lowest < 0 && (*value == '-' || *value == '+') ? 1 : 0;
    const long number = digits_of(value, '\0');
    const long signed_number = negative ? -number : number;
    if (number < 0 || signed_number < lowest || signed_number > highest) {
        refuse("%s", message);
    }
    return static_cast<int>(signed_number);
}

// A gamma from 0.2 to 5, to two decimal places at most, in hundredths.
int gamma_of(const char* value)
{
    const bool fraction = std::strchr(value, '.') != nullptr;
    const long whole = digits_of(value, fraction ? '.' : '\0');
    long hundredths = 0;
    if (fraction && whole >= 0) {
        const char* decimals = ++value;
        hundredths = digits_of(value, '\0');
        // One decimal place is tenths; more than two are refused.
        const long places = value - decimals;
        hundredths = places > 2 ? -1 : hundredths * (places == 1 ? 10 : 1);
    }
    const long gamma = (100 * whole) + hundredths;
    if (whole < 0 || hundredths < 0 || gamma < 20 || gamma > 500) {
        refuse("%s", "--gamma takes a number from 0.2 to 5, to two decimal places.");
    }
    return static_cast<int>(gamma);
}

// X,Y,WIDTH,HEIGHT in the picture's pixels, the width and height 1 or more.
Crop crop_of(const char* value)
{
    const char* message = "--crop takes X,Y,WIDTH,HEIGHT, whole numbers of the picture's pixels.";
    long parts[4] = {};
    for (std::size_t part = 0; part < 4; ++part) {
        parts[part] = digits_of(value, part < 3 ? ',' : '\0');
        if (parts[part] < 0) {
            refuse("%s", message);
        }
        value += part < 3 ? 1 : 0; // past the comma
    }
    if (parts[2] == 0 || parts[3] == 0) {
        refuse("%s", "--crop keeps no pixel: its width and height must be 1 or more.");
    }
    return {static_cast<std::size_t>(parts[0]), static_cast<std::size_t>(parts[1]),
            static_cast<std::size_t>(parts[2]), static_cast<std::size_t>(parts[3])};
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
// "--threshold", "--code", "--at", "--run", "--border", "--crop", "--brightness", "--contrast",
// "--saturation", "--gamma", "--speed", "--rate", "--reveal" and "--game", to value.
void set_option(Request& request, int option, const char* value)
{
    const char* const dithers[] = {"none", "ordered", "diffusion", "refined"};
    const char* const fits[] = {"stretch", "contain", "cover"};
    const char* const brights[] = {"auto", "off", "on"};
    const char* const borders[] = {"0", "1", "2", "3", "4", "5", "6", "7"};
    const char* const speeds[] = {"rom", "safe", "fast"};
    const char* const rates[] = {"44100", "48000"};
    const char* const reveals[] = {"rom",    "instant", "colour-first", "lines",
                                   "blinds", "centre",  "spiral"};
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
        request.settings.threshold =
            number_of(value, 0, 255, "--threshold takes a number from 0 to 255.");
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
    case 7:
        request.border = choice(value, borders, 8, "--border takes 0 to 7.");
        break;
    case 8:
        request.crop = crop_of(value);
        break;
    case 9:
        request.tones.brightness =
            number_of(value, -100, 100, "--brightness takes a number from -100 to 100.");
        break;
    case 10:
        request.tones.contrast =
            number_of(value, -100, 100, "--contrast takes a number from -100 to 100.");
        break;
    case 11:
        request.tones.saturation =
            number_of(value, 0, 200, "--saturation takes a percentage from 0 to 200.");
        break;
    case 12:
        request.tones.gamma = gamma_of(value);
        break;
    case 13:
        request.speed =
            static_cast<Speed>(choice(value, speeds, 3, "--speed takes rom, safe or fast."));
        break;
    case 14:
        request.rate = choice(value, rates, 2, "--rate takes 44100 or 48000.") == 0 ? 44100 : 48000;
        break;
    case 16:
        request.game_name = value;
        break;
    default:
        request.reveal = static_cast<Reveal>(
            choice(value, reveals, 7,
                   "--reveal takes rom, instant, colour-first, lines, blinds, centre or spiral."));
    }
}

// The place of the option named by the first length bytes of argument among those that take a
// value, or -1.
int valued_option(const char* argument, std::size_t length)
{
    const char* const options[] = {
        "--dither", "--fit",    "--bright", "--threshold",  "--code",     "--at",
        "--run",    "--border", "--crop",   "--brightness", "--contrast", "--saturation",
        "--gamma",  "--speed",  "--rate",   "--reveal",     "--game"};
    for (int i = 0; i < 17; ++i) {
        if (std::strlen(options[i]) == length && std::strncmp(argument, options[i], length) == 0) {
            return i;
        }
    }
    return -1;
}

} // namespace

TurboOptions turbo_options(const Request& request)
{
    return {request.speed, request.reveal, request.progress};
}

bool adjusts_picture(const Request& request)
{
    const Tones& tones = request.tones;
    return request.crop.width != 0 || tones.gamma != 100 || tones.contrast != 0 ||
           tones.brightness != 0 || tones.saturation != 100;
}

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
               -1,
               {0, 0, 0, 0},
               {100, 0, 0, 100},
               Speed::rom,
               false,
               Reveal::packed,
               false,
               44100,
               nullptr};
    bool at_given = false;
    bool run_given = false;
    const char* names[3] = {nullptr, nullptr, nullptr};
    int named = 0;
    bool options_end = false;
    bool threshold_given = false;
    bool rate_given = false;
    bool reveal_given = false;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (options_end || std::strncmp(argument, "--", 2) != 0) {
            if (named == 3) {
                show_picture_usage();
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
        } else if (std::strcmp(argument, "--progress") == 0) {
            request.progress = true;
        } else if (option >= 0) {
            // The value after its "=", or else the next argument.
            const char* value = equals != nullptr ? equals + 1 : nullptr;
            if (value == nullptr && i + 1 < argc) {
                value = argv[++i];
            }
            if (value == nullptr) {
                refuse("%s needs a value.", argument);
            }
            threshold_given = threshold_given || option == 3;
            at_given = at_given || option == 5;
            run_given = run_given || option == 6;
            rate_given = rate_given || option == 14;
            reveal_given = reveal_given || option == 15;
            set_option(request, option, value);
        } else {
            refuse("Unknown option %s.", argument);
        }
    }
    if (named < 2) {
        show_picture_usage();
    }
    if ((threshold_given || request.settings.invert) && !request.settings.mono) {
        refuse("%s and --invert go with --mono.", "--threshold");
    }
    if (request.game_name != nullptr && (request.code_name != nullptr || at_given || run_given)) {
        refuse("%s takes the place of --code, --at and --run.", "--game");
    }
    // A turbo speed, an order, a bar or a game's tape take tapemill's own loader, and so a
    // BASIC loader.
    request.own_loader = request.speed != Speed::rom || reveal_given || request.progress ||
                         request.game_name != nullptr;
    request.loader = request.loader || request.code_name != nullptr || request.own_loader;
    if ((at_given || run_given) && request.code_name == nullptr) {
        refuse("%s and --run go with --code.", "--at");
    }
    if (request.code_name != nullptr && !at_given) {
        refuse("%s needs --at, the address the code loads at.", "--code");
    }
    if (request.border >= 0 && !request.loader) {
        refuse("%s goes with --loader, --code or --game.", "--border");
    }
    request.run_at = run_given ? request.run_at : request.at;
    request.input_name = names[0];
    request.output_name = names[1];
    request.screen_name = names[2];
    request.input = kind_of(request.input_name);
    request.output = kind_of(request.output_name);
    if (request.output == FileKind::picture || request.output == FileKind::sna ||
        request.output == FileKind::z80) {
        refuse("The output %s must end in .tap, .tzx, .scr, .png or .wav.", request.output_name);
    }
    if (request.loader && (request.output == FileKind::scr || request.output == FileKind::png)) {
        refuse("A loader makes a tape: the output %s must end in .tap, .tzx or .wav.",
               request.output_name);
    }
    if (request.speed != Speed::rom && request.output == FileKind::tap) {
        refuse("A TAP file cannot hold a turbo speed's timings: write %s as a .tzx or a .wav.",
               request.output_name);
    }
    if (rate_given && request.output != FileKind::wav) {
        refuse("%s goes with a .wav output.", "--rate");
    }
    const FileKind input = request.input;
    const bool screen_as_it_is = input == FileKind::scr || input == FileKind::tap ||
                                 input == FileKind::tzx || input == FileKind::sna ||
                                 input == FileKind::z80;
    if (adjusts_picture(request) && screen_as_it_is) {
        refuse("--crop and the tone controls go with a picture, not %s.", request.input_name);
    }
}
