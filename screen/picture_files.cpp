#include "screen/picture_files.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <initializer_list>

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
    std::rewind(input);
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
    const bool pnm = got >= 2 && header[0] == 'P' && header[1] >= '1' && header[1] <= '6';
    if (png || pnm || starts({0xFF, 0xD8, 0xFF}) || starts({'G', 'I', 'F', '8'}) ||
        starts({'B', 'M'})) {
        return PictureProblem::damaged;
    }
    return PictureProblem::unknown_format;
}

} // namespace

PictureProblem decode_picture(std::FILE* input, DecodedPicture& picture)
{
    picture = {nullptr, 0, 0};
    int width = 0;
    int height = 0;
    int channels = 0;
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
