// A program's run with its command line read from a file, one argument a line, so that a fuzzer
// can reach every option and name through the run's own parsing:
//   arguments_main tapemill|tapemill-picture <file>
// An argument with a '/' in it is not run, so that the run reads and writes nothing outside the
// folder it runs in, whatever the fuzzer makes of the names.
#include "app/run_conversion.h"
#include "app/run_picture.h"

#include <array>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    std::array<char, 4096> text{};
    std::array<char*, 64> arguments{};
    const bool tapemill = argc == 3 && std::strcmp(argv[1], "tapemill") == 0;
    const bool picture = argc == 3 && std::strcmp(argv[1], "tapemill-picture") == 0;
    std::FILE* file = tapemill || picture ? std::fopen(argv[2], "rb") : nullptr;
    if (file == nullptr) {
        return 2;
    }
    const std::size_t length = std::fread(text.data(), 1, text.size() - 1, file);
    static_cast<void>(std::fclose(file));
    std::size_t count = 0;
    arguments[count++] = argv[1];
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
    const int run_argc = static_cast<int>(count);
    return tapemill ? run_conversion(run_argc, arguments.data())
                    : run_picture(run_argc, arguments.data());
}
