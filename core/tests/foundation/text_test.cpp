/*
 * Tests utf8_step, which reads one UTF-8 character at a byte offset and reports its length,
 * validity and code point, and ascii_lower, which changes only the bytes A to Z.
 */
#include "foundation/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvik {
namespace {

TEST(Utf8Step, ReadsOneCharacterOrTheMaximalIllFormedSubpart) {
    struct Case {
        const char* name;
        std::string bytes;
        size_t length;
        bool valid;
        char32_t code_point;
    };
    // An invalid step reports code point 0. Its length covers only the bytes that could still
    // start a valid character. The overlong, surrogate and beyond-U+10FFFF cases stop after the
    // lead byte, because their second byte is outside the range that lead allows. The cut and
    // broken cases report 2, since their first two bytes were a valid prefix.
    const std::vector<Case> cases = {
        {"ASCII", "a", 1, true, U'a'},
        {"two bytes", "\xc2\xa0", 2, true, 0xa0},
        {"three bytes", "\xe3\x80\x80", 3, true, 0x3000},
        {"four bytes", "\xf0\x9f\x8e\xb5", 4, true, 0x1f3b5},
        {"largest", "\xf4\x8f\xbf\xbf", 4, true, 0x10ffff},
        {"lone continuation", "\x80", 1, false, 0},
        {"overlong two bytes", "\xc0\xa0", 1, false, 0},
        {"overlong three bytes", "\xe0\x80\xa0", 1, false, 0},
        {"surrogate", "\xed\xa0\x80", 1, false, 0},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", 1, false, 0},
        {"cut after two of three", "\xe2\x80", 2, false, 0},
        {"broken by ASCII", "\xe2\x80z", 2, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Utf8Step step = utf8_step(c.bytes, 0);
        EXPECT_EQ(step.length, c.length);
        EXPECT_EQ(step.valid, c.valid);
        EXPECT_EQ(step.code_point, c.code_point);
    }
    // A step starts where it is asked to.
    const Utf8Step second = utf8_step("a\xc3\xa9", 1);
    EXPECT_EQ(second.length, 2u);
    EXPECT_EQ(second.code_point, 0xe9u);
}

TEST(AsciiLower, LowersOnlyAsciiCapitals) {
    EXPECT_EQ(ascii_lower("-VeRbOsE"), "-verbose");
    // '@', '[' and '`' are the ASCII neighbours of 'A', 'Z' and 'a', so they test both ends of the
    // range.
    EXPECT_EQ(ascii_lower("FLAC@[Z]`"), "flac@[z]`");
    // Other characters stay as they are, byte for byte: no Unicode case mapping.
    EXPECT_EQ(ascii_lower("\xc3\x89T\xc3\xa9"), "\xc3\x89t\xc3\xa9");
    EXPECT_EQ(ascii_lower(""), "");
}

}  // namespace
}  // namespace quorvik
