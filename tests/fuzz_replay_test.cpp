// Replays the fuzzing corpus: every seed, every input a campaign kept for the code it reached,
// and every input that ever crashed or hung a program, each through the program that the
// campaign ran it through, with the same arguments, limits and file extension (scripts/fuzz).
// Each must end with the program's own status, 0, 1 or 2, a file problem with the program's own
// message and a usage problem with its usage text, within the time limit, with nothing on
// standard error: no signal, no sanitizer's report.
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
    const char* extension; // the input's, which tells tapemill-picture what it holds
    std::string program;
    std::vector<std::string> args; // "@@" stands for the input
};

const Target targets[] = {
    {"tapemill", ".bmp", TAPEMILL_PATH, {"@@", "out.tap"}},
    {"tapemill-arguments", ".txt", TAPEMILL_ARGUMENTS_PATH, {"tapemill", "@@"}},
    {"tapemill-wav", ".tap", TAPEMILL_WAV_PATH, {"@@", "/dev/null"}},
    {"picture", ".pic", TAPEMILL_PICTURE_PATH, {"--dither=none", "@@", "out.scr"}},
    {"picture-scr", ".scr", TAPEMILL_PICTURE_PATH, {"@@", "out.png"}},
    {"picture-tap", ".tap", TAPEMILL_PICTURE_PATH, {"@@", "out.scr"}},
    {"picture-code",
     ".bin",
     TAPEMILL_PICTURE_PATH,
     {"--code=@@", "--at=30000", "screen.scr", "out.tap"}},
    {"picture-game",
     ".tap",
     TAPEMILL_PICTURE_PATH,
     {"--game=@@", "--speed=fast", "screen.scr", "out.tzx"}},
    {"picture-snapshot", ".z80", TAPEMILL_PICTURE_PATH, {"@@", "out.scr"}},
    {"picture-arguments", ".txt", TAPEMILL_ARGUMENTS_PATH, {"tapemill-picture", "@@"}},
};

std::ostream& operator<<(std::ostream& stream, const Target& target)
{
    return stream << target.name;
}

// The target's inputs, seeds and corpus, in a fixed order, read as the test runs, so that a new
// input is replayed as soon as it is in its folder.
std::vector<fs::path> inputs_of(const Target& target)
{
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
    return inputs;
}

// Runs target on input in folder, which holds the files the arguments name. The memory limits
// are the sanitizer build's, the time limit any build's.
void replay(const Target& target, const fs::path& input, const fs::path& folder)
{
    const std::string copy = std::string("input") + target.extension;
    fs::copy_file(input, folder / copy, fs::copy_options::overwrite_existing);
    std::vector<std::string> args = {
        "ASAN_OPTIONS=max_allocation_size_mb=1024:hard_rss_limit_mb=2048", "timeout", "20",
        target.program};
    for (const std::string& arg : target.args) {
        const auto at = arg.find("@@");
        args.push_back(at == std::string::npos ? arg : arg.substr(0, at) + copy);
    }
    const ProgramRun run = run_program("env", args, folder);
    EXPECT_TRUE(run.status >= 0 && run.status <= 2)
        << input << ": status " << run.status << " (124: over 20 seconds; -1: a signal)\n"
        << run.err;
    if (run.status == 1) {
        EXPECT_NE(run.out.find("...!"), std::string::npos) << input << ": " << run.out;
    }
    if (run.status == 2) {
        EXPECT_NE(run.out.find("Usage : "), std::string::npos) << input << ": " << run.out;
    }
    EXPECT_EQ(run.err, "") << input;
}

class FuzzReplay : public testing::TestWithParam<Target>
{
};

TEST_P(FuzzReplay, EveryInputEndsWithTheProgramsOwnStatus)
{
    const Target& target = GetParam();
    const std::vector<fs::path> inputs = inputs_of(target);
    ASSERT_FALSE(inputs.empty()) << "no seeds for " << target.name;
    TempFolder folder;
    // The files that the argument inputs name, and the screen the code and game targets load
    // behind.
    for (const char* file : {"tapemill/example.bmp", "picture/rgb.png", "picture-code/code.bin",
                             "picture-scr/screen.scr"}) {
        fs::copy_file(fuzz_folder / "seeds" / file, folder.path / fs::path(file).filename());
    }
    for (const fs::path& input : inputs) {
        replay(target, input, folder.path);
    }
    RecordProperty("inputs", static_cast<int>(inputs.size()));
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, testing::ValuesIn(targets),
                         [](const testing::TestParamInfo<Target>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
