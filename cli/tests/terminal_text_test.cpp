/*
 * Checks terminal_text against a table of byte strings and the exact text each must become. The
 * table covers plain and non-ASCII printable text, backslashes that are left alone, each class of
 * control, ill-formed UTF-8 and the empty string.
 */
#include "terminal_text.h"

#include <gtest/gtest.h>

namespace quorvik::cli {
namespace {

TEST(TerminalText, WritesOutEveryControlAndNothingElse) {
    using namespace std::string_view_literals;
    struct Case {
        const char* name;
        std::string_view bytes;
        std::string shown;
    };
    // U+00A0 and U+2028 are neither C0 nor C1 controls, so they pass through unchanged. The sv
    // literal in the C0 case keeps its leading NUL, which a plain string would end at.
    const std::vector<Case> cases = {
        {"plain", "music/a.flac", "music/a.flac"},
        {"printable Unicode",
         "\xc3\xa4 \xe6\x97\xa5 \xf0\x9f\x8e\xb5 \xc2\xa0\xc2\xa9 \xe2\x80\xa8",
         "\xc3\xa4 \xe6\x97\xa5 \xf0\x9f\x8e\xb5 \xc2\xa0\xc2\xa9 \xe2\x80\xa8"},
        {"backslashes", "a\\b\\n\\x1b", "a\\b\\n\\x1b"},
        {"named C0", "a\tb\nc\rd", "a\\tb\\nc\\rd"},
        {"other C0 and DEL", "\0\x01\x1b[2J\x1f\x7f"sv, "\\x00\\x01\\x1b[2J\\x1f\\x7f"},
        {"C1",
         "\xc2\x80\xc2\x85\xc2\x9b"
         "2J\xc2\x9f",
         "\\u0080\\u0085\\u009b2J\\u009f"},
        // A C1 byte on its own is not UTF-8; neither is a lead byte before a control.
        {"ill-formed", "\x85\x9b\xc2\n", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\\n"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(terminal_text(c.bytes), c.shown) << c.name;
}

}  // namespace
}  // namespace quorvik::cli
