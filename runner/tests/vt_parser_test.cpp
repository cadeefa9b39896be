/*
 * Checks Screen's byte parser by feeding byte strings and comparing the cursor, row text, parser
 * state, pen colours and margins with expected values. The FeedCase table drives two parameterised
 * tests. One feeds each input whole. The other feeds it split at every cut point and then one byte
 * at a time, and requires an identical screen, because UTF-8 and escape-sequence state must
 * persist inside the Screen between feed calls. The plain TESTs each probe one concern through
 * Screen's accessors: UTF-16 cell units, state after each byte, decoder state, CSI parameters, SGR
 * colours, pending wrap and margins. screen_text, FedScreen, row_text and expect_same_screen from
 * the test support header build and compare the screens.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "screen.h"
#include "screen_test_support.h"

namespace kavrist {
namespace {

using test::screen_text;

// One table row: the bytes to feed, the expected zero-based cursor row and column after feeding,
// and the expected text of each row. Cursor positions count from 0 even though CUP parameters
// count from 1, so "\x1b[3;4H" followed by x ends at row 2, column 4.
struct FeedCase {
    const char* name;
    std::string input;
    int32_t cursor_row;
    int32_t cursor_col;
    std::vector<std::string> rows;  // every row's text up to the last non-blank one
    // The grid is 10 columns by 5 rows unless a case appends its own sizes after rows. "HT to the
    // next stop" asks for 20 columns, and "CSI 10 d" asks for 10 columns by 12 rows.
    int32_t cols = 10;
    int32_t screen_rows = 5;
};

// gtest calls this overload to print a parameter in failure messages, so a failing case shows its
// name rather than its raw control bytes.
void PrintTo(const FeedCase& c, std::ostream* os) { *os << c.name; }

// Narrows each int to char, so bytes above 0x7F can be written as plain numbers without string
// escapes running into following hex digits.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(char(v));
    return out;
}

// The function-local static builds the table once and keeps it alive, so the reference handed to
// ValuesIn stays valid for every instantiated test.
const std::vector<FeedCase>& feed_cases() {
    // Worked trace of "LF on the bottom row scrolls": each LF keeps the column, so the letters
    // step one column right per row. The sixth line arrives on row 4, which is the bottom margin,
    // so the rows scroll up and "a" leaves the screen. f is written at column 5, and the cursor
    // ends at row 4, column 6.
    static const std::vector<FeedCase> cases = {
        // Text and C0 controls.
        {"plain text", "hi", 0, 2, {"hi"}},
        {"CR LF", "ab\r\ncd", 1, 2, {"ab", "cd"}},
        {"LF keeps the column", "ab\ncd", 1, 4, {"ab", "  cd"}},
        {"LF on the bottom row scrolls",
         "a\nb\nc\nd\ne\nf",
         4,
         6,
         {" b", "  c", "   d", "    e", "     f"}},
        {"BS", "abc\b\bX", 0, 2, {"aXc"}},
        {"BS at column 0 stays", "\b\bX", 0, 1, {"X"}},
        {"BS at column 0 leaves the cursor there", "\b", 0, 0, {}},
        {"BS clears the pending wrap", "abcdefghij\bX", 0, 9, {"abcdefghXj"}},
        {"CR clears the pending wrap", "abcdefghij\rX", 0, 1, {"Xbcdefghij"}},
        {"LF clears the pending wrap", "abcdefghij\nX", 1, 9, {"abcdefghij", "         X"}},
        {"HT clears the pending wrap", "abcdefghij\tX", 0, 9, {"abcdefghiX"}},
        {"HT to the next stop", "a\tb", 0, 9, {"a       b"}, 20},
        {"HT at column 117 goes to 119",
         std::string(117, '.') + "\t",
         0,
         119,
         {std::string(117, '.')},
         120},
        {"HT at column 119 stays",
         std::string(119, '.') + "\t\t",
         0,
         119,
         {std::string(119, '.')},
         120},
        {"BEL and other controls print nothing",
         "a\x07\x0B\x0C\x0E\x0F\x18\x1A"
         "b",
         0,
         2,
         {"ab"}},
        {"DEL is stored like a character", "a\x7F", 0, 2, {"a\x7F"}},
        {"wrap at the last column", "abcdefghijk", 1, 1, {"abcdefghij", "k"}},

        // UTF-8.
        {"euro sign in one cell", "\xE2\x82\xAC!", 0, 2, {"\xE2\x82\xAC!"}},
        {"astral character in two cells", "\xF0\x9F\x98\x80", 0, 2, {"\xF0\x9F\x98\x80"}},
        {"a broken sequence drops the breaking byte",
         "\xE2\x41"
         "b",
         0,
         1,
         {"b"}},
        {"surrogate values print nothing",
         "\xED\xA0\x80\xED\xBF\xBF"
         "a",
         0,
         1,
         {"a"}},
        {"U+D000 just below the surrogates prints", "\xED\x80\x80", 0, 1, {"\xED\x80\x80"}},
        {"U+D7FF just below the surrogates prints", "\xED\x9F\xBF", 0, 1, {"\xED\x9F\xBF"}},
        {"U+E000 just above the surrogates prints", "\xEE\x80\x80", 0, 1, {"\xEE\x80\x80"}},
        {"U+10FFFF, the last code point, prints", "\xF4\x8F\xBF\xBF", 0, 2, {"\xF4\x8F\xBF\xBF"}},
        {"values above U+10FFFF print nothing",
         "\xF4\x90\x80\x80"
         "a",
         0,
         1,
         {"a"}},
        {"overlong forms decode to their value", "\xC1\x81", 0, 1, {"A"}},
        {"stray continuation bytes are dropped",
         "a\x80\xBF"
         "b",
         0,
         2,
         {"ab"}},
        {"bytes F8 to FF are dropped",
         "a\xF8\xFF"
         "b",
         0,
         2,
         {"ab"}},
        {"BEL leaves a pending character alone", "\xE2\x82\x07\xAC", 0, 1, {"\xE2\x82\xAC"}},
        {"another control ends it",
         "\xE2\x82\x0B\xAC"
         "x",
         0,
         1,
         {"x"}},
        {"ESC ends it",
         "\xE2\x82\x1b[C\xAC"
         "x",
         0,
         2,
         {" x"}},

        // ESC sequences.
        {"unknown ESC consumes one byte", "\x1b(B", 0, 1, {"B"}},
        {"DECRC back to the last row and column",
         "\x1b[5;10H\x1b"
         "7\x1b[H\x1b"
         "8",
         4,
         9,
         {}},
        {"DECSC and DECRC",
         "ab\x1b"
         "7\r\n\n\x1b"
         "8c",
         0,
         3,
         {"abc"}},
        {"IND",
         "ab\x1b"
         "Dc",
         1,
         3,
         {"ab", "  c"}},
        {"IND on the bottom row scrolls",
         "\x1b[5Ha\x1b"
         "Db",
         4,
         2,
         {"", "", "", "a", " b"}},
        {"NEL",
         "ab\x1b"
         "Ec",
         1,
         1,
         {"ab", "c"}},
        {"RI",
         "\x1b[3Ha\x1b"
         "Mb",
         1,
         2,
         {"", " b", "a"}},
        {"RI on a top margin below row 0 scrolls the region",
         "A\r\nB\r\nC\r\nD\x1b[2;4r\x1b"
         "M",
         1,
         0,
         {"A", "", "B", "C"}},
        {"RI on the top row scrolls down",
         "ab\x1b"
         "Mc",
         0,
         3,
         {"  c", "ab"}},
        {"RIS",
         "ab\x1b[2;4r\x1b[31m\x1b"
         "cx",
         0,
         1,
         {"x"}},

        // CSI cursor movement.
        {"CUU stops at the top margin", "\x1b[4;5H\x1b[9A", 0, 4, {}},
        {"CUU stops at a top margin below row 0", "\x1b[3;7r\x1b[5;4H\x1b[9A", 2, 3, {}, 10, 10},
        {"CPL stops at a top margin below row 0", "\x1b[3;7r\x1b[5;4H\x1b[9F", 2, 0, {}, 10, 10},
        {"CNL stops at the bottom margin", "\x1b[2;4r\x1b[9E", 3, 0, {}},
        {"CUU default 1", "\x1b[4;5H\x1b[A", 2, 4, {}},
        {"CUD and VPR stop at the bottom margin", "\x1b[2B\x1b[e\x1b[9e", 4, 0, {}},
        {"CUF and HPR stop at the last column", "\x1b[3C\x1b[a\x1b[99a", 0, 9, {}},
        {"CUB stops at column 0", "abc\x1b[2D\x1b[9D", 0, 0, {"abc"}},
        {"CNL", "ab\x1b[2E", 2, 0, {"ab"}},
        {"CPL", "\x1b[4;5H\x1b[2F", 1, 0, {}},
        {"CHA and HPA", "\x1b[4G\x1b[2`x", 0, 2, {" x"}},
        {"CHA past the end", "\x1b[99G", 0, 9, {}},
        {"CUP", "\x1b[3;4Hx", 2, 4, {"", "", "   x"}},
        {"CUP 0 means 1", "\x1b[0;0Hx", 0, 1, {"x"}},
        {"CUP clamps to the grid", "\x1b[99;99H", 4, 9, {}},
        {"HVP", "\x1b[2;2fx", 1, 2, {"", " x"}},
        {"VPA also sets the column", "\x1b[3;5H\x1b[2dx", 1, 1, {"", "x"}},
        {"CSI 10 d", "\x1b[10d", 9, 0, {}, 10, 12},
        {"CSI s and u", "ab\x1b[s\x1b[3;3H\x1b[uc", 0, 3, {"abc"}},
        {"CSI u back to the last row and column", "\x1b[5;10H\x1b[s\x1b[H\x1b[u", 4, 9, {}},
        {"movement clears the pending wrap", "abcdefghij\x1b[Dx", 0, 9, {"abcdefghxj"}},

        // Margins.
        {"DECSTBM homes to the top margin", "\x1b[2;4Hx\x1b[3;7r", 2, 0, {"", "   x"}, 10, 10},
        {"CUP counts from the top margin", "\x1b[3;7r\x1b[1;1Hx", 2, 1, {"", "", "x"}, 10, 10},
        {"LF at the bottom margin scrolls the region",
         "A\r\nB\r\nC\r\nD\r\nE\x1b[2;3r\x1b[2Hx\ny\nz",
         2,
         3,
         {"A", " y", "  z", "D", "E"}},
        {"CUD stops at the bottom margin", "\x1b[1;3r\x1b[9B", 2, 0, {}},
        {"SU pulls a cursor above the region onto the top margin",
         "\x1b[3;7r\x1b[2J\x1b[S",
         2,
         0,
         {},
         10,
         10},

        // Erasing.
        {"ED 0 from the cursor", "abcdefghijklmnopqrst\x1b[1;5H\x1b[J", 0, 4, {"abcd"}},
        {"ED 1 to the cursor", "abcdefghijklmnopqrst\x1b[2;5H\x1b[1J", 1, 4, {"", "     pqrst"}},
        {"ED 2 clears and homes", "abcdefghijklmnopqrst\x1b[2;5H\x1b[2J", 0, 0, {}},
        {"ED 9 does nothing", "abc\x1b[9J", 0, 3, {"abc"}},
        {"EL 0", "abcdef\x1b[3G\x1b[K", 0, 2, {"ab"}},
        {"EL 1", "abcdef\x1b[3G\x1b[1K", 0, 2, {"   def"}},
        {"EL 2", "abcdef\x1b[3G\x1b[2K", 0, 2, {}},
        {"ECH", "abcdef\x1b[2G\x1b[3X", 0, 1, {"a   ef"}},
        {"ECH default erases one", "abc\x1b[2G\x1b[X", 0, 1, {"a c"}},
        {"ECH past the end", "abcdefghij\x1b[8G\x1b[99X", 0, 7, {"abcdefg"}},

        // Inserting and deleting.
        {"ICH", "abcdefghij\x1b[3G\x1b[2@", 0, 2, {"ab  cdefgh"}},
        {"ICH past the end", "abcdefghij\x1b[3G\x1b[99@", 0, 2, {"ab"}},
        {"ICH past the end at column 0", "abcdefghij\r\x1b[99@", 0, 0, {}},
        {"DCH", "abcdefghij\x1b[3G\x1b[2P", 0, 2, {"abefghij"}},
        {"DCH near the end blanks only the last cells",
         "abcdefghij\x1b[9G\x1b[5P",
         0,
         8,
         {"abcdefgh"}},
        {"DCH on the last row stays inside it",
         "\x1b[5Habcdefghij\x1b[5;3H\x1b[2P",
         4,
         2,
         {"", "", "", "", "abefghij"}},
        {"IL", "A\r\nB\r\nC\x1b[2H\x1b[L", 1, 0, {"A", "", "B", "C"}},
        {"DL", "A\r\nB\r\nC\x1b[1H\x1b[2M", 0, 0, {"C"}},
        {"SU", "A\r\nB\r\nC\x1b[2S", 2, 1, {"C"}},
        {"SD", "A\r\nB\r\nC\x1b[T", 2, 1, {"", "A", "B", "C"}},

        // Sequence structure.
        {"ESC inside CSI abandons it", "\x1b[1\x1b[2J", 0, 3, {"[2J"}},
        {"a high byte inside CSI abandons it", "\x1b[2\xC3\xA9J", 0, 1, {"J"}},
        {"private and unknown finals are consumed",
         "\x1b[?25l\x1b[?1049h\x1b[6n\x1b[>c"
         "a",
         0,
         1,
         {"a"}},
        {"intermediates are collected",
         "\x1b[2 q"
         "a",
         0,
         1,
         {"a"}},
        {"OSC ends at BEL", "\x1b]0;title\x07ok", 0, 2, {"ok"}},
        {"OSC ends at ESC backslash", "\x1b]0;title\x1b\\ok", 0, 2, {"ok"}},
        {"ESC and another byte stay in OSC", "\x1b]0;a\x1bxb\x07ok", 0, 2, {"ok"}},
        {"over 256 parameter bytes are cut",
         "\x1b[" + std::string(255, '0') + "2;3Hx",
         1,
         1,
         {"", "x"}},
        {"parameters are capped at 32767", "\x1b[99999999999;2Hx", 4, 2, {"", "", "", "", " x"}},
    };
    return cases;
}

class FeedTest : public testing::TestWithParam<FeedCase> {};

// Feeds the whole input in one call. Requiring ParserState::Ground at the end means no case may
// finish inside an unterminated ESC, CSI or OSC sequence.
TEST_P(FeedTest, GivesTheExpectedScreen) {
    const FeedCase& c = GetParam();
    Screen screen(c.cols, c.screen_rows);
    screen.feed(c.input);
    EXPECT_EQ(screen.cursor_row(), c.cursor_row);
    EXPECT_EQ(screen.cursor_col(), c.cursor_col);
    EXPECT_EQ(screen_text(screen), c.rows);
    EXPECT_EQ(screen.state(), ParserState::Ground);
}

// Streaming state lives in the screen: every split of the input gives the same screen.
TEST_P(FeedTest, EverySplitGivesTheSameScreen) {
    const FeedCase& c = GetParam();
    const test::FedScreen whole(c.cols, c.screen_rows, c.input);
    // cut runs up to and including the input size, so both the empty first half and the empty
    // second half are tried, along with every split inside a UTF-8 character or escape sequence.
    for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
        Screen split(c.cols, c.screen_rows);
        split.feed(std::string_view(c.input).substr(0, cut));
        split.feed(std::string_view(c.input).substr(cut));
        test::expect_same_screen(whole.screen, split, "cut at " + std::to_string(cut));
        // Stops at the first failing cut, so a broken case on a 260-byte input reports one
        // mismatch instead of hundreds.
        if (testing::Test::HasFailure()) return;
    }
    Screen bytewise(c.cols, c.screen_rows);
    // One call per byte puts every byte boundary between two feed calls at once.
    for (const char b : c.input) bytewise.feed(std::string_view(&b, 1));
    test::expect_same_screen(whole.screen, bytewise, "one byte at a time");
}

// gtest test names accept only letters, digits and underscores, so every other character of the
// case name becomes '_'. The table index is appended so that two descriptions mapping to the same
// text still give distinct names.
INSTANTIATE_TEST_SUITE_P(Table, FeedTest, testing::ValuesIn(feed_cases()),
                         [](const testing::TestParamInfo<FeedCase>& case_info) {
                             std::string name;
                             for (const char ch : std::string(case_info.param.name)) {
                                 // The cast to unsigned char is needed because std::isalnum is
                                 // undefined for negative char values.
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return name + "_" + std::to_string(case_info.index);
                         });

TEST(VtParserTest, UnitsOfNonAsciiCharacters) {
    // Each cell holds one UTF-16 unit, so U+20AC fits in a single cell.
    const test::FedScreen euro(10, 2, "\xE2\x82\xAC");
    EXPECT_EQ(euro.screen.char_at(0, 0), u'\u20AC');

    const test::FedScreen emoji(10, 2, "\xF0\x9F\x98\x80");
    // U+1F600 minus 0x10000 is 0xF600. Its top ten bits, 0x3D, give the high unit 0xD83D in column
    // 0, and its low ten bits, 0x200, give 0xDE00 in column 1.
    EXPECT_EQ(emoji.screen.char_at(0, 0), char16_t(0xD83D));
    EXPECT_EQ(emoji.screen.char_at(0, 1), char16_t(0xDE00));

    // C0 80 is an overlong encoding of zero. It still decodes to U+0000, which takes a cell and
    // advances the cursor to column 1.
    const test::FedScreen nul(10, 2, "\xC0\x80");
    EXPECT_EQ(nul.screen.char_at(0, 0), u'\0');
    EXPECT_EQ(nul.screen.cursor_col(), 1);
}

// The first and last value of every sequence length, and the values around the surrogates.
TEST(VtParserTest, CellUnitsAtTheUtf8Boundaries) {
    // units lists the UTF-16 units the input should write. An empty string means the decoder drops
    // the value and no cell is written.
    struct Case {
        std::string input;
        std::u16string units;
    };
    const std::vector<Case> cases = {
        {"\x7F", u"\x7F"},
        {"\xC2\x80", u"\x80"},
        {"\xDF\xBF", u"\u07FF"},
        {"\xE0\xA0\x80", u"\u0800"},
        {"\xED\x9F\xBF", u"\uD7FF"},
        {"\xED\xA0\x80", u""},
        {"\xED\xBF\xBF", u""},
        {"\xEE\x80\x80", u"\uE000"},
        {"\xEF\xBF\xBF", u"\uFFFF"},
        {"\xF0\x90\x80\x80", {char16_t(0xD800), char16_t(0xDC00)}},
        {"\xF4\x8F\xBF\xBF", {char16_t(0xDBFF), char16_t(0xDFFF)}},
        {"\xF4\x90\x80\x80", u""},
        {"\xF7\xBF\xBF\xBF", u""},
    };
    for (const Case& c : cases) {
        const test::FedScreen fed(10, 2, c.input);
        const std::span<const char16_t> row = fed.screen.row_chars(0);
        // Only the cells up to the cursor column are compared. A dropped value leaves the cursor
        // at 0, so it yields an empty string.
        EXPECT_EQ(std::u16string(row.begin(), row.begin() + fed.screen.cursor_col()), c.units)
            << testing::PrintToString(c.input);
        // The cell just past the expected units must still be a blank space, which proves nothing
        // extra was written.
        EXPECT_EQ(fed.screen.char_at(0, int32_t(c.units.size())), u' ')
            << testing::PrintToString(c.input);
    }
}

TEST(VtParserTest, AstralCharacterOnTheLastColumnIsSplitByTheWrap) {
    // On 4 columns, abc fills columns 0 to 2. The high surrogate lands on column 3 and leaves a
    // wrap pending, so the low surrogate wraps onto row 1, column 0. The character ends up split
    // across two rows, and the cursor stops at row 1, column 1.
    const test::FedScreen fed(4, 2, "abc\xF0\x9F\x98\x80");
    EXPECT_EQ(fed.screen.char_at(0, 3), char16_t(0xD83D));
    EXPECT_EQ(fed.screen.char_at(1, 0), char16_t(0xDE00));
    EXPECT_EQ(fed.screen.cursor_row(), 1);
    EXPECT_EQ(fed.screen.cursor_col(), 1);
}

TEST(VtParserTest, StateAfterEachByte) {
    struct Step {
        char byte;
        ParserState state;
    };
    // The walk covers a full CSI, then an OSC in which ESC x falls back to Osc and ESC backslash
    // ends it, then ESC Q. Q is an unknown final, so it returns to Ground and is consumed.
    const std::vector<Step> steps = {
        {'\x1b', ParserState::Escape},    {'[', ParserState::Csi},
        {'1', ParserState::Csi},          {';', ParserState::Csi},
        {'m', ParserState::Ground},       {'\x1b', ParserState::Escape},
        {']', ParserState::Osc},          {'0', ParserState::Osc},
        {'\x1b', ParserState::OscEscape}, {'x', ParserState::Osc},
        {'\x1b', ParserState::OscEscape}, {'\\', ParserState::Ground},
        {'\x1b', ParserState::Escape},    {'Q', ParserState::Ground},
    };
    Screen screen(10, 2);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        screen.feed(std::string_view(&steps[i].byte, 1));
        EXPECT_EQ(screen.state(), steps[i].state) << "after byte " << i;
    }
    // No byte in the walk prints, not even the Q after ESC, so the screen stays empty.
    EXPECT_EQ(screen_text(screen), std::vector<std::string>{});
}

TEST(VtParserTest, Utf8DecoderStateBetweenChunks) {
    Screen screen(10, 2);
    // F0 contributes F0 & 0x07 = 0 and expects three continuation bytes. 9F then makes the code
    // point (0 << 6) | 0x1F = 0x1F, with two bytes still pending.
    screen.feed("\xF0\x9F");
    EXPECT_EQ(screen.utf8_pending(), 2);
    EXPECT_EQ(screen.utf8_code_point(), 0x1Fu);
    screen.feed("\x98");
    EXPECT_EQ(screen.utf8_pending(), 1);
    // 98 gives 0x7D8, and 80 completes 0x1F600. The accumulator is zeroed, and the astral
    // character fills two cells, which moves the cursor to column 2.
    screen.feed("\x80");
    EXPECT_EQ(screen.utf8_pending(), 0);
    EXPECT_EQ(screen.utf8_code_point(), 0u);
    EXPECT_EQ(screen.cursor_col(), 2);
}

TEST(VtParserTest, ParameterParsing) {
    struct Case {
        std::string text;
        std::vector<int32_t> values;
    };
    // An empty text gives one value, 0. Empty pieces become 0, and a trailing ';' adds a final 0.
    // A leading '?' is stripped. '>', spaces and colons are skipped inside a piece, so
    // "38:2:1:2:3" runs together as 38213 and is capped at 32767. Leading zeros do not matter. 256
    // semicolons give 257 zeros.
    const std::vector<Case> cases = {
        {"", {0}},
        {"5", {5}},
        {"1;;3", {1, 0, 3}},
        {"5;", {5, 0}},
        {";", {0, 0}},
        {"?25", {25}},
        {"38:2:1:2:3", {32767}},
        {"32767;32768;0032767", {32767, 32767, 32767}},
        {">1;2", {1, 2}},
        {"1 ", {1}},
        {std::string(256, ';'), std::vector<int32_t>(257, 0)},
    };
    for (const Case& c : cases) {
        Screen screen(10, 2);
        // No final byte is sent, so the parser stays in Csi with the parameter bytes still stored
        // for parse_csi_params to read.
        screen.feed("\x1b[" + c.text);
        ASSERT_EQ(screen.state(), ParserState::Csi) << c.text;
        const CsiParams params = screen.parse_csi_params();
        EXPECT_EQ(std::vector<int32_t>(params.view().begin(), params.view().end()), c.values)
            << c.text;
    }
}

TEST(VtParserTest, ParameterBytesStopAt256ButTheFinalStillActs) {
    Screen screen(10, 5);
    // Only the first 256 of the 300 digits are kept.
    screen.feed("\x1b[" + std::string(300, '1'));
    EXPECT_EQ(screen.csi_params().size(), 256u);
    // The final byte still dispatches even though the parameter bytes were cut off, and the stored
    // bytes are cleared after it acts.
    screen.feed("H");
    EXPECT_EQ(screen.state(), ParserState::Ground);
    EXPECT_EQ(screen.csi_params().size(), 0u);
    EXPECT_EQ(screen.cursor_row(), 4);  // 111... capped at 32767, clamped to the grid
}

TEST(VtParserTest, SelectGraphicRendition) {
    struct Case {
        std::string params;
        CellColors pen;
    };
    // Worked cases: "91;107" gives bright palette entries 9 and 15. In "38;5;300" the index is
    // capped at 255. In "48;2;1;2;999" the blue component is capped, giving 0x0102FF. "38;2;1;2"
    // has only three values after 38, too few for true colour, so only 38 is consumed. "1;4;7;32"
    // ignores the attributes and sets fg to 2.
    const std::vector<Case> cases = {
        {"", default_colors},
        {"0", default_colors},
        {"31", {1, -1}},
        {"37;40", {7, 0}},
        {"41;39", {-1, 1}},
        {"31;44;49", {1, -1}},
        {"91;107", {9, 15}},
        {"30;47", {0, 7}},
        {"90;100", {8, 8}},
        {"97", {15, -1}},
        {"31;39", default_colors},
        {"29", default_colors},
        {"48;2;1;2;3;38;5;4;49", {4, -1}},
        {"50", default_colors},
        {"89", default_colors},
        {"98", default_colors},
        {"99", default_colors},
        {"108", default_colors},
        {"38;5;42", {42, -1}},                                // 42 is not read again as SGR
        {"38;2;10;20;44", {true_color_flag | 0x0A142C, -1}},  // nor is 44
        {"1;4;7;32", {2, -1}},
        {"38;5;196", {196, -1}},
        {"38;5;300", {255, -1}},
        {"38;5;1", {1, -1}},
        {"48;5;17", {-1, 17}},
        {"38;2;255;128;0", {true_color_flag | 0xFF8000, -1}},
        {"48;2;1;2;999", {-1, true_color_flag | 0x0102FF}},
        {"38;2;1;2", default_colors},  // only 38 consumed; 2, 1 and 2 then mean nothing
        {"38;5", default_colors},
        {"38;2;1;2;3;41", {true_color_flag | 0x010203, 1}},
        {"38;32", {2, -1}},              // the value after a lone 38 is read as SGR
        {"38:2:1:2:3", default_colors},  // one value, capped
    };
    for (const Case& c : cases) {
        Screen screen(10, 2);
        // 33;45 followed by 0 proves that a reset clears both colours before each case's own
        // parameters. The printed x shows that the pen is stored in cells written afterwards.
        screen.feed("\x1b[33;45m\x1b[0m\x1b[" + c.params + "mx");
        EXPECT_EQ(screen.pen(), c.pen) << c.params;
        EXPECT_EQ(screen.colors_at(0, 0), c.pen) << c.params;
    }
}

// With the cursor on the last column of row 1 and a wrap pending: which controls clear it.
TEST(VtParserTest, PendingWrapAfterEachControl) {
    struct Case {
        std::string input;
        bool pending;
    };
    const std::vector<Case> cases = {
        // C0 controls.
        {"\b", false},
        {"\r", false},
        {"\n", false},
        {"\t", false},
        {"\x07", true},
        {"\x0B", true},
        // ESC sequences.
        {"\x1b"
         "7",
         true},
        {"\x1b"
         "8",
         false},
        {"\x1b"
         "D",
         false},
        {"\x1b"
         "E",
         false},
        {"\x1b"
         "M",
         true},
        {"\x1b"
         "c",
         false},
        {"\x1b(", true},  // an unknown ESC sequence
        {"\x1b]0;title\x07", true},
        // CSI sequences that move the cursor or scroll.
        {"\x1b[A", false},
        {"\x1b[B", false},
        {"\x1b[e", false},
        {"\x1b[C", false},
        {"\x1b[a", false},
        {"\x1b[D", false},
        {"\x1b[E", false},
        {"\x1b[F", false},
        {"\x1b[G", false},
        {"\x1b[`", false},
        {"\x1b[H", false},
        {"\x1b[f", false},
        {"\x1b[d", false},
        {"\x1b[r", false},
        {"\x1b[u", false},
        {"\x1b[S", false},
        {"\x1b[T", false},
        {"\x1b[2J", false},
        // CSI sequences that edit in place or set state.
        {"\x1b[J", true},
        {"\x1b[1J", true},
        {"\x1b[K", true},
        {"\x1b[1K", true},
        {"\x1b[2K", true},
        {"\x1b[X", true},
        {"\x1b[@", true},
        {"\x1b[P", true},
        {"\x1b[L", true},
        {"\x1b[M", true},
        {"\x1b[s", true},
        {"\x1b[31m", true},
        {"\x1b[?25l", true},
    };
    for (const Case& c : cases) {
        Screen screen(10, 5);
        // After the CR LF, ten letters on the 10-column grid leave the cursor on column 9 of row 1
        // with a wrap pending. Row 1 also lets ESC M move up without scrolling.
        screen.feed("\r\nabcdefghij");
        // ASSERT stops the loop if the setup itself fails, since every expectation depends on the
        // wrap being pending.
        ASSERT_TRUE(screen.wrap_pending());
        screen.feed(c.input);
        EXPECT_EQ(screen.wrap_pending(), c.pending) << testing::PrintToString(c.input);
    }
}

TEST(VtParserTest, SgrKeepsCursorAndPendingWrap) {
    Screen screen(4, 2);
    // Four letters fill the 4-column row, so the cursor sits on column 3 with a wrap pending, and
    // the SGR sequence disturbs neither.
    screen.feed("abcd\x1b[31m");
    EXPECT_TRUE(screen.wrap_pending());
    EXPECT_EQ(screen.cursor_col(), 3);
}

TEST(VtParserTest, EraseInLineColours) {
    Screen screen(6, 2);
    // The row is written on background 2, and the pen is reset before EL 0 at column 2. The test
    // expects the erased cell at column 4 to keep background 2.
    screen.feed("\x1b[42mabcdef\x1b[m\x1b[3G\x1b[K");
    EXPECT_EQ(screen.colors_at(0, 4), (CellColors{-1, 2}));
    // EL 2, in contrast, must return every cell of the row, column 0 included, to the default
    // colours.
    screen.feed("\x1b[2K");
    EXPECT_EQ(screen.colors_at(0, 4), default_colors);
    EXPECT_EQ(screen.colors_at(0, 0), default_colors);
}

TEST(VtParserTest, InsertAndDeleteCharactersShiftColoursAndBlankWithDefaults) {
    Screen screen(6, 2);
    // Red text fills all 6 columns. ICH 2 at column 1 blanks columns 1 and 2 with default colours,
    // pushes b, c and d right with their red, and drops e and f off the end: "a  bcd".
    screen.feed("\x1b[31mabcdef\x1b[2G\x1b[2@");
    EXPECT_EQ(screen.colors_at(0, 1), default_colors);
    EXPECT_EQ(screen.colors_at(0, 3), (CellColors{1, -1}));
    // DCH 1 at column 1 shifts the row left by one to "a bcd" and blanks column 5 with default
    // colours.
    screen.feed("\x1b[1P");
    EXPECT_EQ(screen.colors_at(0, 5), default_colors);
    EXPECT_EQ(test::row_text(screen, 0), "a bcd");
}

TEST(VtParserTest, MarginsResetWhenTheBottomIsNotBelowTheTop) {
    struct Case {
        std::string params;
        int32_t top, bottom;
    };
    // Worked: "2;99" caps the bottom at row 10, giving margins 1 to 9. "5" has a default bottom of
    // 1, which is not below 5, so the margins reset. "0;5" treats 0 as 1, giving rows 0 to 4.
    // "99;99" caps both at 10, which is equal, so the margins reset.
    const std::vector<Case> cases = {
        {"3;7", 2, 6}, {"5", 0, 9},    {"", 0, 9},    {"7;3", 0, 9},
        {"4;4", 0, 9}, {"2;99", 1, 9}, {"0;5", 0, 4}, {"99;99", 0, 9},
    };
    for (const Case& c : cases) {
        Screen screen(10, 10);
        // Margins 2;3 and the cursor at 5;5 come first, so every case shows both the new margins
        // and the cursor homing to the top margin at column 0.
        screen.feed("\x1b[2;3r\x1b[5;5H\x1b[" + c.params + "r");
        EXPECT_EQ(screen.top_margin(), c.top) << c.params;
        EXPECT_EQ(screen.bottom_margin(), c.bottom) << c.params;
        EXPECT_EQ(screen.cursor_row(), c.top) << c.params;
        EXPECT_EQ(screen.cursor_col(), 0) << c.params;
    }
}

// A long mixed stream with every kind of sequence, cut into chunks of every size.
TEST(VtParserTest, ChunkSizesDoNotMatter) {
    std::string stream;
    for (int i = 0; i < 40; ++i) {
        // Rows 1 to 7 and columns 1 to 11 always fit the 20 by 8 grid.
        stream += "\x1b[" + std::to_string(i % 7 + 1) + ";" + std::to_string(i % 11 + 1) + "H";
        stream += "\x1b[3" + std::to_string(i % 8) + ";4" + std::to_string((i + 3) % 8) + "m";
        stream += "line \xE2\x82\xAC\xF0\x9F\x98\x80 " + std::to_string(i);
        stream += "\x1b]2;title " + std::to_string(i) + "\x07";
        // Every fifth pass sets a scroll region, and the others reset it, so LF, IND and RI run
        // both inside and outside a region.
        stream += i % 5 == 0 ? "\x1b[2;6r" : "\x1b[r";
        stream +=
            "\r\n\t|\x1b[2@\x1b[1P\x1b[K\x1b"
            "D\x1b"
            "M";
        // Each pass ends with a broken sequence (E2 41), an overlong 'A' (C1 81) and a dropped F8,
        // so invalid UTF-8 also crosses chunk boundaries.
        stream += bytes({0xE2, 0x41, 0xC1, 0x81, 0xF8});
    }
    const test::FedScreen whole(20, 8, stream);
    // Chunk sizes from 1 to 64 cut the stream at every offset within each multi-byte character and
    // escape sequence.
    for (std::size_t size = 1; size <= 64; ++size) {
        Screen chunked(20, 8);
        for (std::size_t at = 0; at < stream.size(); at += size) {
            chunked.feed(std::string_view(stream).substr(at, size));
        }
        test::expect_same_screen(whole.screen, chunked, "chunks of " + std::to_string(size));
        if (HasFailure()) return;
    }
}

}  // namespace
}  // namespace kavrist
