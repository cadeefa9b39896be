// End-to-end runs of the built quorvik program: exit codes and the exact bytes it writes.

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace quorvik::test {
namespace {

ProgramRun quorvik(std::vector<std::string> args) {
    args.insert(args.begin(), (bin_dir() / "quorvik").string());
    return run_program(args);
}

TEST(QuorvikCli, UsageAndFileErrors) {
    TempDir dir;
    const std::string missing = dir.file("missing.wav").string();
    const std::string folder = dir.path().string();
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{}, 2, "ERROR: usage: quorvik.exe [-verbose] <audio-file>\n"},
        {{"-verbose"}, 2, "ERROR: usage: quorvik.exe [-verbose] <audio-file>\n"},
        {{"a.wav", "b.wav"}, 2, "ERROR: expected one audio-file path, with optional -verbose\n"},
        {{missing}, 1, "ERROR: audio file not found: " + missing + "\n"},
        {{folder, "-VERBOSE"}, 1, "ERROR: audio file not found: " + folder + "\n"},
        {{"-VERBOSE", missing}, 1, "ERROR: audio file not found: " + missing + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ProgramRun run = quorvik(c.args);
        EXPECT_EQ(run.exit_code, c.code);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
}

TEST(QuorvikCli, AnalysisErrorPrintsOnlyTheErrorLine) {
    TempDir dir;
    const auto empty = dir.file("empty.wav");
    write_text(empty, "");
    for (const bool verbose : {false, true}) {
        std::vector<std::string> args = {empty.string()};
        if (verbose) args.push_back("-verbose");
        const ProgramRun run = quorvik(args);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.starts_with("ERROR: decode error: ")) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    }
}

}  // namespace
}  // namespace quorvik::test
