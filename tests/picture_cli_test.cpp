// Runs the built tapemill-picture in a fresh folder for every case and checks what it leaves:
// its console lines, its exit status, the output in each of its kinds, and, when it fails, an
// existing output left exactly as it was with no part-written file beside it.
#include "screen/palette.h"
#include "screen/picture_files.h"
#include "support/game_tape.h"
#include "support/program_run.h"
#include "support/snapshot_files.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

using Bytes = std::vector<std::uint8_t>;

const std::string banner = "\n\nTAPEMILL-PICTURE version 1.1\n"
                           "Turns any picture into a ZX Spectrum\n"
                           "screen in colour, as a tape, a screen,\n"
                           "a picture or the tape's sound\n\n";

const std::string usage = "Usage : TAPEMILL-PICTURE [options] <picture file input> <output file> "
                          "[screen name]\n"
                          "Example : TAPEMILL-PICTURE jetset.png jetset.tap jetset\n\n";

// What an existing output holds before a run that must leave it alone.
const Bytes old_output(5000, 0xA5);

ProgramRun picture_run(const std::vector<std::string>& args, const fs::path& folder,
                       std::optional<long> file_size_limit = std::nullopt)
{
    return run_program(TAPEMILL_PICTURE_PATH, args, folder, file_size_limit);
}

// Makes file in folder with ImageMagick's convert, from the arguments given.
void imagemagick(const fs::path& folder, const std::vector<std::string>& args)
{
    const ProgramRun run = run_program(CONVERT_PATH, args, folder);
    ASSERT_EQ(run.status, 0) << run.err;
}

// A random screen, FLASH off, and a PNG of what it shows: pixel art in the Spectrum's colours.
Bytes write_screen_png(const fs::path& file, unsigned seed)
{
    Bytes screen(6912);
    std::mt19937 random(seed);
    std::generate(screen.begin(), screen.end(),
                  [&] { return static_cast<std::uint8_t>(random()); });
    for (std::size_t cell = 0; cell < 768; ++cell) {
        screen[6144 + cell] &= 0x7F;
    }
    Screen fixed;
    std::copy(screen.begin(), screen.end(), fixed.begin());
    auto shown = std::make_unique<ScreenPicture>();
    render_screen(fixed, *shown);
    std::FILE* png = std::fopen(file.c_str(), "wb");
    EXPECT_TRUE(png != nullptr && write_png(png, *shown));
    EXPECT_EQ(std::fclose(png), 0);
    return screen;
}

// What a Spectrum shows of screen, as a picture of 256 x 192 pixels of three bytes.
Bytes shown_of(const Bytes& screen)
{
    Screen fixed;
    std::copy(screen.begin(), screen.end(), fixed.begin());
    auto shown = std::make_unique<ScreenPicture>();
    render_screen(fixed, *shown);
    return Bytes(shown->begin(), shown->end());
}

Bytes decoded_rgb(const fs::path& file)
{
    std::FILE* stream = std::fopen(file.c_str(), "rb");
    DecodedPicture picture{};
    EXPECT_TRUE(stream != nullptr && decode_picture(stream, picture) == PictureProblem::none);
    std::fclose(stream);
    Bytes rgb;
    for (std::size_t i = 0; i < picture.width * picture.height * 4; ++i) {
        if (i % 4 != 3) {
            rgb.push_back(picture.rgba[i]);
        }
    }
    release_picture(picture);
    return rgb;
}

Bytes section(const Bytes& bytes, std::size_t from, std::size_t count)
{
    return Bytes(bytes.begin() + static_cast<long>(from),
                 bytes.begin() + static_cast<long>(from + count));
}

// A 24-bit BMP stored top line first (a negative height), as some editors save: ImageMagick
// writes none.
Bytes top_down_bmp(const Bytes& rgb)
{
    Bytes file = {'B',  'M', 0x36, 0x40, 0x02, 0,    0,    0,    0, 0, 54, 0, 0, 0, 40, 0, 0, 0,
                  0,    1,   0,    0,    0x40, 0xFF, 0xFF, 0xFF, 1, 0, 24, 0, 0, 0, 0,  0, 0, 0x40,
                  0x02, 0,   0,    0,    0,    0,    0,    0,    0, 0, 0,  0, 0, 0, 0,  0, 0, 0};
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        file.insert(file.end(), {rgb[i + 2], rgb[i + 1], rgb[i]});
    }
    return file;
}

// An uncompressed 24-bit TGA, its lines stored from the top (descriptor bit 5 set) or, as the
// format's default, from the bottom. Made here: ImageMagick's own TGA writer stores its lines
// top first under a header that says bottom first.
Bytes tga(const Bytes& rgb, bool top_first)
{
    Bytes file = {0, 0, 2, 0, 0, 0,   0, 0,  0,
                  0, 0, 0, 0, 1, 192, 0, 24, static_cast<std::uint8_t>(top_first ? 0x20 : 0x00)};
    for (int line = 0; line < 192; ++line) {
        const int y = top_first ? line : 191 - line;
        for (std::size_t x = 0; x < 256; ++x) {
            const std::size_t at = 3 * ((256 * static_cast<std::size_t>(y)) + x);
            file.insert(file.end(), {rgb[at + 2], rgb[at + 1], rgb[at]});
        }
    }
    return file;
}

Bytes top_down_tga(const Bytes& rgb)
{
    return tga(rgb, true);
}

Bytes bottom_up_tga(const Bytes& rgb)
{
    return tga(rgb, false);
}

struct Format {
    const char* title;
    std::vector<std::string> convert_args; // from in.png to the file, by ImageMagick
    std::string file;
    Bytes (*made_here)(const Bytes& rgb) = nullptr; // or the file made here, of the pixels
};

std::ostream& operator<<(std::ostream& stream, const Format& f)
{
    return stream << f.title;
}

class PictureFormat : public testing::TestWithParam<Format>
{
};

