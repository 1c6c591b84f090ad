// Replays the fuzzing corpus: every seed, every input a campaign kept for the code it reached,
// and every input that ever crashed or hung a program, each through the program that the
// campaign ran it through, with the same arguments (scripts/fuzz). Each must end with the
// program's own status, 0 or 1, within the time limit, with nothing on standard error: no
// signal, no sanitizer's report.
#include "support/program_run.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

const fs::path fuzz_folder = FUZZ_FOLDER;

struct Target {
    const char* name;
    std::string program;
    std::vector<std::string> args; // "@@" stands for the input
};

const Target targets[] = {
    {"tapemill", TAPEMILL_PATH, {"@@", "out.tap"}},
    {"tapemill-wav", TAPEMILL_WAV_PATH, {"@@", "/dev/null"}},
    {"picture", TAPEMILL_PICTURE_PATH, {"--dither=none", "@@", "out.scr"}},
    {"picture-scr", TAPEMILL_PICTURE_PATH, {"@@", "out.png"}},
    {"picture-tap", TAPEMILL_PICTURE_PATH, {"@@", "out.scr"}},
    {"picture-code", TAPEMILL_PICTURE_PATH, {"--code=@@", "--at=30000", "screen.scr", "out.tap"}},
    {"picture-arguments", TAPEMILL_ARGUMENTS_PATH, {"@@"}},
};

struct Replay {
    const Target* target;
    fs::path input;
};

std::ostream& operator<<(std::ostream& stream, const Replay& replay)
{
    return stream << replay.target->name << "/" << replay.input.filename().string();
}

// Every input of every target, seeds and corpus, in a fixed order.
std::vector<Replay> replays()
{
    std::vector<Replay> all;
    for (const Target& target : targets) {
        std::vector<fs::path> inputs;
        for (const char* kind : {"seeds", "corpus"}) {
            const fs::path folder = fuzz_folder / kind / target.name;
            if (fs::is_directory(folder)) {
                for (const auto& entry : fs::directory_iterator(folder)) {
                    inputs.push_back(entry.path());
                }
            }
        }
        std::sort(inputs.begin(), inputs.end());
        for (const fs::path& input : inputs) {
            all.push_back({&target, input});
        }
    }
    return all;
}

class FuzzReplay : public testing::TestWithParam<Replay>
{
};

TEST_P(FuzzReplay, EndsWithTheProgramsOwnStatus)
{
    const Replay& replay = GetParam();
    TempFolder folder;
    // The files that the argument inputs name, and the screen the code target loads behind.
    for (const char* file :
         {"picture/rgb.png", "picture-code/code.bin", "picture-scr/screen.scr"}) {
        fs::copy_file(fuzz_folder / "seeds" / file, folder.path / fs::path(file).filename());
    }
    fs::copy_file(replay.input, folder.path / ("input" + replay.input.extension().string()));
    std::vector<std::string> args = {"20", replay.target->program};
    for (const std::string& arg : replay.target->args) {
        const auto at = arg.find("@@");
        args.push_back(at == std::string::npos
                           ? arg
                           : arg.substr(0, at) + "input" + replay.input.extension().string());
    }
    const ProgramRun run = run_program("timeout", args, folder.path);
    EXPECT_TRUE(run.status == 0 || run.status == 1)
        << "status " << run.status << " (124: over 20 seconds; -1: a signal)\n"
        << run.err;
    EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(Corpus, FuzzReplay, testing::ValuesIn(replays()),
                         [](const testing::TestParamInfo<Replay>& info) {
                             std::string name = std::string(info.param.target->name) + "_" +
                                                info.param.input.filename().string();
                             std::replace_if(
                                 name.begin(), name.end(),
                                 [](char c) {
                                     return std::isalnum(static_cast<unsigned char>(c)) == 0;
                                 },
                                 '_');
                             return name + "_" + std::to_string(info.index);
                         });

} // namespace
