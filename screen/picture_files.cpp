#include "screen/picture_files.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <initializer_list>

namespace
{

// stb_image sizes some buffers by what a file claims rather than by what it holds: a PNG's data
// by each chunk's stated length, and its inflated data by doubling for as long as the compressed
// stream goes on, which a few megabytes can keep up to 4 GiB. The largest buffer a picture the
// programs take needs is some 800 million bytes: the inflated data of an interlaced PNG of 50
// million pixels, RGBA at 16 bits a channel, which outgrows stb's first guess and is doubled. A
// request for more than 1 GiB is turned down, and the decoder reports the file as damaged.
constexpr std::size_t largest_buffer = 1073741824;

void* bounded_malloc(std::size_t size)
{
    return size > largest_buffer ? nullptr : std::malloc(size);
}

void* bounded_realloc(void* block, std::size_t size)
{
    return size > largest_buffer ? nullptr : std::realloc(block, size);
}

} // namespace

// The decoders people's pictures come in, and nothing else: no HDR, PSD or PIC, no floating
// point, and the plain C paths on every machine, so that a JPEG decodes to the same pixels on
// x86-64, Arm and WebAssembly alike.
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_ONLY_PNM
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_NO_SIMD
#define STBI_MALLOC bounded_malloc
#define STBI_REALLOC bounded_realloc
#define STBI_FREE std::free
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace
{

bool outsize(long long width, long long height)
{
    return width > 16384 || height > 16384 || width * height > 50000000;
}

// What the first bytes of a file that stb cannot read say of it: an outsize picture when a PNG
// header claims one (the PNG decoder turns such a file away at its header, before it tells the
// size), a damaged picture when they are a format's own signature, else no picture at all. The
// decoders' versions differ in how far they read before giving up; the signature does not.
PictureProblem problem_of(std::FILE* input)
{
    std::array<unsigned char, 24> header{};
    const std::size_t got = std::fread(header.data(), 1, 24, input);
    const auto starts = [&](std::initializer_list<unsigned char> signature) {
        return got >= signature.size() &&
               std::equal(signature.begin(), signature.end(), header.begin());
    };
    const bool png = starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
    const auto big_endian = [&](std::size_t at) {
        return (static_cast<long long>(header[at]) << 24) | (header[at + 1] << 16) |
               (header[at + 2] << 8) | header[at + 3];
    };
    if (png && got == 24 && outsize(big_endian(16), big_endian(20))) {
        return PictureProblem::too_large;
    }
    const bool pnm = got >= 2 && header[0] == 'P' && (header[1] == '5' || header[1] == '6');
    if (png || pnm || starts({0xFF, 0xD8, 0xFF}) || starts({'G', 'I', 'F', '8'}) ||
        starts({'B', 'M'})) {
        return PictureProblem::damaged;
    }
    return PictureProblem::unknown_format;
}

// True when every Huffman table of the JPEG that input holds has at most 256 symbols, as the
// format allows. stb_image before 2.30 (Debian 12 has 2.27) writes past its tables when one has
// more, so such a file is turned away before the decoder sees it. Walks the markers, from one
// segment to the next and over the entropy-coded data between them; a file that is no JPEG, or
// ends early, passes, for the decoder to judge.
bool huffman_tables_fit(std::FILE* input)
{
    const auto next = [&] { return std::fgetc(input); };
    // Like any other marker, the start may follow any number of 0xFF fill bytes.
    int start = next() == 0xFF ? next() : EOF;
    while (start == 0xFF) {
        start = next();
    }
    const bool jpeg = start == 0xD8;
    bool fit = true;
    for (int byte = jpeg ? next() : EOF; fit && byte != EOF; byte = next()) {
        if (byte != 0xFF) {
            continue; // entropy-coded data
        }
        int marker = next();
        while (marker == 0xFF) {
            marker = next();
        }
        if (marker == EOF || marker == 0x00 || marker == 0x01 ||
            (marker >= 0xD0 && marker <= 0xD9)) {
            continue; // a stuffed byte, or a marker without a segment
        }
        const int high = next();
        const int low = next();
        if (high == EOF || low == EOF) {
            break;
        }
        long length = (static_cast<long>(high) << 8 | low) - 2;
        // As stb_image reads them: one table after another while any length is left, even
        // past the segment's end.
        while (marker == 0xC4 && length > 0 && fit) {
            static_cast<void>(next()); // the table's class and number
            long symbols = 0;
            for (int i = 0; i < 16; ++i) {
                const int count = next();
                symbols += count == EOF ? 0 : count;
            }
            fit = symbols <= 256;
            length -= 17;
            for (long i = 0; i < symbols; ++i) {
                static_cast<void>(next());
            }
            length -= symbols;
        }
        for (long i = 0; i < length && fit; ++i) {
            if (next() == EOF) {
                break;
            }
        }
    }
    return fit;
}

// True for a binary PNM (P5 or P6) whose largest value is over 255: 16 bits a channel, which
// stb_image before 2.30 converts with its 8-bit routine, reading past its buffer.
bool sixteen_bit_pnm(std::FILE* input)
{
    const auto next = [&] { return std::fgetc(input); };
    const int magic = next();
    const int kind = next();
    long values[3] = {0, 0, 0};
    bool sixteen = false;
    if (magic == 'P' && (kind == '5' || kind == '6')) {
        int c = next();
        for (long& value : values) {
            while (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' ||
                   c == '#') {
                if (c == '#') {
                    while (c != EOF && c != '\n' && c != '\r') {
                        c = next();
                    }
                } else {
                    c = next();
                }
            }
            for (; c >= '0' && c <= '9' && value < 100000; c = next()) {
                value = (10 * value) + (c - '0');
            }
        }
        sixteen = values[2] > 255;
    }
    return sixteen;
}

// True for a PNG whose first data chunk is empty. stb_image, 2.27 and 2.30 alike, then copies
// nothing to a buffer it has not yet allocated, passing memcpy a null pointer, which the
// language leaves undefined even for no bytes. Walks the chunks up to the first data chunk; a
// file that is no PNG, or ends early, passes, for the decoder to judge.
bool png_data_starts_empty(std::FILE* input)
{
    constexpr std::array<unsigned char, 8> signature = {0x89, 'P',  'N',  'G',
                                                        0x0D, 0x0A, 0x1A, 0x0A};
    std::array<unsigned char, 8> bytes{};
    if (std::fread(bytes.data(), 1, 8, input) != 8 || bytes != signature) {
        return false;
    }
    // Each chunk: its length, its type, its data and a checksum.
    while (std::fread(bytes.data(), 1, 8, input) == 8) {
        const unsigned long long length = (static_cast<unsigned long long>(bytes[0]) << 24) |
                                          (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
        if (bytes[4] == 'I' && bytes[5] == 'D' && bytes[6] == 'A' && bytes[7] == 'T') {
            return length == 0;
        }
        for (unsigned long long i = 0; i < length + 4; ++i) {
            if (std::fgetc(input) == EOF) {
                return false;
            }
        }
    }
    return false;
}

} // namespace

PictureProblem decode_picture(std::FILE* input, DecodedPicture& picture)
{
    picture = {nullptr, 0, 0};
    int width = 0;
    int height = 0;
    int channels = 0;
    // Even reading a JPEG's size reads the Huffman tables that come before it. Each look at
    // the file goes back to its start for the next.
    const bool tables_fit = huffman_tables_fit(input);
    if (std::fseek(input, 0, SEEK_SET) != 0 || !tables_fit) {
        return PictureProblem::damaged;
    }
    const bool data_starts_empty = png_data_starts_empty(input);
    if (std::fseek(input, 0, SEEK_SET) != 0 || data_starts_empty) {
        return PictureProblem::damaged;
    }
    const bool sixteen_bits = sixteen_bit_pnm(input);
    if (std::fseek(input, 0, SEEK_SET) != 0) {
        return PictureProblem::damaged;
    }
    if (sixteen_bits) {
        return PictureProblem::sixteen_bit_pnm;
    }
    if (stbi_info_from_file(input, &width, &height, &channels) == 0) {
        return problem_of(input);
    }
    // A BMP stored top line first tells its height as a negative number.
    if (width == 0 || height == 0 || outsize(std::llabs(width), std::llabs(height))) {
        return PictureProblem::too_large;
    }
    picture.rgba = stbi_load_from_file(input, &width, &height, &channels, 4);
    if (picture.rgba == nullptr) {
        return PictureProblem::damaged;
    }
    picture.width = static_cast<std::size_t>(width);
    picture.height = static_cast<std::size_t>(height);
    return PictureProblem::none;
}

void release_picture(DecodedPicture& picture)
{
    stbi_image_free(picture.rgba);
    picture = {nullptr, 0, 0};
}

namespace
{

struct PngOutput {
    std::FILE* stream;
    bool written;
};

// stb_image_write's callback type, which takes data as a plain pointer.
// cppcheck-suppress constParameterCallback
void write_png_bytes(void* context, void* data, int size)
{
    auto* output = static_cast<PngOutput*>(context);
    const auto count = static_cast<std::size_t>(size);
    output->written = output->written && std::fwrite(data, 1, count, output->stream) == count;
}

} // namespace

bool write_png(std::FILE* output, const ScreenPicture& picture)
{
    PngOutput png = {output, true};
    return stbi_write_png_to_func(write_png_bytes, &png, 256, 192, 3, picture.data(), 768) != 0 &&
           png.written;
}