// Pixel art in every format the program reads comes back as the very screen it shows.
TEST_P(PictureFormat, GivesBackTheScreenItShows)
{
    const Format& f = GetParam();
    TempFolder folder;
    const Bytes screen = write_screen_png(folder.path / "in.png", 21);
    if (f.made_here != nullptr) {
        write_file(folder.path / f.file, f.made_here(shown_of(screen)));
    } else {
        std::vector<std::string> args = {"in.png"};
        args.insert(args.end(), f.convert_args.begin(), f.convert_args.end());
        imagemagick(folder.path, args);
    }

    const ProgramRun run = picture_run({f.file, "out.scr"}, folder.path);
    EXPECT_EQ(run.out, banner + "Converting " + f.file + " to out.scr....\nReading picture...\n" +
                           "Fitting picture to 256 x 192...\nCreating Spectrum Screen...\n" +
                           "Writing SCR file...\n\nConversion done...!\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(shown_of(read_file(folder.path / "out.scr")), shown_of(screen));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PictureFormat,
    testing::Values(
        Format{"png", {"copy.png"}, "copy.png"},
        Format{"png_with_alpha", {"-alpha", "set", "PNG32:alpha.png"}, "alpha.png"},
        Format{"gif", {"in.gif"}, "in.gif"},
        Format{"bmp_24_bits", {"-type", "TrueColor", "BMP3:in.bmp"}, "in.bmp"},
        Format{"bmp_32_bits", {"-alpha", "set", "-type", "TrueColorAlpha", "in.bmp"}, "in.bmp"},
        Format{"bmp_8_bits", {"-type", "Palette", "BMP3:in.bmp"}, "in.bmp"},
        Format{"bmp_top_down", {}, "down.bmp", top_down_bmp},
        Format{"tga_top_down", {}, "down.tga", top_down_tga},
        Format{"tga_bottom_up", {}, "up.tga", bottom_up_tga}, Format{"pnm", {"in.ppm"}, "in.ppm"}),
    [](const testing::TestParamInfo<Format>& info) { return std::string(info.param.title); });

struct BadInput {
    const char* title;
    std::string input;
    Bytes bytes; // what the input holds; no file when empty and the title says missing
    std::vector<std::string> messages;
};

std::ostream& operator<<(std::ostream& stream, const BadInput& b)
{
    return stream << b.title;
}

Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// A PNG header claiming width x height pixels, and nothing after it.
Bytes png_header(std::uint32_t width, std::uint32_t height)
{
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (const std::uint32_t v : {width, height}) {
        png.insert(png.end(),
                   {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                    static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
    }
    png.insert(png.end(), {8, 2, 0, 0, 0, 0x12, 0x34, 0x56, 0x78});
    return png;
}

// A JPEG that starts after fill_bytes more 0xFF bytes, as decoders allow, and declares a Huffman
// table of 272 symbols, more than a byte can name.
Bytes jpeg_with_outsize_huffman_table(std::size_t fill_bytes)
{
    Bytes jpeg(fill_bytes, 0xFF);
    jpeg.insert(jpeg.end(), {0xFF, 0xD8, 0xFF, 0xC4, 0x01, 0x23, 0x00});
    jpeg.insert(jpeg.end(), 16, 17);
    jpeg.insert(jpeg.end(), 272, 0x00);
    return jpeg;
}

void append_big_endian(Bytes& bytes, std::uint32_t value)
{
    bytes.insert(bytes.end(),
                 {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                  static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
}

void append_png_chunk(Bytes& png, const char* type, const Bytes& data)
{
    Bytes chunk(type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    std::uint32_t crc = 0xFFFFFFFF;
    for (const std::uint8_t byte : chunk) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
        }
    }
    append_big_endian(png, static_cast<std::uint32_t>(data.size()));
    png.insert(png.end(), chunk.begin(), chunk.end());
    append_big_endian(png, ~crc);
}

// Deflate's bits: fields from their lowest bit, Huffman codes from their highest.
struct DeflateBits {
    Bytes bytes;
    int used = 8; // bits used of the last byte

    void put(unsigned value, int count, bool code)
    {
        for (int i = 0; i < count; ++i) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            const unsigned bit = code ? value >> (count - 1 - i) : value >> i;
            bytes.back() = static_cast<std::uint8_t>(bytes.back() | (bit & 1) << used++);
        }
    }
};

// A 256 x 192 RGB PNG whose 4 MB of data inflate to 619 MB of zeros, where the picture needs
// 147,648 bytes: a filter byte, then 2.4 million copies of the 258 bytes before, each 13 bits of
// deflate's fixed codes. No picture needs that much; a decoder that doubles its buffer from the
// picture's size to hold it asks for 1.2 GB.
Bytes png_inflating_far_past_its_picture()
{
    DeflateBits deflate;
    deflate.bytes = {0x78, 0x01};
    deflate.put(1, 1, false);   // the last block
    deflate.put(1, 2, false);   // of fixed codes
    deflate.put(0x30, 8, true); // literal 0
    for (int i = 0; i < 2400000; ++i) {
        deflate.put(0xC5, 8, true); // length 258
        deflate.put(0x00, 5, true); // distance 1
    }
    deflate.put(0x00, 7, true);                         // end of block
    deflate.bytes.insert(deflate.bytes.end(), 4, 0x00); // the checksum, never reached

    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes header;
    append_big_endian(header, 256);
    append_big_endian(header, 192);
    header.insert(header.end(), {8, 2, 0, 0, 0});
    append_png_chunk(png, "IHDR", header);
    append_png_chunk(png, "IDAT", deflate.bytes);
    append_png_chunk(png, "IEND", {});
    return png;
}

// A 1 x 1 RGB PNG, green, whose data come after an empty data chunk, as the format allows.
Bytes png_with_empty_first_data_chunk()
{
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    append_png_chunk(png, "IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0});
    append_png_chunk(png, "IDAT", {});
    // zlib's header, a stored block of a filter byte and the pixel, and the checksum
    append_png_chunk(
        png, "IDAT",
        {0x78, 0x01, 0x01, 0x04, 0x00, 0xFB, 0xFF, 0x00, 0x00, 0xFF, 0x00, 0x03, 0x01, 0x01, 0x00});
    append_png_chunk(png, "IEND", {});
    return png;
}

// A tape of one block: a header for a BASIC program, with no screen anywhere.
Bytes tape_without_screen()
{
    Bytes tape = {19,  0,   0,   0,  'p', 'r', 'o', 'g', ' ', ' ', ' ',
                  ' ', ' ', ' ', 10, 0,   0,   0,   10,  0,   0};
    std::uint8_t checksum = 0;
    for (std::size_t i = 2; i < 20; ++i) {
        checksum ^= tape[i];
    }
    tape[20] = checksum;
    return tape;
}

class BadPicture : public testing::TestWithParam<BadInput>
{
};

// Every bad input gets its line and status 1, and an existing output stays as it was.
void expect_refused_with_output_kept(const BadInput& b)
{
    TempFolder folder;
    if (std::string(b.title) != "missing") {
        write_file(folder.path / b.input, b.bytes);
    }
    write_file(folder.path / "out.tap", old_output);

    const ProgramRun run = picture_run({b.input, "out.tap"}, folder.path);
    std::string transcript = banner + "Converting " + b.input + " to out.tap....\n";
    for (const std::string& line : b.messages) {
        transcript += line + "\n";
    }
    EXPECT_EQ(run.out, transcript);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(folder.path / "out.tap"), old_output);
    EXPECT_FALSE(fs::exists(folder.path / "out.tap.part"));
}

TEST_P(BadPicture, IsRefusedAndTheOutputKept)
{
    expect_refused_with_output_kept(GetParam());
}

const std::string reading = "Reading picture...";

// Apart from the table: its 4 MB take seconds to make under the sanitizers, which the table
// would spend as the program starts, even only to list its tests.
TEST(BadPictureInput, PngInflatingFarPastItsPictureIsRefused)
{
    expect_refused_with_output_kept(BadInput{"png_inflating_far_past_its_picture",
                                             "in.png",
                                             png_inflating_far_past_its_picture(),
                                             {reading, "Damaged picture file in.png...!"}});
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, BadPicture,
    testing::Values(
        BadInput{"missing", "in.png", {}, {"Error opening in.png...!"}},
        BadInput{"empty", "in.png", Bytes{}, {reading, "Nothing to read in in.png...!"}},
        BadInput{"text",
                 "in.png",
                 text("just some words\n"),
                 {reading, "Not a picture tapemill-picture reads: in.png...!",
                  "It takes PNG, JPEG, GIF, BMP, TGA and PNM pictures, .scr and .tap."}},
        BadInput{"cut_short_png",
                 "in.png",
                 png_header(64, 48),
                 {reading, "Damaged picture file in.png...!"}},
        BadInput{
            "outsize_png",
            "in.png",
            png_header(60000, 60000),
            {reading, "Picture too large in in.png...! (16384 a side, 50 million pixels at most)"}},
        BadInput{
            "too_many_pixels",
            "in.png",
            png_header(16384, 4000),
            {reading, "Picture too large in in.png...! (16384 a side, 50 million pixels at most)"}},
        BadInput{"outsize_huffman_table",
                 "in.jpg",
                 jpeg_with_outsize_huffman_table(0),
                 {reading, "Damaged picture file in.jpg...!"}},
        BadInput{"outsize_huffman_table_after_fill_bytes",
                 "in.jpg",
                 jpeg_with_outsize_huffman_table(3),
                 {reading, "Damaged picture file in.jpg...!"}},
        BadInput{"png_with_empty_first_data_chunk",
                 "in.png",
                 png_with_empty_first_data_chunk(),
                 {reading, "Damaged picture file in.png...!"}},
        BadInput{"sixteen_bit_pnm",
                 "in.ppm",
                 text("P6\n1 1\n65535\n\x12\x34\x56\x78\x9a\xbc"),
                 {reading, "PNM picture of 16 bits a channel in in.ppm...! (8 bits at most)"}},
        BadInput{"short_screen",
                 "in.scr",
                 Bytes(6911, 0x38),
                 {"Reading screen...", "Not a 6912-byte screen: in.scr...!"}},
        BadInput{"long_screen",
                 "in.scr",
                 Bytes(6913, 0x38),
                 {"Reading screen...", "Not a 6912-byte screen: in.scr...!"}},
        BadInput{"tape_without_screen",
                 "in.tap",
                 tape_without_screen(),
                 {"Reading tape...", "No screen in in.tap...!"}},
        BadInput{"cut_short_tape",
                 "in.tap",
                 Bytes{19, 0, 0, 3},
                 {"Reading tape...", "Damaged tape file in.tap...!"}}),
    [](const testing::TestParamInfo<BadInput>& info) { return std::string(info.param.title); });

// One picture out as each kind of output, and each kind agreeing with the others and with the
// other programs.
TEST(PictureOutputs, AgreeWithEachOtherAndWithTapemill)
{
    TempFolder folder;
    imagemagick(folder.path, {"-seed", "4", "-size", "300x200", "plasma:fractal", "in.png"});
    for (const char* output : {"out.tap", "out.scr", "out.png", "out.wav"}) {
        const ProgramRun run = picture_run({"in.png", output, "plasma"}, folder.path);
        ASSERT_EQ(run.status, 0) << output << run.out;
    }
    const Bytes tape = read_file(folder.path / "out.tap");
    const Bytes screen = read_file(folder.path / "out.scr");
    ASSERT_EQ(tape.size(), 6937U);
    ASSERT_EQ(screen.size(), 6912U);
    EXPECT_EQ(section(tape, 0, 24),
              (Bytes{0x13, 0,   0, 3,    'p', 'l',  'a', 's',  'm',  'a', ' ',  ' ',
                     ' ',  ' ', 0, 0x1B, 0,   0x40, 0,   0x80, 0xDA, 2,   0x1B, 0xFF}));
    EXPECT_EQ(section(tape, 24, 6912), screen);
    std::uint8_t checksum = 0xFF;
    for (const std::uint8_t byte : screen) {
        checksum ^= byte;
    }
    EXPECT_EQ(tape[6936], checksum);
    EXPECT_GT(std::count_if(screen.begin() + 6144, screen.end(),
                            [&](std::uint8_t a) { return a != screen[6144]; }),
              300)
        << "a colour picture gets attributes of its own";
    EXPECT_EQ(decoded_rgb(folder.path / "out.png"), shown_of(screen));

    const ProgramRun wav = run_program(TAPEMILL_WAV_PATH, {"out.tap", "played.wav"}, folder.path);
    ASSERT_EQ(wav.status, 0);
    EXPECT_EQ(read_file(folder.path / "out.wav"), read_file(folder.path / "played.wav"));

    // A screen and a tape come back exactly, into each other.
    EXPECT_EQ(picture_run({"out.scr", "again.tap", "plasma"}, folder.path).status, 0);
    EXPECT_EQ(read_file(folder.path / "again.tap"), tape);
    EXPECT_EQ(picture_run({"out.tap", "again.scr"}, folder.path).status, 0);
    EXPECT_EQ(read_file(folder.path / "again.scr"), screen);
}

// In black and white, tapemill's own picture gives tapemill's own tape.
TEST(PictureOutputs, MonoOfTapemillsPictureIsTapemillsTape)
{
    TempFolder folder;
    ASSERT_EQ(
        run_program(TAPEMILL_PATH, {EXAMPLE_PICTURE, "tapemill.tap", "jetset"}, folder.path).status,
        0);
    for (const char* dither : {"refined", "diffusion", "ordered", "none"}) {
        const ProgramRun run = picture_run(
            {"--mono", std::string("--dither=") + dither, EXAMPLE_PICTURE, "out.tap", "jetset"},
            folder.path);
        ASSERT_EQ(run.status, 0);
        EXPECT_EQ(read_file(folder.path / "out.tap"), read_file(folder.path / "tapemill.tap"))
            << dither;
    }
}

// Each option changes the tape, and means the same in both of its spellings.
TEST(PictureOptions, EachChangesTheTapeInEitherSpelling)
{
    TempFolder folder;
    imagemagick(folder.path, {"-seed", "9", "-size", "400x200", "plasma:fractal", "in.png"});
    ASSERT_EQ(picture_run({"in.png", "default.tap"}, folder.path).status, 0);
    const Bytes by_default = read_file(folder.path / "default.tap");
    const std::vector<std::vector<std::string>> options = {{"--dither", "diffusion"},
                                                           {"--dither", "ordered"},
                                                           {"--dither", "none"},
                                                           {"--fit", "cover"},
                                                           {"--fit", "stretch"},
                                                           {"--bright", "off"},
                                                           {"--bright", "on"},
                                                           {"--mono"},
                                                           {"--mono", "--threshold", "90"},
                                                           {"--mono", "--invert"},
                                                           {"--crop", "10,10,200,100"},
                                                           {"--brightness", "-20"},
                                                           {"--contrast", "30"},
                                                           {"--saturation", "50"},
                                                           {"--gamma", "1.5"}};
    std::vector<Bytes> tapes;
    for (const auto& option : options) {
        std::vector<std::string> apart = option;
        // The last option's value joined to it; two flags stay as they are.
        std::vector<std::string> joined = option;
        if (option.size() > 1 && option.back().rfind("--", 0) != 0) {
            joined.pop_back();
            joined.back() += "=" + option.back();
        }
        for (auto* args : {&apart, &joined}) {
            args->insert(args->end(), {"in.png", "out.tap"});
            const ProgramRun run = picture_run(*args, folder.path);
            ASSERT_EQ(run.status, 0) << run.out;
        }
        const Bytes tape = read_file(folder.path / "out.tap");
        EXPECT_NE(tape, by_default) << option[0];
        ASSERT_EQ(picture_run(joined, folder.path).status, 0);
        EXPECT_EQ(read_file(folder.path / "out.tap"), tape) << "both spellings of " << option[0];
        EXPECT_TRUE(std::find(tapes.begin(), tapes.end(), tape) == tapes.end())
            << option[0] << " gives the tape of an earlier option";
        tapes.push_back(tape);
    }
}

struct UsageCase {
    const char* title;
    std::vector<std::string> args;
    std::string transcript; // after the banner
    int status;
};

std::ostream& operator<<(std::ostream& stream, const UsageCase& u)
{
    return stream << u.title;
}

class PictureUsage : public testing::TestWithParam<UsageCase>
{
};

// Usage problems print their line and the usage, end with status 2 so that a script stops, and
// touch no file; asking for the version is no problem, and ends with status 0.
TEST_P(PictureUsage, TouchesNoFile)
{
    const UsageCase& u = GetParam();
    TempFolder folder;
    write_file(folder.path / "in.png", text("not looked at"));
    const ProgramRun run = picture_run(u.args, folder.path);
    EXPECT_EQ(run.out, banner + u.transcript);
    EXPECT_EQ(run.status, u.status);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator()), 1);
}

UsageCase problem(const char* title, std::vector<std::string> args, const std::string& line)
{
    return {title, std::move(args), "ERROR: " + line + "\n\n" + usage, 2};
}

INSTANTIATE_TEST_SUITE_P(
    Problems, PictureUsage,
    testing::Values(
        UsageCase{"version", {"--version", "in.png", "out.tap"}, "", 0},
        UsageCase{"no_arguments", {}, usage, 2}, UsageCase{"one_file", {"in.png"}, usage, 2},
        problem("game_with_code",
                {"--game=game.tap", "--code=code.bin", "--at=30000", "in.png", "out.tzx"},
                "--game takes the place of --code, --at and --run."),
        problem("game_with_run", {"--game=game.tap", "--run=30000", "in.png", "out.tzx"},
                "--game takes the place of --code, --at and --run."),
        UsageCase{"four_names", {"in.png", "a.tap", "name", "more"}, usage, 2},
        problem("unknown_option", {"--colour", "in.png", "out.tap"}, "Unknown option --colour."),
        problem("option_without_value", {"in.png", "out.tap", "--fit"}, "--fit needs a value."),
        problem("bad_dither", {"--dither=floyd", "in.png", "out.tap"},
                "--dither takes refined, diffusion, ordered or none."),
        problem("bad_fit", {"--fit", "fill", "in.png", "out.tap"},
                "--fit takes contain, cover or stretch."),
        problem("bad_bright", {"--bright=yes", "in.png", "out.tap"},
                "--bright takes auto, off or on."),
        problem("bad_threshold", {"--mono", "--threshold=2x", "in.png", "out.tap"},
                "--threshold takes a number from 0 to 255."),
        problem("empty_threshold", {"--mono", "--threshold=", "in.png", "out.tap"},
                "--threshold takes a number from 0 to 255."),
        problem("threshold_too_high", {"--mono", "--threshold=256", "in.png", "out.tap"},
                "--threshold takes a number from 0 to 255."),
        problem("threshold_in_colour", {"--threshold=10", "in.png", "out.tap"},
                "--threshold and --invert go with --mono."),
        problem("invert_in_colour", {"--invert", "in.png", "out.tap"},
                "--threshold and --invert go with --mono."),
        problem("at_without_code", {"--at=30000", "in.png", "out.tap"},
                "--at and --run go with --code."),
        problem("run_without_code", {"--run=30000", "in.png", "out.tap"},
                "--at and --run go with --code."),
        problem("code_without_at", {"--code=one.bin", "in.png", "out.tap"},
                "--code needs --at, the address the code loads at."),
        problem("address_not_a_number", {"--code=one.bin", "--at=24k", "in.png", "out.tap"},
                "--at takes an address, in decimal or as 0x hex."),
        problem("hex_address_without_digits", {"--code=one.bin", "--at=0x", "in.png", "out.tap"},
                "--at takes an address, in decimal or as 0x hex."),
        problem("run_not_a_number",
                {"--code=one.bin", "--at=30000", "--run=start", "in.png", "out.tap"},
                "--run takes an address, in decimal or as 0x hex."),
        problem("border_without_loader", {"--border=0", "in.png", "out.tap"},
                "--border goes with --loader, --code or --game."),
        problem("border_eight", {"--loader", "--border=8", "in.png", "out.tap"},
                "--border takes 0 to 7."),
        problem("other_output", {"in.png", "out.gif"},
                "The output out.gif must end in .tap, .tzx, .scr, .png or .wav."),
        problem("snapshot_output", {"in.png", "out.z80"},
                "The output out.z80 must end in .tap, .tzx, .scr, .png or .wav."),
        problem("loader_into_a_picture", {"--loader", "in.png", "out.png"},
                "A loader makes a tape: the output out.png must end in .tap, .tzx or .wav."),
        problem("turbo_into_a_screen", {"--speed=fast", "in.png", "out.scr"},
                "A loader makes a tape: the output out.scr must end in .tap, .tzx or .wav."),
        problem("turbo_into_a_tap", {"--speed=safe", "in.png", "out.tap"},
                "A TAP file cannot hold a turbo speed's timings: write out.tap as a .tzx or a "
                ".wav."),
        problem("unknown_speed", {"--speed=turbo", "in.png", "out.tzx"},
                "--speed takes rom, safe or fast."),
        problem("unknown_order", {"--reveal=dissolve", "in.png", "out.tzx"},
                "--reveal takes rom, instant, colour-first, lines, blinds, centre or spiral."),
        problem("order_without_a_value", {"in.png", "out.tzx", "--reveal"},
                "--reveal needs a value."),
        problem("order_into_a_screen", {"--reveal=lines", "in.png", "out.scr"},
                "A loader makes a tape: the output out.scr must end in .tap, .tzx or .wav."),
        problem("bar_into_a_picture", {"--progress", "in.png", "out.png"},
                "A loader makes a tape: the output out.png must end in .tap, .tzx or .wav."),
        problem("order_at_a_turbo_speed_into_a_tap",
                {"--speed=fast", "--reveal=lines", "in.png", "out.tap"},
                "A TAP file cannot hold a turbo speed's timings: write out.tap as a .tzx or a "
                ".wav."),
        problem("rate_of_a_tape", {"--rate=48000", "in.png", "out.tzx"},
                "--rate goes with a .wav output."),
        problem("unknown_rate", {"--rate=22050", "in.png", "out.wav"},
                "--rate takes 44100 or 48000."),
        problem("long_name", {"in.png", "out.tap", "ABCDEFGHIJK"},
                "Name must be 10 characters or less."),
        problem("crop_of_three_numbers", {"--crop=1,2,3", "in.png", "out.tap"},
                "--crop takes X,Y,WIDTH,HEIGHT, whole numbers of the picture's pixels."),
        problem("crop_of_five_numbers", {"--crop=1,2,3,4,5", "in.png", "out.tap"},
                "--crop takes X,Y,WIDTH,HEIGHT, whole numbers of the picture's pixels."),
        problem("crop_with_a_sign", {"--crop=-1,2,3,4", "in.png", "out.tap"},
                "--crop takes X,Y,WIDTH,HEIGHT, whole numbers of the picture's pixels."),
        problem("empty_crop", {"--crop=5,5,0,10", "in.png", "out.tap"},
                "--crop keeps no pixel: its width and height must be 1 or more."),
        problem("brightness_too_high", {"--brightness=101", "in.png", "out.tap"},
                "--brightness takes a number from -100 to 100."),
        problem("brightness_too_low", {"--brightness", "-101", "in.png", "out.tap"},
                "--brightness takes a number from -100 to 100."),
        problem("contrast_in_words", {"--contrast=high", "in.png", "out.tap"},
                "--contrast takes a number from -100 to 100."),
        problem("saturation_below_none", {"--saturation=-1", "in.png", "out.tap"},
                "--saturation takes a percentage from 0 to 200."),
        problem("saturation_too_high", {"--saturation=201", "in.png", "out.tap"},
                "--saturation takes a percentage from 0 to 200."),
        problem("gamma_too_low", {"--gamma=0.19", "in.png", "out.tap"},
                "--gamma takes a number from 0.2 to 5, to two decimal places."),
        problem("gamma_too_high", {"--gamma=5.01", "in.png", "out.tap"},
                "--gamma takes a number from 0.2 to 5, to two decimal places."),
        problem("gamma_of_three_decimals", {"--gamma=1.005", "in.png", "out.tap"},
                "--gamma takes a number from 0.2 to 5, to two decimal places."),
        problem("gamma_without_a_whole_part", {"--gamma=.5", "in.png", "out.tap"},
                "--gamma takes a number from 0.2 to 5, to two decimal places."),
        problem("tones_of_a_screen", {"--gamma=2", "in.scr", "out.tap"},
                "--crop and the tone controls go with a picture, not in.scr."),
        problem("crop_of_a_tape", {"--crop=0,0,8,8", "in.tap", "out.scr"},
                "--crop and the tone controls go with a picture, not in.tap.")),
    [](const testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.title); });

