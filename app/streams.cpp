#include "app/streams.h"

#include "app/same_file.h"

#include <cstdlib>

std::FILE* open_stream(const char* name, const char* mode, StreamBuffer& buffer)
{
    std::FILE* stream = std::fopen(name, mode);
    if (stream == nullptr) {
        std::printf("Error opening %s...!\n", name);
        std::exit(1);
    }
    // Given no buffer, the C library picks its own size (glibc: the file system's block size),
    // and with it the points at which bytes reach the file. With this one they reach it in 4096-
    // byte steps everywhere. Should the platform turn the request down, its own buffer serves.
    static_cast<void>(std::setvbuf(stream, buffer.data(), _IOFBF, 4096));
    return stream;
}

// The open input itself is compared with the output's name, so that another spelling of the
// path, a hard link or a symbolic link is caught, and so is an input renamed to the output's
// name after it was opened.
void refuse_overwriting_input(std::FILE* input, const char* output_name)
{
    if (names_open_file(input, output_name)) {
        std::printf("Can't overwrite input file %s...!\n", output_name);
        std::exit(1);
    }
}
