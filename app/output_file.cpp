#include "app/output_file.h"

#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace
{

// Moves the file named from to the name to, replacing any file there in one step.
bool replace_file(const char* from, const char* to)
{
#ifdef _WIN32
    // Names are in the program's code page, as fopen reads them.
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return std::rename(from, to) == 0;
#endif
}

} // namespace

void open_output(const char* name, StreamBuffer& buffer, PendingOutput& output)
{
    output.name = name;
    const std::size_t length = std::strlen(name);
    if (length + 6 > output.part_name.size()) {
        std::printf("Error opening %s...!\n", name);
        std::exit(1);
    }
    std::memcpy(output.part_name.data(), name, length);
    std::memcpy(output.part_name.data() + length, ".part", 6);
    output.stream = std::fopen(output.part_name.data(), "wb");
    if (output.stream == nullptr) {
        std::printf("Error opening %s...!\n", name);
        std::exit(1);
    }
    static_cast<void>(std::setvbuf(output.stream, buffer.data(), _IOFBF, 4096));
}

void finish_output(PendingOutput& output, bool written)
{
    const bool closed = std::fclose(output.stream) == 0;
    if (!written || !closed || !replace_file(output.part_name.data(), output.name)) {
        static_cast<void>(std::remove(output.part_name.data()));
        std::printf("Error writing to %s...!\n", output.name);
        std::exit(1);
    }
}