// The help names every option, ends with status 0, and touches no file.
TEST(PictureUsage, HelpListsTheOptions)
{
    TempFolder folder;
    const ProgramRun run = picture_run({"--help"}, folder.path);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind(banner + "Usage : TAPEMILL-PICTURE [options]", 0), 0U) << run.out;
    for (const char* option :
         {"--dither=", "--fit=", "--bright=", "--mono", "--threshold=", "--invert", "--loader",
          "--code=", "--border=", "--speed=", "--reveal=", "--progress", "--version"}) {
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
    }
    EXPECT_TRUE(fs::is_empty(folder.path));
}

// Mean measures of what the Spectrum shows, in the PNG file given, over its 8 x 8 cells, so that
// dithering does not count: the mean luminance (Rec. 709, 0 to 255), how far the cells'
// luminances spread from it (their standard deviation), and how far the cells' colours are from
// grey (the greatest channel less the least).
enum Tone : std::size_t { luminance, spread, colour };
using ScreenTones = std::array<double, 3>; // by Tone

ScreenTones screen_tones(const fs::path& png)
{
    const Bytes rgb = decoded_rgb(png);
    std::vector<double> cells;
    double colourful = 0;
    for (std::size_t cell = 0; cell < 768; ++cell) {
        double sums[3] = {0, 0, 0};
        for (std::size_t pixel = 0; pixel < 64; ++pixel) {
            const std::size_t x = (8 * (cell % 32)) + (pixel % 8);
            const std::size_t y = (8 * (cell / 32)) + (pixel / 8);
            for (std::size_t channel = 0; channel < 3; ++channel) {
                sums[channel] += rgb[(3 * ((256 * y) + x)) + channel] / 64.0;
            }
        }
        cells.push_back((0.2126 * sums[0]) + (0.7152 * sums[1]) + (0.0722 * sums[2]));
        colourful += (*std::max_element(sums, sums + 3) - *std::min_element(sums, sums + 3)) / 768;
    }
    const double mean = std::accumulate(cells.begin(), cells.end(), 0.0) / 768;
    double variance = 0;
    for (const double cell : cells) {
        variance += (cell - mean) * (cell - mean) / 768;
    }
    return {mean, std::sqrt(variance), colourful};
}

