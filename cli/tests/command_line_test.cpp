/*
 * Checks parse_command_line against a table of argument lists. Each case gives either the path and
 * verbose flag the call must return or the exact error text it must fail with. The cases show that
 * "-verbose" is matched in any letter case, before or after the path and more than once. Any other
 * argument, even one close to it, is taken as the path. No path, or two paths, is an error.
 */
#include "command_line.h"

#include <gtest/gtest.h>

namespace quorvik::cli {
namespace {

constexpr const char* usage = "usage: quorvik.exe [-verbose] <audio-file>";
constexpr const char* two_paths = "expected one audio-file path, with optional -verbose";

struct Case {
    std::vector<std::string> args;
    std::string path;
    bool verbose;
    std::string error;  // empty when the line is accepted
};

TEST(CommandLine, WalksSwitchesAndOnePath) {
    const std::vector<Case> cases = {
        {{}, "", false, usage},
        {{"-verbose"}, "", false, usage},
        {{"song.flac"}, "song.flac", false, ""},
        {{"-VERBOSE", "song.flac"}, "song.flac", true, ""},
        {{"song.flac", "-Verbose", "-verbose"}, "song.flac", true, ""},
        {{"--verbose"}, "--verbose", false, ""},
        {{"/verbose"}, "/verbose", false, ""},
        {{"-verb"}, "-verb", false, ""},
        {{"-verbosf"}, "-verbosf", false, ""},  // only the last letter differs
        {{"-verbose.flac"}, "-verbose.flac", false, ""},
        {{"a.wav", "b.wav"}, "", false, two_paths},
        {{"a.wav", "b.wav", "-verbose"}, "", false, two_paths},
        {{"a\xff.wav"}, "a\xff.wav", false, ""},  // the path is kept as given
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto line = parse_command_line(c.args);
        // An empty error selects the accepted branch; ASSERT ends the case there, so line-> is
        // never read from a failed result.
        if (c.error.empty()) {
            ASSERT_TRUE(line.has_value());
            EXPECT_EQ(line->path, c.path);
            EXPECT_EQ(line->verbose, c.verbose);
        } else {
            ASSERT_FALSE(line.has_value());
            EXPECT_EQ(line.error(), c.error);
        }
    }
}

}  // namespace
}  // namespace quorvik::cli
