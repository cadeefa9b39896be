/*
 * Tests Screen, the grid that feed fills by parsing terminal escape bytes, through its direct
 * editing calls: wrapping, scrolling inside margins, inserting and deleting lines, erasing and
 * reset. Each test builds a small screen, prepares it with escape bytes through feed or with text
 * through put_char, calls one operation, then reads back trimmed row text, colours and cursor
 * through the support helpers. Cursor-addressing sequences count rows from the top margin, so each
 * expected row is worked out from the margins set before it.
 */
#include "screen.h"

#include <gtest/gtest.h>

#include "screen_test_support.h"

namespace kavrist {
namespace {

using test::row_text;
using test::screen_text;

// A screen whose rows 0..n-1 hold the letters A, B, C ... at column 0.
void fill_letters(Screen& screen, int32_t n) {
    std::string bytes;
    for (int32_t r = 0; r < n; ++r) {
        // ESC [ n H with only a row moves to column 0 of row n, counted 1-based from the top
        // margin, so r = 0 writes 'A' to the top margin's row; callers reset margins before
        // filling again.
        bytes += "\x1b[" + std::to_string(r + 1) + "H";
        bytes += char('A' + r);
    }
    screen.feed(bytes);
}

void put_text(Screen& screen, std::u16string_view text) {
    // Each UTF-16 unit goes straight to put_char, skipping feed's byte parsing, so wrapping is
    // tested apart from escape handling.
    for (char16_t u : text) screen.put_char(u);
}

TEST(ScreenTest, ConstructorRaisesSizesToOneAndStartsBlank) {
    // Screen takes columns first, then rows; both 0 and -3 are raised to 1, giving a one-cell
    // screen whose bottom margin is row 0.
    Screen tiny(0, -3);
    EXPECT_EQ(tiny.rows(), 1);
    EXPECT_EQ(tiny.cols(), 1);
    EXPECT_EQ(tiny.bottom_margin(), 0);

    Screen screen(120, 100);
    EXPECT_EQ(screen.rows(), 100);
    EXPECT_EQ(screen.cols(), 120);
    EXPECT_EQ(screen.top_margin(), 0);
    EXPECT_EQ(screen.bottom_margin(), 99);
    EXPECT_EQ(screen.char_at(99, 119), u' ');
    EXPECT_EQ(screen.colors_at(50, 60), default_colors);
    EXPECT_EQ(screen.pen(), default_colors);
    EXPECT_EQ(screen.state(), ParserState::Ground);
}

TEST(ScreenTest, DeferredWrapKeepsLastColumnUntilTheNextCharacter) {
    Screen screen(120, 3);
    // Column 119 is the last of 120, so the 120th character leaves the cursor on that column with
    // the wrap pending instead of moving to row 1.
    put_text(screen, std::u16string(120, u'x'));
    EXPECT_EQ(screen.cursor_row(), 0);
    EXPECT_EQ(screen.cursor_col(), 119);
    EXPECT_TRUE(screen.wrap_pending());
    EXPECT_EQ(screen.char_at(0, 119), u'x');

    screen.put_char(u'y');
    EXPECT_EQ(screen.cursor_row(), 1);
    // The pending wrap moves the cursor to (1, 0) before 'y' is written, and writing 'y' then
    // moves it to column 1.
    EXPECT_EQ(screen.cursor_col(), 1);
    EXPECT_FALSE(screen.wrap_pending());
    EXPECT_EQ(screen.char_at(1, 0), u'y');
}

TEST(ScreenTest, WrapOnTheBottomMarginScrollsTheRegion) {
    Screen screen(4, 2);
    // "abcd" fills row 0 and "efgh" row 1; 'i' wraps on the bottom margin, so the region scrolls
    // up and "ij" lands on row 1 with the cursor at column 2.
    put_text(screen, u"abcdefghij");  // 4 + 4 + 2: the third row scrolls the first away
    EXPECT_EQ(screen_text(screen), (std::vector<std::string>{"efgh", "ij"}));
    EXPECT_EQ(screen.cursor_row(), 1);
    EXPECT_EQ(screen.cursor_col(), 2);
}

TEST(ScreenTest, PutCharUsesThePen) {
    Screen screen(10, 2);
    screen.feed("\x1b[31;42mz");
    // SGR 31 and 42 give a foreground of 1 and a background of 2; only the written cell takes the
    // pen.
    EXPECT_EQ(screen.colors_at(0, 0), (CellColors{1, 2}));
    EXPECT_EQ(screen.colors_at(0, 1), default_colors);
}

TEST(ScreenTest, ScrollUpByZeroOrLessChangesNothing) {
    for (const int32_t count : {0, -1, -100}) {
        Screen screen(4, 3);
        // Four characters on four columns leave the wrap pending, which a non-positive count must
        // not clear.
        put_text(screen, u"abcd");  // wrap pending on row 0
        screen.scroll_up(count);
        EXPECT_TRUE(screen.wrap_pending()) << count;
        EXPECT_EQ(screen_text(screen), std::vector<std::string>{"abcd"}) << count;
        screen.scroll_down(count);
        EXPECT_TRUE(screen.wrap_pending()) << count;
        EXPECT_EQ(screen_text(screen), std::vector<std::string>{"abcd"}) << count;
    }
}

TEST(ScreenTest, ScrollUpMovesRowsAndBlanksWhatEntersWithDefaultColours) {
    Screen screen(10, 5);
    fill_letters(screen, 5);
    // Margins are the whole screen, so ESC[5;3H is row 4, column 2, and 'q' gets background 4.
    screen.feed("\x1b[44m\x1b[5;3Hq");  // a coloured cell on the bottom row
    screen.scroll_up(2);
    // Rows C, D and E move up two, carrying q's colours from (4, 2) to (2, 2); rows 3 and 4 enter
    // blank, and screen_text drops them.
    EXPECT_EQ(screen_text(screen), (std::vector<std::string>{"C", "D", "E q"}));
    EXPECT_EQ(screen.colors_at(2, 2), (CellColors{-1, 4}));
    EXPECT_EQ(screen.colors_at(4, 2), default_colors);
    EXPECT_EQ(screen.cursor_row(), 4);  // already inside the region
    EXPECT_FALSE(screen.wrap_pending());
}

TEST(ScreenTest, ScrollByMoreThanTheRegionBlanksTheRegion) {
    Screen screen(10, 8);
    fill_letters(screen, 8);
    // Rows 3..6 counted from 1 make the region rows 2..5, holding C to F; a count of 50 is more
    // than its four rows, so all four are blanked and A, B, G and H stay.
    screen.feed("\x1b[3;6r");  // region rows 2..5
    screen.scroll_up(50);
    EXPECT_EQ(screen_text(screen), (std::vector<std::string>{"A", "B", "", "", "", "", "G", "H"}));
    screen.feed("\x1b[r");  // full-screen margins, so that the rows count from row 0 again
    fill_letters(screen, 8);
    screen.feed("\x1b[3;6r");
    // A count of 4 equals the region's height, so scrolling down blanks the region just as the
    // larger count did.
    screen.scroll_down(4);
    EXPECT_EQ(screen_text(screen), (std::vector<std::string>{"A", "B", "", "", "", "", "G", "H"}));
}

TEST(ScreenTest, ScrollUpInsideMarginsPullsACursorBelowThemOntoTheBottomMargin) {
    Screen screen(10, 10);
    fill_letters(screen, 10);
    screen.feed("\x1b[3;7r");  // margins 2..6, cursor (2, 0)
    // Row 8 from top margin 2 is 2 + 7 = 9, below the bottom margin at 6; the cursor is clamped to
    // the screen, not to the region.
    screen.feed("\x1b[8;4H");  // rows count from the top margin: row 9
    ASSERT_EQ(screen.cursor_row(), 9);
    screen.scroll_up(1);
    // Only rows 2..6 move: C leaves, D to G rise one, row 6 enters blank, and H to J below the
    // region stay put.
    EXPECT_EQ(screen_text(screen),
              (std::vector<std::string>{"A", "B", "D", "E", "F", "G", "", "H", "I", "J"}));
    // A cursor below the region ends on the bottom margin, row 6, and keeps its column 3.
    EXPECT_EQ(screen.cursor_row(), 6);
    EXPECT_EQ(screen.cursor_col(), 3);
}

TEST(ScreenTest, ScrollUpPullsACursorAboveTheRegionOntoTheTopMargin) {
    Screen screen(10, 10);
    fill_letters(screen, 10);
    // ESC[4G moves to column 3 of the row the erase homed to; that row is 0, above the region.
    screen.feed("\x1b[3;7r\x1b[2J\x1b[4G");  // margins 2..6; the full erase homes to (0, 0)
    ASSERT_EQ(screen.cursor_row(), 0);
    screen.scroll_up(1);
    EXPECT_EQ(screen.cursor_row(), 2);
    EXPECT_EQ(screen.cursor_col(), 3);
}

// A cursor that is already inside the region stays where it is when the region scrolls down.
TEST(ScreenTest, ScrollDownInsideMarginsLeavesTheCursor) {
    Screen screen(10, 6);
    fill_letters(screen, 6);
    screen.feed("\x1b[2;4r\x1b[2;2H");  // margins 1..3, cursor (2, 1)
    screen.scroll_down(1);
    // Region rows 1..3 held B, C and D; scrolling down one blanks row 1, pushes B and C to rows 2
    // and 3, and drops D.
    EXPECT_EQ(screen_text(screen), (std::vector<std::string>{"A", "", "B", "C", "E", "F"}));
    EXPECT_EQ(screen.cursor_row(), 2);
    EXPECT_EQ(screen.cursor_col(), 1);
}

TEST(ScreenTest, InsertAndDeleteLinesShiftUpToTheBottomMargin) {
    Screen screen(10, 6);
    fill_letters(screen, 6);
    // Margins 1..5 make the region rows 0..4, and ESC[2;3H puts the cursor at row 1, column 2.
    screen.feed("\x1b[1;5r\x1b[2;3H");  // margins 0..4, cursor (1, 2)
    screen.insert_lines(2);
    // Rows 1..4 shift down two from the cursor: B and C land on rows 3 and 4, D and E pass the
    // bottom margin and are lost, and F outside the region stays.
    EXPECT_EQ(screen_text(screen), (std::vector<std::string>{"A", "", "", "B", "C", "F"}));
    EXPECT_EQ(screen.cursor_row(), 1);
    EXPECT_EQ(screen.cursor_col(), 2);
    screen.delete_lines(3);
    // Deleting three at row 1 pulls C up from row 4 and blanks the three rows that enter at the
    // bottom margin.
    EXPECT_EQ(screen_text(screen), (std::vector<std::string>{"A", "C", "", "", "", "F"}));

    // Count 0 means one line; a count past the margin clears to it.
    screen.insert_lines(0);
    EXPECT_EQ(screen_text(screen), (std::vector<std::string>{"A", "", "C", "", "", "F"}));
    screen.delete_lines(99);
    EXPECT_EQ(screen_text(screen), (std::vector<std::string>{"A", "", "", "", "", "F"}));
}

TEST(ScreenTest, InsertAndDeleteLinesCopyColours) {
    Screen screen(10, 4);
    // Only row 1 gets foreground 5; the pen is reset and the cursor goes back to row 0 before the
    // inserts.
    screen.feed("\x1b[2H\x1b[35mv\x1b[m\x1b[1H");
    screen.insert_lines(1);
    // Inserting at row 0 moves the coloured 'v' from row 1 down to row 2 with its colours, and old
    // row 0 arrives on row 1 with default colours.
    EXPECT_EQ(screen.colors_at(2, 0), (CellColors{5, -1}));
    EXPECT_EQ(screen.colors_at(1, 0), default_colors);
    screen.delete_lines(2);
    // Deleting two at row 0 brings row 2, with 'v', up to row 0, and the rows that enter at the
    // bottom have default colours.
    EXPECT_EQ(screen.colors_at(0, 0), (CellColors{5, -1}));
    EXPECT_EQ(screen.colors_at(2, 0), default_colors);
}

TEST(ScreenTest, InsertLinesBelowTheBottomMarginDoesNothing) {
    Screen screen(10, 8);
    fill_letters(screen, 8);
    // Row 8 from top margin 1 would be row 8, so it is clamped to the last row, 7, which lies
    // below the bottom margin at 3; both edits then leave every row as it was.
    screen.feed("\x1b[2;4r\x1b[8;1H");  // margins 1..3, cursor clamped to row 7
    ASSERT_EQ(screen.cursor_row(), 7);
    screen.insert_lines(1);
    screen.delete_lines(1);
    EXPECT_EQ(screen_text(screen),
              (std::vector<std::string>{"A", "B", "C", "D", "E", "F", "G", "H"}));
}

// Margins 1..4 of six rows; the count is clamped to the rows from the cursor to the bottom
// margin, and 0 counts as 1.
TEST(ScreenTest, InsertAndDeleteLinesCountsAtTheEdgesOfTheRegion) {
    struct Case {
        const char* name;
        int32_t cursor_row;
        bool insert;
        int32_t count;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"insert on the bottom margin", 4, true, 1, {"A", "B", "C", "D", "", "F"}},
        {"insert many on the bottom margin", 4, true, 9, {"A", "B", "C", "D", "", "F"}},
        {"delete on the bottom margin", 4, false, 1, {"A", "B", "C", "D", "", "F"}},
        {"delete many on the bottom margin", 4, false, 9, {"A", "B", "C", "D", "", "F"}},
        {"insert 0 is one", 2, true, 0, {"A", "B", "", "C", "D", "F"}},
        {"delete 0 is one", 2, false, 0, {"A", "B", "D", "E", "", "F"}},
        {"delete -3 is one", 2, false, -3, {"A", "B", "D", "E", "", "F"}},
    };
    for (const Case& c : cases) {
        Screen screen(10, 6);
        fill_letters(screen, 6);
        // The top margin is row 1 and ESC[n d counts from 1, so the cursor lands on row 1 + n - 1
        // = n, which is why the row asked for equals c.cursor_row.
        screen.feed("\x1b[2;5r\x1b[" + std::to_string(c.cursor_row) + "d");  // from the top margin
        ASSERT_EQ(screen.cursor_row(), c.cursor_row) << c.name;
        if (c.insert) {
            screen.insert_lines(c.count);
        } else {
            screen.delete_lines(c.count);
        }
        EXPECT_EQ(screen_text(screen), c.rows) << c.name;
    }
}

TEST(ScreenTest, InsertLinesAboveTheTopMarginShiftsFromTheCursorRow) {
    Screen screen(10, 6);
    fill_letters(screen, 6);
    // The literal is split after each \x1b because a hex escape would otherwise absorb the
    // following digit 7 or 8. ESC 7 saves (0, 0), setting the margins moves the cursor, and ESC 8
    // restores it.
    screen.feed(
        "\x1b[1H\x1b"
        "7\x1b[3;5r\x1b"
        "8");  // margins 2..4, cursor back on row 0
    ASSERT_EQ(screen.cursor_row(), 0);
    screen.insert_lines(1);
    // Above the top margin the shift runs from row 0 to the bottom margin at 4: everything moves
    // down one, E is lost, and F below the region stays.
    EXPECT_EQ(screen_text(screen), (std::vector<std::string>{"", "A", "B", "C", "D", "F"}));
    screen.delete_lines(2);
    // Deleting two at row 0 drops the blank row and A, raises B to D, and blanks rows 3 and 4.
    EXPECT_EQ(screen_text(screen), (std::vector<std::string>{"B", "C", "D", "", "", "F"}));
}

TEST(ScreenTest, EraseCharsClampsAndKeepsColours) {
    Screen screen(6, 2);
    screen.feed("\x1b[32mabcdef");
    // The end column 2 is included, so after the start is clamped from -5 to 0 the erase clears
    // columns 0, 1 and 2.
    screen.erase_chars(0, -5, 2);
    EXPECT_EQ(row_text(screen, 0), "   def");
    EXPECT_EQ(screen.colors_at(0, 0), (CellColors{2, -1}));
    // An end past the last column is clamped to column 5, clearing "ef" and leaving 'd' at column
    // 3.
    screen.erase_chars(0, 4, 99);
    EXPECT_EQ(row_text(screen, 0), "   d");
    // A start of 3 after an end of 2 gives an empty range, so nothing changes.
    screen.erase_chars(0, 3, 2);  // empty range
    screen.erase_chars(7, 0, 5);  // no such row
    screen.erase_chars(2, 0, 5);  // the first row past the grid
    EXPECT_EQ(row_text(screen, 0), "   d");
    screen.erase_chars(0, 3, 3);  // a range of one cell
    EXPECT_EQ(row_text(screen, 0), "");
}

TEST(ScreenTest, ClearLineResetsColoursAndIgnoresRowsOutside) {
    Screen screen(6, 2);
    screen.feed("\x1b[41mabc");
    // Rows -1 and 2 lie outside a two-row screen and are ignored.
    screen.clear_line(-1);
    screen.clear_line(2);
    EXPECT_EQ(row_text(screen, 0), "abc");
    screen.clear_line(0);
    EXPECT_EQ(row_text(screen, 0), "");
    EXPECT_EQ(screen.colors_at(0, 1), default_colors);
}

TEST(ScreenTest, EraseDisplayModes) {
    struct Case {
        int32_t mode;
        std::vector<std::string> rows;
        int32_t cursor_row, cursor_col;
    };
    const Case cases[] = {
        {0, {"abcdef", "gh"}, 1, 2},
        {1, {"", "   jkl", "mnopqr"}, 1, 2},
        {2, {}, 0, 0},
        {3, {}, 0, 0},
        {4, {"abcdef", "ghijkl", "mnopqr"}, 1, 2},
    };
    for (const Case& c : cases) {
        Screen screen(6, 3);
        // Eighteen letters fill all three rows of six; the region is rows 1..2, so ESC[1;3H is row
        // 1, column 2.
        screen.feed("\x1b[33mabcdefghijklmnopqr\x1b[2;3r\x1b[1;3H");  // cursor (1, 2)
        screen.erase_display(c.mode);
        EXPECT_EQ(screen_text(screen), c.rows) << "mode " << c.mode;
        EXPECT_EQ(screen.cursor_row(), c.cursor_row) << "mode " << c.mode;
        EXPECT_EQ(screen.cursor_col(), c.cursor_col) << "mode " << c.mode;
    }
    // Modes 0 and 1 keep the colours of the cursor row and reset the cleared rows.
    Screen screen(6, 3);
    screen.feed("\x1b[33mabcdefghijklmnopqr\x1b[2;3H");
    screen.erase_display(0);
    // On the cursor row the cleared cells keep the pen's colours, as erase_chars does, while whole
    // rows that are cleared go back to the defaults.
    EXPECT_EQ(screen.colors_at(1, 4), (CellColors{3, -1}));
    EXPECT_EQ(screen.colors_at(2, 4), default_colors);
}

TEST(ScreenTest, EraseDisplayTwoHomesAndClearsThePendingWrap) {
    Screen screen(4, 3);
    screen.feed("\x1b[2;3r");
    put_text(screen, u"abcd");
    ASSERT_TRUE(screen.wrap_pending());
    screen.erase_display(2);
    EXPECT_EQ(screen.cursor_row(), 0);
    EXPECT_EQ(screen.cursor_col(), 0);
    EXPECT_FALSE(screen.wrap_pending());
    // The margins set before the erase remain after it, even though the cursor homes above them.
    EXPECT_EQ(screen.top_margin(), 1);
}

TEST(ScreenTest, OneRowScreenLineFeedBlanksTheRow) {
    Screen screen(10, 1);
    // With a single row, the line feed scrolls the only row off, leaving it blank; the column
    // stays 5 because no carriage return was fed.
    screen.feed("hello\n");
    EXPECT_EQ(row_text(screen, 0), "");
    EXPECT_EQ(screen.cursor_row(), 0);
    EXPECT_EQ(screen.cursor_col(), 5);
}

TEST(ScreenTest, ResetRestoresTheInitialState) {
    Screen screen(10, 5);
    screen.feed(
        "\x1b[2;4r\x1b[31;44mab\x1b"
        "7\x1b[3;5H\xE2\x82");
    screen.reset();
    Screen fresh(10, 5);
    test::expect_same_screen(fresh, screen, "after reset");
}

// Called from any state, not only after ESC c: the pending wrap, a half-read sequence and its
// parameter bytes are all forgotten.
TEST(ScreenTest, ResetFromEveryParserState) {
    const std::vector<std::string> inputs = {
        "\x1b[31m\x1b[2;4r\x1b[4Habcdefghij",  // pending wrap on the bottom margin
        "\x1b[5;5H\x1b[12;3",                  // inside a CSI sequence
        "\x1b]0;title",                        // inside an OSC string
        "\x1b]0;title\x1b",                    // ESC inside an OSC string
        "ab\x1b",                              // after ESC
    };
    for (const std::string& input : inputs) {
        Screen screen(10, 5);
        screen.feed(input);
        screen.reset();
        const Screen fresh(10, 5);
        test::expect_same_screen(fresh, screen, input);
    }
}

}  // namespace
}  // namespace kavrist