struct ToneCase {
    const char* option;
    const char* less;    // a value that gives less of what measure names
    const char* neutral; // the value that changes nothing
    const char* more;
    Tone measure;
};

// Each tone control moves what the Spectrum shows the way it names, and at its neutral value
// leaves the tape exactly as it is without it.
TEST(PictureAdjust, EachToneMovesTheScreenAsNamed)
{
    TempFolder folder;
    imagemagick(folder.path, {"-seed", "11", "-size", "320x240", "plasma:fractal", "in.png"});
    ASSERT_EQ(picture_run({"in.png", "plain.png"}, folder.path).status, 0);
    ASSERT_EQ(picture_run({"in.png", "plain.tap"}, folder.path).status, 0);
    const ScreenTones plain = screen_tones(folder.path / "plain.png");
    const ToneCase cases[] = {
        {"--brightness", "-40", "0", "40", luminance}, {"--gamma", "0.5", "1", "2", luminance},
        {"--gamma", "0.5", "1.00", "2", luminance},    {"--contrast", "-50", "0", "50", spread},
        {"--saturation", "30", "100", "180", colour},
    };
    for (const ToneCase& c : cases) {
        const std::string option(c.option);
        ASSERT_EQ(picture_run({option + "=" + c.less, "in.png", "less.png"}, folder.path).status,
                  0);
        ASSERT_EQ(picture_run({option + "=" + c.more, "in.png", "more.png"}, folder.path).status,
                  0);
        ASSERT_EQ(
            picture_run({option + "=" + c.neutral, "in.png", "neutral.tap"}, folder.path).status,
            0);
        EXPECT_LT(screen_tones(folder.path / "less.png")[c.measure] + 2, plain[c.measure])
            << option << "=" << c.less;
        EXPECT_GT(screen_tones(folder.path / "more.png")[c.measure] - 2, plain[c.measure])
            << option << "=" << c.more;
        EXPECT_EQ(read_file(folder.path / "neutral.tap"), read_file(folder.path / "plain.tap"))
            << option << "=" << c.neutral;
    }
}

