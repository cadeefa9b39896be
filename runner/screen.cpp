/*
 * Implements the grid operations the VT parser drives: writing a unit at the cursor with a
 * deferred wrap, erasing, inserting and deleting lines, scrolling inside the margins, and a full
 * reset. Every cell access goes through chars_of and colors_of, which map a screen row through
 * row_order_ to its storage row. So scroll_up and scroll_down only rotate row_order_, while
 * insert_lines and delete_lines copy row contents. None of these methods locks; the caller holds
 * the screen's mutex.
 */
#include "screen.h"

#include <algorithm>
#include <numeric>

namespace kavrist {

// rows_ and cols_ are declared before the vectors, so their raised values size the storage;
// Screen(0, 24) gives 24 rows of one column.
Screen::Screen(int32_t cols, int32_t rows)
    : rows_(std::max(rows, 1)),
      cols_(std::max(cols, 1)),
      chars_(std::size_t(rows_) * std::size_t(cols_), blank_unit),
      colors_(std::size_t(rows_) * std::size_t(cols_), default_colors),
      row_order_(std::size_t(rows_)),
      bottom_margin_(rows_ - 1) {
    // Screen row r starts as storage row r.
    std::iota(row_order_.begin(), row_order_.end(), 0);
}

void Screen::put_char(char16_t unit) {
    // The move to the next line deferred by the last write happens now; on the bottom margin the
    // region scrolls instead, and scroll_up also pulls a cursor below the region back onto the
    // bottom margin.
    if (wrap_pending_) {
        cursor_col_ = 0;
        if (cursor_row_ < bottom_margin_) {
            ++cursor_row_;
        } else {
            scroll_up(1);
        }
        wrap_pending_ = false;
    }
    cursor_col_ = std::clamp(cursor_col_, 0, cols_ - 1);
    chars_of(cursor_row_)[std::size_t(cursor_col_)] = unit;
    colors_of(cursor_row_)[std::size_t(cursor_col_)] = pen_;
    // The character in the last column stays visible; the wrap waits for the next one.
    if (cursor_col_ == cols_ - 1) {
        // With 80 columns, the unit written at column 79 leaves the cursor on 79 with the wrap
        // pending.
        wrap_pending_ = true;
    } else {
        ++cursor_col_;
    }
}

void Screen::clamp_cursor() {
    cursor_row_ = std::clamp(cursor_row_, 0, rows_ - 1);
    cursor_col_ = std::clamp(cursor_col_, 0, cols_ - 1);
}

void Screen::blank_row(int32_t row) {
    std::ranges::fill(chars_of(row), blank_unit);
    std::ranges::fill(colors_of(row), default_colors);
}

void Screen::copy_row(int32_t from, int32_t to) {
    std::ranges::copy(chars_of(from), chars_of(to).begin());
    std::ranges::copy(colors_of(from), colors_of(to).begin());
}

void Screen::clear_line(int32_t row) {
    if (row < 0 || row >= rows_) return;
    blank_row(row);
}

void Screen::erase_chars(int32_t row, int32_t first, int32_t last) {
    if (row < 0 || row >= rows_) return;
    last = std::min(last, cols_ - 1);
    first = std::max(first, 0);
    if (last < first) return;
    // Only the units are blanked; the cells keep their colours.
    std::ranges::fill(chars_of(row).subspan(std::size_t(first), std::size_t(last - first + 1)),
                      blank_unit);
}

// Mode 0 erases from the cursor to the end, mode 1 from the start through the cursor, modes 2 and
// 3 the whole grid and home the cursor; any other mode is ignored.
void Screen::erase_display(int32_t mode) {
    switch (mode) {
        case 0:
            erase_chars(cursor_row_, cursor_col_, cols_ - 1);
            for (int32_t r = cursor_row_ + 1; r < rows_; ++r) clear_line(r);
            break;
        case 1:
            for (int32_t r = 0; r < cursor_row_; ++r) clear_line(r);
            erase_chars(cursor_row_, 0, std::min(cursor_col_, cols_ - 1));
            break;
        case 2:
        case 3:
            for (int32_t r = 0; r < rows_; ++r) blank_row(r);
            cursor_row_ = 0;
            cursor_col_ = 0;
            wrap_pending_ = false;
            break;
        default:
            break;
    }
}

// Inserting and deleting lines copies row contents; shifting by n at once gives the same rows
// as n shifts by one.
void Screen::insert_lines(int32_t count) {
    // With the cursor on row 20, bottom margin 23 and count 10, n is 4: nothing is copied and rows
    // 20 to 23 are blanked. A cursor below the bottom margin makes n zero or less.
    const int32_t n = std::min(std::max(count, 1), bottom_margin_ - cursor_row_ + 1);
    if (n <= 0) return;
    // Copying from the bottom up reads each source row before it is overwritten.
    for (int32_t j = bottom_margin_; j >= cursor_row_ + n; --j) copy_row(j - n, j);
    for (int32_t j = cursor_row_; j < cursor_row_ + n; ++j) blank_row(j);
}

void Screen::delete_lines(int32_t count) {
    const int32_t n = std::min(std::max(count, 1), bottom_margin_ - cursor_row_ + 1);
    if (n <= 0) return;
    // Copying from the top down reads each source row before it is overwritten.
    for (int32_t j = cursor_row_; j <= bottom_margin_ - n; ++j) copy_row(j + n, j);
    for (int32_t j = bottom_margin_ - n + 1; j <= bottom_margin_; ++j) blank_row(j);
}

// Scrolling rotates the list of rows inside the region, so no cell is copied.
void Screen::scroll_up(int32_t count) {
    if (count < 1) return;
    const int32_t n = std::min(count, bottom_margin_ - top_margin_ + 1);
    // With margins 0 and 23 and n of 1, the storage row of screen row 0 becomes screen row 23 and
    // is blanked below.
    std::rotate(row_order_.begin() + top_margin_, row_order_.begin() + top_margin_ + n,
                row_order_.begin() + bottom_margin_ + 1);
    for (int32_t r = bottom_margin_ - n + 1; r <= bottom_margin_; ++r) blank_row(r);
    cursor_row_ = std::max(top_margin_, std::min(cursor_row_, bottom_margin_));
    wrap_pending_ = false;
}

void Screen::scroll_down(int32_t count) {
    if (count < 1) return;
    const int32_t n = std::min(count, bottom_margin_ - top_margin_ + 1);
    // The bottom n storage rows of the region move to its top, where they are blanked; the cursor
    // stays where it is.
    std::rotate(row_order_.begin() + top_margin_, row_order_.begin() + bottom_margin_ + 1 - n,
                row_order_.begin() + bottom_margin_ + 1);
    for (int32_t r = top_margin_; r < top_margin_ + n; ++r) blank_row(r);
    wrap_pending_ = false;
}

// row_order_ is left as it is: any permutation of the storage rows is a valid grid.
void Screen::reset() {
    for (int32_t r = 0; r < rows_; ++r) blank_row(r);
    bottom_margin_ = rows_ - 1;
    clear_csi_params();
    cursor_row_ = 0;
    cursor_col_ = 0;
    saved_row_ = 0;
    saved_col_ = 0;
    top_margin_ = 0;
    wrap_pending_ = false;
    reset_utf8();
    pen_ = default_colors;
    state_ = ParserState::Ground;
}

}  // namespace kavrist
