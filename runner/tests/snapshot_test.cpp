/*
 * Tests the snapshot writer. build_snapshot turns a screen into bytes that start with the UTF-8
 * byte-order mark, keep rows from the first to the last non-blank one with trailing blanks
 * trimmed, and end each kept row with CRLF. With colour on, it writes only the codes that changed.
 * A parameterised suite pins the exact bytes for rows, UTF-8, NUL cells and colour codes. Other
 * tests cover tabs, unpaired surrogates, the append helpers, render_snapshot rewriting an
 * OutputFile in place, and failing writes or creation.
 */
#include "snapshot.h"

#include <gtest/gtest.h>

#include <fstream>

#include "screen_test_support.h"

namespace kavrist {
namespace {

// Every snapshot starts with these three bytes, even a blank screen's, so each expectation is
// written as bom plus the rest.
const std::string bom = "\xEF\xBB\xBF";

// The default 120-column width is what makes the full-row and row-of-spaces cases exactly 120
// characters long.
std::string snapshot_of(std::string_view input, bool color, int32_t cols = 120,
                        int32_t rows = 100) {
    const test::FedScreen fed(cols, rows, input);
    return build_snapshot(fed.screen, color);
}

TEST(SnapshotWriterTest, EmptyScreenIsJustTheByteOrderMark) {
    EXPECT_EQ(snapshot_of("", false), bom);
    EXPECT_EQ(snapshot_of("", true), bom);
    // The colour is set and the cursor moved, but only spaces are written; they are trailing
    // blanks, so no colour code survives and only the mark remains.
    EXPECT_EQ(snapshot_of("\x1b[31m\x1b[5;5H   ", true), bom);
}

struct SnapshotCase {
    const char* name;
    std::string input;
    bool color;
    std::string expected;  // after the byte-order mark
};

class SnapshotWriterFormatTest : public testing::TestWithParam<SnapshotCase> {};

// Makes gtest show a failing case by its name instead of dumping its input and expected bytes.
void PrintTo(const SnapshotCase& c, std::ostream* os) { *os << c.name; }

TEST_P(SnapshotWriterFormatTest, IsByteExact) {
    const SnapshotCase& c = GetParam();
    EXPECT_EQ(snapshot_of(c.input, c.color), bom + c.expected);
}

// In colour each row starts from default. A row that still differs from default at its last kept
// cell ends with the reset code 0, while a return to default inside the row is written as 39 or
// 49. Palette indices 0 to 15 become basic or bright codes; for example background 12 becomes 104
// (100 + 12 − 8), while 16 stays 48;5;16.
INSTANTIATE_TEST_SUITE_P(
    Rows, SnapshotWriterFormatTest,
    testing::Values(
        SnapshotCase{"blank rows between text rows stay, around them go", "  hi\r\n\r\nx", false,
                     "  hi\r\n\r\nx\r\n"},
        SnapshotCase{"a row of spaces between text rows", "a\r\n" + std::string(120, ' ') + "b",
                     false, "a\r\n\r\nb\r\n"},
        SnapshotCase{"only row 50", "\x1b[51;3Hlate", false, "  late\r\n"},
        SnapshotCase{"trailing blanks are trimmed, leading ones kept", "   x   y      ", false,
                     "   x   y\r\n"},
        SnapshotCase{"a full row of 120", std::string(120, 'w'), false,
                     std::string(120, 'w') + "\r\n"},
        SnapshotCase{"UTF-8 of every length", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", false,
                     "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\r\n"},
        SnapshotCase{"the first and last value of every UTF-8 length, and U+3FFFF",
                     "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF0\xBF\xBF\xBF"
                     "\xF4\x8F\xBF\xBF",
                     false,
                     "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF0\xBF\xBF\xBF"
                     "\xF4\x8F\xBF\xBF\r\n"},
        SnapshotCase{"a NUL cell is a 0x00 byte",
                     "a\xC0\x80"
                     "b",
                     false, std::string("a\0b\r\n", 5)},
        SnapshotCase{"colour off writes no codes", "\x1b[31;44mred", false, "red\r\n"},
        SnapshotCase{"default colours write no codes", "plain", true, "plain\r\n"},
        SnapshotCase{"a coloured tail ends with the reset", "  \x1b[31mhi", true,
                     "  \x1b[31mhi\x1b[0m\r\n"},
        SnapshotCase{"back to default writes 39 and 49", "\x1b[32;41mab\x1b[mcd", true,
                     "\x1b[32m\x1b[41mab\x1b[39m\x1b[49mcd\r\n"},
        SnapshotCase{"only the changed colour is written", "\x1b[33;44ma\x1b[35mb\x1b[46mc", true,
                     "\x1b[33m\x1b[44ma\x1b[35mb\x1b[46mc\x1b[0m\r\n"},
        SnapshotCase{"every row starts from default", "\x1b[31ma\r\nb\x1b[m\r\nc", true,
                     "\x1b[31ma\x1b[0m\r\n\x1b[31mb\x1b[0m\r\nc\r\n"},
        SnapshotCase{"a background on trailing blanks is trimmed away", "x\x1b[45m     ", true,
                     "x\r\n"},
        SnapshotCase{"bright colours", "\x1b[91;104mb", true, "\x1b[91m\x1b[104mb\x1b[0m\r\n"},
        SnapshotCase{"palette colour", "\x1b[38;5;196mp", true, "\x1b[38;5;196mp\x1b[0m\r\n"},
        SnapshotCase{"the ends of the basic and bright ranges",
                     "\x1b[30;47ma\x1b[37;40mb\x1b[90;107mc\x1b[97;100md", true,
                     "\x1b[30m\x1b[47ma\x1b[37m\x1b[40mb\x1b[90m\x1b[107mc\x1b[97m\x1b[100md"
                     "\x1b[0m\r\n"},
        SnapshotCase{"palette 15 and 16 on both sides of the bright codes",
                     "\x1b[38;5;16;48;5;15ma\x1b[38;5;15;48;5;16mb", true,
                     "\x1b[38;5;16m\x1b[107ma\x1b[97m\x1b[48;5;16mb\x1b[0m\r\n"},
        SnapshotCase{"palette 0 to 15 as basic and bright codes", "\x1b[38;5;1ma\x1b[48;5;12mb",
                     true, "\x1b[31ma\x1b[104mb\x1b[0m\r\n"},
        SnapshotCase{"true colour background", "\x1b[48;2;255;128;0mt", true,
                     "\x1b[48;2;255;128;0mt\x1b[0m\r\n"},
        SnapshotCase{"true colour black is not default", "\x1b[38;2;0;0;0mk", true,
                     "\x1b[38;2;0;0;0mk\x1b[0m\r\n"},
        SnapshotCase{"a coloured blank inside the text is a run", "a\x1b[41m \x1b[mb", true,
                     "a\x1b[41m \x1b[49mb\r\n"}),
    [](const testing::TestParamInfo<SnapshotCase>& case_info) {
        // Cases are named by index because gtest names allow only letters, digits and underscores,
        // and the descriptions hold spaces.
        return "case_" + std::to_string(case_info.index);
    });

TEST(SnapshotWriterTest, TrailingTabsAreTrimmedButARowOfATabIsNotBlank) {
    Screen screen(120, 10);
    screen.feed("\x1b[3Hab");
    screen.put_char(u'\t');
    screen.put_char(u' ');
    screen.put_char(u'\t');
    screen.feed("\x1b[6H");
    screen.put_char(u'\t');
    // Row 3 loses its trailing tab, space and tab. The lone tab on row 6 still counts as content,
    // so rows 4 to 6 come out as three empty lines, four CRLFs in all.
    EXPECT_EQ(build_snapshot(screen, false), bom + "ab\r\n\r\n\r\n\r\n");
}

// An astral character split by the wrap at the last column, or half overwritten, leaves a
// surrogate without its partner: it is written as U+FFFD and the snapshot still follows the
// screen.
TEST(SnapshotWriterTest, UnpairedSurrogatesBecomeReplacementCharacters) {
    const std::string replacement = "\xEF\xBF\xBD";
    EXPECT_EQ(snapshot_of("abc\xF0\x9F\x98\x80", false, 4, 3),
              bom + "abc" + replacement + "\r\n" + replacement + "\r\n");
    EXPECT_EQ(snapshot_of("\xF0\x9F\x98\x80\x1b[1GX", false, 4, 3),
              bom + "X" + replacement + "\r\n");
    EXPECT_EQ(snapshot_of("\xF0\x9F\x98\x80\x1b[2GX", false, 4, 3), bom + replacement + "X\r\n");
    // The green X overwrites the first half at column 1, and the other half keeps its red. The
    // codes therefore switch to 32, back to 31 for the replacement character, and the row closes
    // with the reset.
    EXPECT_EQ(snapshot_of("\x1b[31m\xF0\x9F\x98\x80\x1b[1G\x1b[32mX", true, 4, 3),
              bom + "\x1b[32mX\x1b[31m" + replacement + "\x1b[0m\r\n");
}

TEST(SnapshotWriterTest, AppendHelpers) {
    std::string out;
    append_decimal(out, 0);
    out += ',';
    append_decimal(out, 107);
    out += ',';
    // This is the largest uint32_t, so the whole 32-bit range is written without a sign or
    // overflow.
    append_decimal(out, 4294967295u);
    EXPECT_EQ(out, "0,107,4294967295");

    out.clear();
    append_extended_color(out, "38;", 196);
    // true_color_flag marks the value as 24-bit RGB, and its low bytes 0x0A, 0x0B and 0x0C come
    // out as 2;10;11;12. A value without the flag is a palette index and is written with 5.
    append_extended_color(out, "48;", uint32_t(true_color_flag) | 0x0A0B0C);
    append_text(out, "end");
    EXPECT_EQ(out, "\x1b[38;5;196m\x1b[48;2;10;11;12mend");

    // Every bit of each component and of the palette index.
    out.clear();
    append_extended_color(out, "38;", uint32_t(true_color_flag) | 0xFFFFFF);
    append_extended_color(out, "48;", 255);
    EXPECT_EQ(out, "\x1b[38;2;255;255;255m\x1b[48;5;255m");
}

TEST(SnapshotWriterTest, RenderRewritesTheFileInPlaceAndFollowsTheScreen) {
    test::TempDir dir;
    const auto path = dir.file("screen.txt");
    {
        std::ofstream old(path, std::ios::binary);
        // The 5000 stale bytes show that creation truncates the file rather than writing over its
        // start.
        old << std::string(5000, 'z');
    }
    std::optional<OutputFile> file = OutputFile::create(path.string());
    ASSERT_TRUE(file);
    EXPECT_EQ(test::read_file(path), "");  // emptied at creation

    Screen screen(6, 4);
    EXPECT_TRUE(render_snapshot(screen, *file, false));
    EXPECT_EQ(test::read_file(path), bom);

    screen.feed("long line\r\nmore");
    EXPECT_TRUE(render_snapshot(screen, *file, false));
    // The 6-column screen wraps after "long l". Each render replaces the whole file, so nothing of
    // the previous snapshot remains.
    EXPECT_EQ(test::read_file(path), bom + "long l\r\nine\r\nmore\r\n");

    // A split astral character on the last column no longer freezes the file.
    screen.feed("\x1b[2J\x1b[1;6H\xF0\x9F\x98\x80");
    EXPECT_TRUE(render_snapshot(screen, *file, false));
    EXPECT_EQ(test::read_file(path), bom + "     \xEF\xBF\xBD\r\n\xEF\xBF\xBD\r\n");

    screen.feed("\x1b[Hok\x1b[2;1H\x1b[K");
    EXPECT_TRUE(render_snapshot(screen, *file, true));
    // "ok" overwrites the first two cells while row 1 keeps the replacement character at column 6.
    // The erased row 2 is blank and dropped, and no colours are set, so -color adds no codes.
    EXPECT_EQ(test::read_file(path), bom + "ok   \xEF\xBF\xBD\r\n");
}

TEST(SnapshotWriterTest, FailedWriteIsReported) {
    // /dev/full opens normally but fails every write, so render_snapshot must report false.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    std::optional<OutputFile> full = OutputFile::create("/dev/full");
    ASSERT_TRUE(full);
    Screen screen(10, 2);
    screen.feed("text");
    EXPECT_FALSE(render_snapshot(screen, *full, false));
    screen.feed("more");  // the screen's lock was released
    // The two words run on in one row, so the failed render left the screen's cursor and content
    // as they were.
    EXPECT_EQ(test::row_text(screen, 0), "textmore");
}

TEST(SnapshotWriterTest, OutputFileInAMissingFolderCannotBeCreated) {
    test::TempDir dir;
    // create returns an empty optional when the file's parent directory does not exist.
    EXPECT_FALSE(OutputFile::create((dir.file("missing") / "out.txt").string()));
}

}  // namespace
}  // namespace kavrist