// --crop takes the very pixels that ImageMagick's crop of the same rectangle does, fitted and
// converted alike, at the picture's edges too.
TEST(PictureAdjust, CropIsImageMagicksCrop)
{
    TempFolder folder;
    imagemagick(folder.path, {"-seed", "12", "-size", "300x200", "plasma:fractal", "in.png"});
    for (const char* rectangle : {"33,17,120,90", "0,0,300,200", "250,150,50,50", "5,0,1,200"}) {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        ASSERT_EQ(std::sscanf(rectangle, "%d,%d,%d,%d", &x, &y, &width, &height), 4);
        const std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "+" +
                                     std::to_string(x) + "+" + std::to_string(y);
        imagemagick(folder.path, {"in.png", "-crop", geometry, "+repage", "cropped.png"});
        ASSERT_EQ(picture_run({"cropped.png", "theirs.tap"}, folder.path).status, 0);
        const ProgramRun run =
            picture_run({std::string("--crop=") + rectangle, "in.png", "ours.tap"}, folder.path);
        ASSERT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find("Adjusting picture...\nFitting picture"), std::string::npos);
        EXPECT_EQ(read_file(folder.path / "ours.tap"), read_file(folder.path / "theirs.tap"))
            << rectangle;
    }
}

// A crop that reaches past the picture is known only once the picture is read: it is a usage
// problem all the same, status 2, with nothing written and an existing output kept.
TEST(PictureAdjust, CropOutsideThePictureIsAUsageProblem)
{
    TempFolder folder;
    imagemagick(folder.path, {"-size", "300x200", "gradient:red-blue", "in.png"});
    write_file(folder.path / "out.tap", old_output);
    const ProgramRun run = picture_run({"--crop=200,100,101,50", "in.png", "out.tap"}, folder.path);
    EXPECT_EQ(run.out, banner + "Converting in.png to out.tap....\nReading picture...\n" +
                           "ERROR: --crop=200,100,101,50 reaches outside the picture, 300 x 200." +
                           "\n\n" + usage);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(read_file(folder.path / "out.tap"), old_output);
    EXPECT_FALSE(fs::exists(folder.path / "out.tap.part"));
}

