// tapemill-picture's run with its command line read from a file, one argument a line, so that
// a fuzzer can reach every option through the run's own parsing: arguments_main <file>. An
// argument with a '/' in it is not run, so that the run reads and writes nothing outside the
// folder it runs in, whatever the fuzzer makes of the names.
#include "app/run_picture.h"

#include <array>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    std::array<char, 4096> text{};
    std::array<char*, 64> arguments{};
    std::FILE* file = argc == 2 ? std::fopen(argv[1], "rb") : nullptr;
    if (file == nullptr) {
        return 2;
    }
    const std::size_t length = std::fread(text.data(), 1, text.size() - 1, file);
    static_cast<void>(std::fclose(file));
    std::size_t count = 0;
    arguments[count++] = argv[0];
    char* start = text.data();
    for (std::size_t i = 0; i <= length && count < arguments.size() - 1; ++i) {
        if (text[i] == '\n' || i == length) {
            text[i] = '\0';
            arguments[count++] = start;
            start = text.data() + i + 1;
        }
    }
    for (std::size_t i = 1; i < count; ++i) {
        if (std::strchr(arguments[i], '/') != nullptr) {
            return 0;
        }
    }
    return run_picture(static_cast<int>(count), arguments.data());
}
