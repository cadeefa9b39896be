#pragma once
// The runner's in-memory terminal: a fixed grid of UTF-16 cells, one per unit (no scrollback,
// no wide or combining cells), with the state of the VT parser that feeds it and the one mutex
// the reader thread and the snapshot writer share.

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "vt_parser.h"

namespace kavrist {

// Colour values of fg and bg: -1 default, 0-7 basic, 8-15 bright, 0-255 palette index,
// true_color_flag | 0xRRGGBB for 24-bit colour.
struct CellColors {
    int32_t fg = -1;
    int32_t bg = -1;

    friend bool operator==(const CellColors&, const CellColors&) = default;
};

inline constexpr CellColors default_colors{-1, -1};
inline constexpr int32_t true_color_flag = 1 << 24;
inline constexpr char16_t blank_unit = u' ';

// Parameter values of one CSI sequence: each 0 to 32767, at least one. 256 parameter bytes hold
// at most 257 values (all semicolons).
struct CsiParams {
    std::array<int32_t, vt::max_csi_param_bytes + 1> values{};
    std::size_t count = 0;

    std::span<const int32_t> view() const { return {values.data(), count}; }
};

class Screen {
  public:
    // Builds a blank grid; columns and rows below 1 are raised to 1.
    Screen(int32_t cols, int32_t rows);
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    // Runs every byte through the VT state machine under the lock. State carries across calls,
    // so a sequence split between two chunks is still understood.
    void feed(std::span<const uint8_t> bytes);
    void feed(std::string_view bytes);

    // The parameter values of the CSI sequence being collected (the list [0] when empty).
    CsiParams parse_csi_params() const;

    // Grid operations. None of them locks: the caller holds lock(). Out-of-range rows and
    // columns are clamped or ignored, counts are limited to the region.
    void put_char(char16_t unit);
    void clamp_cursor();
    void clear_line(int32_t row);
    void erase_chars(int32_t row, int32_t first, int32_t last);
    void erase_display(int32_t mode);
    void insert_lines(int32_t count);
    void delete_lines(int32_t count);
    void scroll_up(int32_t count);
    void scroll_down(int32_t count);
    void reset();

    // Read-only view of the state.
    int32_t rows() const { return rows_; }
    int32_t cols() const { return cols_; }
    std::span<const char16_t> row_chars(int32_t row) const {
        return {chars_.data() + storage_offset(row), std::size_t(cols_)};
    }
    std::span<const CellColors> row_colors(int32_t row) const {
        return {colors_.data() + storage_offset(row), std::size_t(cols_)};
    }
    char16_t char_at(int32_t row, int32_t col) const { return row_chars(row)[std::size_t(col)]; }
    CellColors colors_at(int32_t row, int32_t col) const {
        return row_colors(row)[std::size_t(col)];
    }
    CellColors pen() const { return pen_; }
    int32_t cursor_row() const { return cursor_row_; }
    int32_t cursor_col() const { return cursor_col_; }
    int32_t saved_row() const { return saved_row_; }
    int32_t saved_col() const { return saved_col_; }
    int32_t top_margin() const { return top_margin_; }
    int32_t bottom_margin() const { return bottom_margin_; }
    bool wrap_pending() const { return wrap_pending_; }
    ParserState state() const { return state_; }
    std::string_view csi_params() const { return {csi_params_.data(), csi_params_length_}; }
    uint32_t utf8_code_point() const { return utf8_code_point_; }
    int32_t utf8_pending() const { return utf8_pending_; }

    // The mutex that serialises feeding and snapshots.
    std::mutex& lock() { return lock_; }

  private:
    void step(uint8_t b);
    void on_ground(uint8_t b);
    void on_utf8(uint8_t b);
    void on_escape(uint8_t b);
    void on_csi(uint8_t b);
    void on_osc(uint8_t b);
    void on_osc_escape(uint8_t b);

    void dispatch_csi(uint8_t final_byte);
    void select_graphic_rendition(std::span<const int32_t> values);
    void insert_chars(int32_t count);
    void delete_chars(int32_t count);
    void set_margins(int32_t top, int32_t bottom);
    void line_feed();
    void reset_utf8();
    void clear_csi_params() { csi_params_length_ = 0; }
    void blank_row(int32_t row);
    void copy_row(int32_t from, int32_t to);

    std::size_t storage_offset(int32_t row) const {
        return std::size_t(row_order_[std::size_t(row)]) * std::size_t(cols_);
    }
    std::span<char16_t> chars_of(int32_t row) {
        return {chars_.data() + storage_offset(row), std::size_t(cols_)};
    }
    std::span<CellColors> colors_of(int32_t row) {
        return {colors_.data() + storage_offset(row), std::size_t(cols_)};
    }

    int32_t rows_;
    int32_t cols_;
    // The cells, stored row after row. row_order_ maps each screen row to its storage row, so
    // scrolling rotates that list of rows and moves no cell.
    std::vector<char16_t> chars_;
    std::vector<CellColors> colors_;
    std::vector<int32_t> row_order_;
    CellColors pen_ = default_colors;
    int32_t cursor_row_ = 0;
    int32_t cursor_col_ = 0;
    int32_t saved_row_ = 0;
    int32_t saved_col_ = 0;
    int32_t top_margin_ = 0;
    int32_t bottom_margin_;
    bool wrap_pending_ = false;
    ParserState state_ = ParserState::Ground;
    std::array<char, vt::max_csi_param_bytes> csi_params_{};
    std::size_t csi_params_length_ = 0;
    uint32_t utf8_code_point_ = 0;
    int32_t utf8_pending_ = 0;
    std::mutex lock_;
};

}  // namespace kavrist