// A name after "--" is a file, even one that looks like an option.
TEST(PictureUsage, TakesNamesAfterTheEndOfOptions)
{
    TempFolder folder;
    write_screen_png(folder.path / "--in.png", 2);
    EXPECT_EQ(picture_run({"--", "--in.png", "out.scr"}, folder.path).status, 0);
    EXPECT_EQ(read_file(folder.path / "out.scr").size(), 6912U);
}

class PictureOntoItself : public testing::TestWithParam<const char*>
{
};

// An output that names the input, under any spelling or link, is refused, and both are kept.
TEST_P(PictureOntoItself, IsRefused)
{
    TempFolder folder;
    const Bytes screen(6912, 0x47);
    write_file(folder.path / "in.scr", screen);
    fs::create_hard_link(folder.path / "in.scr", folder.path / "link.scr");
    const ProgramRun run = picture_run({"in.scr", GetParam()}, folder.path);
    EXPECT_EQ(run.out, banner + "Converting in.scr to " + GetParam() + "....\n" +
                           "Can't overwrite input file " + GetParam() + "...!\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(folder.path / "in.scr"), screen);
}

INSTANTIATE_TEST_SUITE_P(Spellings, PictureOntoItself,
                         testing::Values("in.scr", "./in.scr", "link.scr"));

// A write that fails, at any point up to the close, leaves no output and the old one as it was.
TEST(PictureFullDisk, LeavesTheOldOutput)
{
    TempFolder folder;
    write_screen_png(folder.path / "in.png", 8);
    for (const char* output : {"out.tap", "out.scr", "out.png", "out.wav"}) {
        for (const long limit : {0L, 4000L, 6920L, 100000L}) {
            write_file(folder.path / output, old_output);
            const ProgramRun run = picture_run({"in.png", output}, folder.path, limit);
            if (run.status == 0) {
                continue; // the whole output fits under this limit
            }
            EXPECT_EQ(run.status, 1) << output << ", " << limit;
            const std::string last = std::string("Error writing to ") + output + "...!\n";
            EXPECT_EQ(run.out.substr(run.out.size() - last.size()), last);
            EXPECT_EQ(read_file(folder.path / output), old_output) << output << ", " << limit;
            EXPECT_FALSE(fs::exists(folder.path / (std::string(output) + ".part")));
        }
    }
}

} // namespace

namespace
{

struct LoaderCase {
    const char* title;
    std::vector<std::string> args;
    std::string transcript; // after the banner
    int status;
};

std::ostream& operator<<(std::ostream& stream, const LoaderCase& c)
{
    return stream << c.title;
}

class LoaderProblem : public testing::TestWithParam<LoaderCase>
{
};

// The code's and its addresses' problems end the run with status 1 before anything is written,
// and an existing tape stays as it was.
TEST_P(LoaderProblem, LeavesNoTape)
{
    const LoaderCase& c = GetParam();
    TempFolder folder;
    write_screen_png(folder.path / "in.png", 3);
    write_file(folder.path / "one.bin", {0xC9});
    write_file(folder.path / "empty.bin", {});
    write_file(folder.path / "hundred.bin", Bytes(100, 0));
    write_file(folder.path / "out.tap", old_output);
    const ProgramRun run = picture_run(c.args, folder.path);
    EXPECT_EQ(run.out, banner + c.transcript);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(read_file(folder.path / "out.tap"), old_output);
    EXPECT_FALSE(fs::exists(folder.path / "out.tap.part"));
}

std::string code_problem(const std::string& line)
{
    return "Converting in.png to out.tap....\nReading code file...\n" + line + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoaderProblem,
    testing::Values(
        LoaderCase{"missing_code",
                   {"--code=nothere.bin", "--at=30000", "in.png", "out.tap"},
                   code_problem("Error opening nothere.bin...!"),
                   1},
        LoaderCase{"empty_code",
                   {"--code=empty.bin", "--at=30000", "in.png", "out.tap"},
                   code_problem("Nothing to read in empty.bin...!"),
                   1},
        LoaderCase{"code_in_the_rom",
                   {"--code=one.bin", "--at=1000", "in.png", "out.tap"},
                   code_problem("Code address 1000 is in the ROM...!"),
                   1},
        LoaderCase{"code_on_the_loader",
                   {"--code=one.bin", "--at=24248", "in.png", "out.tap"},
                   code_problem("Code address 24248 is below the end of the loader, 24249...!"),
                   1},
        LoaderCase{"code_past_the_top",
                   {"--code=hundred.bin", "--at=0xFFCC", "in.png", "out.tap"},
                   code_problem("Code file hundred.bin does not fit between 65484 and 65535...!"),
                   1},
        LoaderCase{"run_outside_memory",
                   {"--code=one.bin", "--at=30000", "--run=65536", "in.png", "out.tap"},
                   code_problem("Run address 65536 is outside memory...!"),
                   1},
        LoaderCase{"code_named_as_the_tape",
                   {"--code=out.tap", "--at=30000", "in.png", "out.tap"},
                   code_problem("Can't overwrite input file out.tap...!"),
                   1}),
    [](const testing::TestParamInfo<LoaderCase>& info) { return std::string(info.param.title); });

// A game's tape of a BASIC loader (its one line given) and the blocks after it.
Bytes game_of(const Basic& line, const std::vector<Bytes>& blocks)
{
    const Bytes program = basic_line(10, line);
    Bytes tap =
        header_block(0, "game", program.size(), 10, static_cast<std::uint16_t>(program.size()));
    const Bytes data = data_block(program);
    tap.insert(tap.end(), data.begin(), data.end());
    for (const Bytes& block : blocks) {
        tap.insert(tap.end(), block.begin(), block.end());
    }
    return tap;
}

// The blocks of 100 bytes of code for 30000.
std::vector<Bytes> code_blocks()
{
    return {header_block(3, "code", 100, 30000, 32768), data_block(Bytes(100, 0xC9))};
}

// CLEAR 29999: LOAD ""CODE [30000,length]: RANDOMIZE USR 30000, with a statement put first.
Basic loader_line(Basic first = {}, int length = -1)
{
    Basic line = first;
    line << basic::clear;
    line.number(29999) << ":" << basic::load << "\"\"" << basic::code;
    if (length >= 0) {
        line.number(30000) << ",";
        line.number(static_cast<std::uint32_t>(length));
    }
    line << ":" << basic::randomize << basic::usr;
    line.number(30000);
    return line;
}

struct GameCase {
    const char* title;
    const char* file; // the game's tape, as game.tap or game.tzx
    Bytes game;
    std::string line; // the line the refusal prints
};

std::ostream& operator<<(std::ostream& stream, const GameCase& c)
{
    return stream << c.title;
}

// tapemill-picture --game of c's game behind a picture, into out.tzx, in folder, where an
// out.tzx of old_output lies first if old_there.
ProgramRun run_with_game(const GameCase& c, const fs::path& folder, bool old_there)
{
    write_screen_png(folder / "in.png", 3);
    write_file(folder / c.file, c.game);
    if (old_there) {
        write_file(folder / "out.tzx", old_output);
    }
    return picture_run({std::string("--game=") + c.file, "in.png", "out.tzx"}, folder);
}

class GameProblem : public testing::TestWithParam<GameCase>
{
};

// A game that tapemill cannot bring ends the run with status 1, its line naming the block and
// why, before anything is written.
TEST_P(GameProblem, IsRefusedAndLeavesNoTape)
{
    const GameCase& c = GetParam();
    TempFolder folder;
    const ProgramRun run = run_with_game(c, folder.path, true);
    EXPECT_NE(run.out.find("\n" + c.line + "\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(folder.path / "out.tzx"), old_output);
    EXPECT_FALSE(fs::exists(folder.path / "out.tzx.part"));
}

class GameOnTheSpectrum : public testing::TestWithParam<GameCase>
{
};

// A game's tape whose BASIC loader tapemill's loader cannot follow, or whose code leaves it no
// room, is loaded on tapemill's Spectrum and its tape made of the machine taken there, proven
// before it is written: the line says where the game started.
TEST_P(GameOnTheSpectrum, IsLoadedThereAndItsTapeProven)
{
    const GameCase& c = GetParam();
    TempFolder folder;
    const ProgramRun run = run_with_game(c, folder.path, false);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("\nLoading game on a 48K Spectrum...\n" + c.line + "\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\nProving the tape on a 48K Spectrum...\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(folder.path / "out.tzx"));
}

Bytes with_turbo_block(Bytes tzx)
{
    tzx.insert(tzx.end(), {0x11, 0x78, 0x08});
    tzx.resize(tzx.size() + 20, 0);
    return tzx;
}

Bytes with_damaged_code()
{
    Bytes tap = game_of(loader_line(), code_blocks());
    tap.back() ^= 1;
    return tap;
}

Basic statement(std::uint8_t keyword, const char* rest)
{
    Basic line;
    line << keyword << rest << ":";
    return line;
}

Basic ends_without_usr()
{
    Basic line;
    line << basic::load << "\"\"" << basic::code;
    return line;
}

// A 48K machine with its stack at sp, for a snapshot.
Snapshot snapshot_at(std::uint16_t sp)
{
    Snapshot state{};
    state.sp = sp;
    state.pc = 32768;
    state.im = 1;
    return state;
}

Basic loads_too_low()
{
    Basic line;
    line << basic::clear;
    line.number(23999) << ":" << basic::load << "\"\"" << basic::code;
    line.number(24000) << ":" << basic::randomize << basic::usr;
    line.number(24000);
    return line;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GameProblem,
    testing::Values(
        GameCase{"not_a_tape", "game.tap", text("a text"),
                 "Not a game's tape or snapshot tapemill-picture reads: game.tap...! (TAP, TZX, "
                 ".z80 or .sna)"},
        GameCase{"cut_short", "game.tap",
                 [] {
                     Bytes tap = game_of(loader_line(), code_blocks());
                     tap.pop_back();
                     return tap;
                 }(),
                 "Damaged tape file game.tap: block 4 is cut short...!"},
        GameCase{"not_for_48k", "game.tzx", tzx_of(game_of(loader_line(), code_blocks()), 3),
                 "Game game.tzx, block 3: the tape says the game does not run on a 48K "
                 "Spectrum: it needs a 128K Spectrum...!"},
        GameCase{"tape_ends", "game.tap", game_of(loader_line(), {}),
                 "Game game.tap starts no game within 15 minutes of loading on a 48K "
                 "Spectrum...!"},
        // The ROM refuses a LOAD that asks for less than the header says, at the header.
        GameCase{"block_longer_than_asked", "game.tap", game_of(loader_line({}, 50), code_blocks()),
                 "Game game.tap, block 3: its loader rejects the block: the Spectrum reports "
                 "\"R Tape loading error\"...!"},
        GameCase{"damaged_block", "game.tap", with_damaged_code(),
                 "Game game.tap, block 4: its loader rejects the block: the Spectrum reports "
                 "\"R Tape loading error\"...!"},
        GameCase{"snapshot_of_a_128k", "game.z80",
                 written_by_libspectrum(snapshot_at(30000), LIBSPECTRUM_ID_SNAPSHOT_Z80, 0,
                                        LIBSPECTRUM_MACHINE_128),
                 "Snapshot game.z80 is of a 128K Spectrum or another machine, not of a 48K "
                 "one...!"},
        GameCase{"snapshot_stack_by_the_rom", "game.sna",
                 written_by_libspectrum(snapshot_at(16400), LIBSPECTRUM_ID_SNAPSHOT_SNA),
                 "Snapshot game.sna has its stack at 16400, too near the ROM for the 37 bytes "
                 "below it that tapemill's loader takes...!"},
        GameCase{
            "game_named_as_the_tape", "out.tzx", {}, "Can't overwrite input file out.tzx...!"}),
    [](const testing::TestParamInfo<GameCase>& info) { return std::string(info.param.title); });

INSTANTIATE_TEST_SUITE_P(
    Cases, GameOnTheSpectrum,
    testing::Values(
        // A silent block of turbo timings after the game's: its BASIC starts the game as ever.
        GameCase{"turbo_block", "game.tzx",
                 with_turbo_block(tzx_of(game_of(loader_line(), code_blocks()))),
                 "The game starts at 30000 after block 9, 18.0 s into the tape"},
        // Its USR returns to BASIC before the block after it, which nothing reads.
        GameCase{"headerless_block", "game.tap",
                 [] {
                     std::vector<Bytes> blocks = code_blocks();
                     blocks.push_back(data_block(Bytes(50, 1)));
                     return game_of(loader_line(), blocks);
                 }(),
                 "BASIC waits for a key after block 5, 21.2 s into the tape"},
        GameCase{"print_in_the_loader", "game.tap",
                 game_of(loader_line(statement(basic::print, "\"hi\"")), code_blocks()),
                 "The game starts at 30000 after block 4, 18.0 s into the tape"},
        GameCase{"no_usr", "game.tap", game_of(ends_without_usr(), code_blocks()),
                 "BASIC waits for a key after block 4, 17.9 s into the tape"},
        GameCase{"code_where_the_loader_lies", "game.tap", game_of(loads_too_low(), code_blocks()),
                 "The game starts at 24000 after block 4, 18.0 s into the tape"}),
    [](const testing::TestParamInfo<GameCase>& info) { return std::string(info.param.title); });

// A game whose tape stops for a later load (its BASIC, PRINTing, is not followed, so the
// Spectrum takes it) gets a tape that brings it back, then the blocks after the stop, behind a
// stop of its own, byte for byte as its own tape had them; a TAP file, which cannot stop, is
// refused.
TEST(GameLaterLoad, KeepsItsBlocksBehindAStop)
{
    TempFolder folder;
    write_screen_png(folder.path / "in.png", 3);
    const Bytes stop = {0x20, 0x00, 0x00};
    const Bytes level = data_block(Bytes(200, 0x55));
    Bytes rest = {0x10, 0xE8, 0x03, static_cast<std::uint8_t>(level.size() - 2), 0x00};
    rest.insert(rest.end(), level.begin() + 2, level.end());
    Bytes game = tzx_of(game_of(loader_line(statement(basic::print, "\"hi\"")), code_blocks()));
    game.insert(game.end(), stop.begin(), stop.end());
    game.insert(game.end(), rest.begin(), rest.end());
    write_file(folder.path / "game.tzx", game);

    const ProgramRun run =
        picture_run({"--game=game.tzx", "--speed=fast", "in.png", "out.tzx"}, folder.path);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("\nIts tape stops there for a later load\n"), std::string::npos)
        << run.out;
    const Bytes tape = read_file(folder.path / "out.tzx");
    Bytes end = stop;
    end.insert(end.end(), rest.begin(), rest.end());
    ASSERT_GT(tape.size(), end.size());
    EXPECT_TRUE(std::equal(end.begin(), end.end(), tape.end() - static_cast<long>(end.size())));

    const ProgramRun tap = picture_run({"--game=game.tzx", "in.png", "out.tap"}, folder.path);
    EXPECT_EQ(tap.status, 1);
    EXPECT_NE(tap.out.find("\nGame game.tzx loads more later, behind a stop, which a TAP file "
                           "cannot hold: write a TZX or WAV file...!\n"),
              std::string::npos)
        << tap.out;
    EXPECT_FALSE(fs::exists(folder.path / "out.tap"));
}

// A game's own screen comes from its tape, TAP or TZX, taken exactly as it is; a TZX tape of
// other blocks than a plain loader's is refused.
TEST(GameScreen, IsTakenFromItsTapeOrRefused)
{
    TempFolder folder;
    Bytes screen(6912);
    std::iota(screen.begin(), screen.end(), 0);
    std::vector<Bytes> blocks = code_blocks();
    blocks.insert(blocks.begin(),
                  {header_block(3, "screen", 6912, 16384, 32768), data_block(screen)});
    const Bytes tap = game_of(loader_line(), blocks);
    write_file(folder.path / "game.tap", tap);
    write_file(folder.path / "game.tzx", tzx_of(tap));
    write_file(folder.path / "turbo.tzx", with_turbo_block(tzx_of(tap)));
    for (const char* tape : {"game.tap", "game.tzx"}) {
        const ProgramRun run = picture_run({tape, "out.scr"}, folder.path);
        ASSERT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(read_file(folder.path / "out.scr"), screen) << tape;
    }
    const ProgramRun run = picture_run({"turbo.tzx", "turbo.scr"}, folder.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("\nUnsupported tape block in turbo.tzx...!\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder.path / "turbo.scr"));
}

// The game's tape: the loader's two blocks, the very screen tape made without them, and the
// code's two, each header saying what its block holds.
TEST(LoaderTapeLayout, HoldsTheLoaderTheScreenAndTheCode)
{
    TempFolder folder;
    write_screen_png(folder.path / "in.png", 5);
    Bytes code(300);
    std::mt19937 random(1);
    std::generate(code.begin(), code.end(), [&] { return static_cast<std::uint8_t>(random()); });
    write_file(folder.path / "game.bin", code);
    ASSERT_EQ(picture_run({"in.png", "screen.tap", "jetset"}, folder.path).status, 0);
    ASSERT_EQ(picture_run({"--code=game.bin", "--at=0x8000", "--run=33000", "--border=0", "in.png",
                           "game.tap", "jetset"},
                          folder.path)
                  .status,
              0);
    const Bytes screen_tape = read_file(folder.path / "screen.tap");
    const Bytes tape = read_file(folder.path / "game.tap");

    const Bytes name = text("jetset    ");
    const std::size_t program_length = tape[14] | tape[15] << 8; // in the program's header
    const Bytes program_header = section(tape, 0, 21);
    EXPECT_EQ(section(program_header, 0, 4), (Bytes{19, 0, 0x00, 0x00}));
    EXPECT_EQ(section(program_header, 4, 10), name);
    EXPECT_EQ(section(program_header, 14, 6),
              (Bytes{static_cast<std::uint8_t>(program_length),
                     static_cast<std::uint8_t>(program_length >> 8), 10, 0,
                     static_cast<std::uint8_t>(program_length),
                     static_cast<std::uint8_t>(program_length >> 8)}));
    // The program's data block: its length, the flag, the program and the checksum.
    const std::size_t program_block = 21 + 2 + 1 + program_length + 1;
    EXPECT_EQ(tape[21] | tape[22] << 8, static_cast<int>(program_length + 2));
    EXPECT_EQ(section(tape, program_block, 6937), screen_tape);

    const std::size_t code_at = program_block + 6937;
    EXPECT_EQ(section(tape, code_at, 4), (Bytes{19, 0, 0x00, 0x03}));
    EXPECT_EQ(section(tape, code_at + 4, 10), name);
    EXPECT_EQ(section(tape, code_at + 14, 6), (Bytes{44, 1, 0x00, 0x80, 0x00, 0x80}));
    EXPECT_EQ(section(tape, code_at + 21, 3), (Bytes{46, 1, 0xFF}));
    EXPECT_EQ(section(tape, code_at + 24, 300), code);
    ASSERT_EQ(tape.size(), code_at + 24 + 301);
    for (std::size_t block = 0; block < tape.size();) {
        const std::size_t length = tape[block] | tape[block + 1] << 8;
        std::uint8_t checksum = 0;
        for (std::size_t i = block + 2; i < block + 2 + length; ++i) {
            checksum ^= tape[i];
        }
        EXPECT_EQ(checksum, 0) << "the block at " << block;
        block += 2 + length;
    }
}

} // namespace
