// Screen::feed: the byte state machine that turns UTF-8 text, C0 controls and VT escape and
// control sequences into edits of the Screen. Shaped like the vt100.net parser: one handler per
// state, one switch that forwards to them. Only what a text snapshot needs acts; everything
// else is consumed.

#include <algorithm>

#include "screen.h"
#include "sgr.h"

namespace kavrist {

namespace {

// "Missing or 0 means 1" (ECMA-48 clause 5.4.2 default parameter values).
constexpr int32_t count_or_one(std::span<const int32_t> values, std::size_t index) {
    // Used for counts and positions. Both CSI A and CSI 0A move one row, and an absent second
    // value, as in DECSTBM "5", also reads as 1.
    return index < values.size() && values[index] != 0 ? values[index] : 1;
}

// Used for ED and EL, where 0 is a real selector (erase from the cursor) and must not become 1.
constexpr int32_t first_or_zero(std::span<const int32_t> values) {
    return values.empty() ? 0 : values[0];
}

constexpr uint32_t max_code_point = 0x10FFFF;

// Caps 256-colour indices and RGB components at 255 so each fits in eight bits. For example,
// 38;5;300 gives 255.
constexpr int32_t component(int32_t v) { return std::min(v, 255); }

}  // namespace

// lock_ is held for the whole chunk, so other code taking lock_ sees the screen only between
// chunks. All parser and decoder state lives in members, so splitting the input into chunks does
// not change the result.
void Screen::feed(std::span<const uint8_t> bytes) {
    std::lock_guard guard(lock_);
    for (const uint8_t b : bytes) step(b);
}

void Screen::feed(std::string_view bytes) {
    // Reinterpreting the bytes as uint8_t makes comparisons against 0x7F and above work on byte
    // values rather than on signed chars.
    feed(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

void Screen::step(uint8_t b) {
    switch (state_) {
        case ParserState::Ground:
            on_ground(b);
            break;
        case ParserState::Escape:
            on_escape(b);
            break;
        case ParserState::Csi:
            on_csi(b);
            break;
        case ParserState::Osc:
            on_osc(b);
            break;
        case ParserState::OscEscape:
            on_osc_escape(b);
            break;
    }
}

void Screen::reset_utf8() {
    utf8_code_point_ = 0;
    utf8_pending_ = 0;
}

// Moves down only while above the bottom margin. On the bottom margin, or below it, the region
// scrolls up instead. The column is kept, so LF alone does not return to column 0.
void Screen::line_feed() {
    wrap_pending_ = false;
    if (cursor_row_ < bottom_margin_) {
        ++cursor_row_;
    } else {
        scroll_up(1);
    }
}

void Screen::on_ground(uint8_t b) {
    if (!vt::is_c0_control(b)) {
        on_utf8(b);
        return;
    }
    // BEL does not disturb a character being decoded; every other control ends it.
    if (b == vt::BEL) return;
    // Any control other than BEL abandons a partly decoded character. With E2 82 0B AC, the AC
    // then arrives as a stray continuation byte and is dropped.
    reset_utf8();
    switch (b) {
        case vt::ESC:
            state_ = ParserState::Escape;
            break;
        case vt::BS:
            if (cursor_col_ > 0) --cursor_col_;
            wrap_pending_ = false;
            break;
        case vt::CR:
            cursor_col_ = 0;
            wrap_pending_ = false;
            break;
        case vt::LF:
            line_feed();
            break;
        case vt::HT:
            // Worked: column 1 goes to 8, and column 117 computes 120, which is clamped to 119 on
            // 120 columns. Column 119 computes 128 and stays at 119.
            cursor_col_ = std::min(cols_ - 1, (cursor_col_ / 8) * 8 + 8);
            wrap_pending_ = false;
            break;
        default:
            break;
    }
}

void Screen::on_utf8(uint8_t b) {
    if (utf8_pending_ > 0) {
        if (!vt::is_utf8_continuation(b)) {
            // The broken sequence and the byte that broke it are both dropped.
            reset_utf8();
            return;
        }
        // Each continuation byte adds six bits. A character is only written after its last byte,
        // so a split sequence prints nothing until complete.
        utf8_code_point_ = (utf8_code_point_ << 6) | (b & 0x3Fu);
        if (--utf8_pending_ > 0) return;
        const uint32_t v = utf8_code_point_;
        utf8_code_point_ = 0;
        // Surrogate values D800 to DFFF and values above 0x10FFFF are dropped without taking a
        // cell. Overlong forms are not checked, so C1 81 prints 'A'.
        if (v < 0xD800) {
            put_char(static_cast<char16_t>(v));
        } else if (v >= 0xE000 && v <= max_code_point) {
            if (v <= 0xFFFF) {
                put_char(static_cast<char16_t>(v));
            } else {
                // Astral characters become two units in two cells, so a wrap can fall between the
                // halves.
                put_char(static_cast<char16_t>(0xD800 + (((v - 0x10000) >> 10) & 0x3FF)));
                put_char(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
            }
        }
        return;
    }
    if (b <= 0x7F) {
        put_char(b);
    } else if (vt::is_utf8_lead_of_two(b)) {
        // The masks keep 5, 4 and 3 payload bits. F4 90 80 80 accumulates 0x110000, which is then
        // dropped as out of range.
        utf8_code_point_ = b & 0x1Fu;
        utf8_pending_ = 1;
    } else if (vt::is_utf8_lead_of_three(b)) {
        utf8_code_point_ = b & 0x0Fu;
        utf8_pending_ = 2;
    } else if (vt::is_utf8_lead_of_four(b)) {
        utf8_code_point_ = b & 0x07u;
        utf8_pending_ = 3;
    }
    // A stray continuation byte or 0xF8 to 0xFF is dropped.
}

void Screen::on_escape(uint8_t b) {
    // Setting Ground first makes every one-byte ESC sequence end here. Only the CSI and OSC
    // introducers overwrite this state.
    state_ = ParserState::Ground;
    switch (b) {
        case vt::DECSC_SaveCursor:
            // Only the position is saved. The pen and the pending wrap are not. CSI s and CSI u
            // share these same fields.
            saved_row_ = cursor_row_;
            saved_col_ = cursor_col_;
            break;
        case vt::DECRC_RestoreCursor:
            cursor_row_ = saved_row_;
            cursor_col_ = saved_col_;
            clamp_cursor();
            wrap_pending_ = false;
            break;
        case vt::IND_Index:
            line_feed();
            break;
        case vt::NEL_NextLine:
            line_feed();
            cursor_col_ = 0;
            break;
        // Moves up unless on or above the top margin, where the region scrolls down instead.
        // Unlike IND, it leaves wrap_pending_ as it was.
        case vt::RI_ReverseIndex:
            if (cursor_row_ > top_margin_) {
                --cursor_row_;
            } else {
                scroll_down(1);
            }
            break;
        case vt::CSI_Introducer:
            // Clearing here guarantees that the parameter bytes start empty for every CSI, even
            // after an abandoned one.
            clear_csi_params();
            state_ = ParserState::Csi;
            break;
        case vt::OSC_Introducer:
            state_ = ParserState::Osc;
            break;
        case vt::RIS_ResetToInitialState:
            reset();
            break;
        default:
            // Unknown: only this byte is consumed (ESC ( B leaves a printed B).
            break;
    }
}

void Screen::on_csi(uint8_t b) {
    if (vt::is_csi_final(b)) {
        // The sequence is dispatched before the parameters are cleared, because dispatch_csi reads
        // the stored bytes.
        dispatch_csi(b);
        state_ = ParserState::Ground;
        clear_csi_params();
    } else if (vt::is_csi_parameter_or_intermediate(b)) {
        // Bytes past the limit are dropped; the sequence goes on.
        if (csi_params_length_ < csi_params_.size()) csi_params_[csi_params_length_++] = char(b);
    } else {
        // Any other byte, ESC included, abandons the sequence and is itself dropped.
        state_ = ParserState::Ground;
        clear_csi_params();
    }
}

void Screen::on_osc(uint8_t b) {
    // The OSC string itself is discarded. Only BEL or ESC can end it.
    if (b == vt::BEL) {
        state_ = ParserState::Ground;
    } else if (b == vt::ESC) {
        state_ = ParserState::OscEscape;
    }
}

void Screen::on_osc_escape(uint8_t b) {
    // ESC followed by anything but the terminator returns to Osc, and that byte counts as part of
    // the ignored string.
    state_ = b == vt::ST_StringTerminator ? ParserState::Ground : ParserState::Osc;
}

// Splits the stored bytes on ';' and always returns at least one value. For example, "1;;3" gives
// 1, 0, 3 and "5;" gives 5, 0. Non-digit bytes are skipped, so colon sub-parameters run together
// into one number.
CsiParams Screen::parse_csi_params() const {
    CsiParams params;
    std::string_view text = csi_params();
    if (text.empty()) {
        params.values[params.count++] = 0;
        return params;
    }
    if (text.front() == '?') text.remove_prefix(1);  // DEC private sequences parse alike
    int32_t value = 0;
    bool capped = false;
    for (const char c : text) {
        if (c == ';') {
            params.values[params.count++] = value;
            value = 0;
            capped = false;
        } else if (c >= '0' && c <= '9' && !capped) {
            value = value * 10 + (c - '0');
            // Once capped, later digits of the same piece are ignored until the next ';', so the
            // value stays at the cap and never overflows.
            if (value > vt::max_csi_param_value) {
                value = vt::max_csi_param_value;
                capped = true;
            }
        }
        // Colons, intermediates and other markers are skipped inside the piece.
    }
    params.values[params.count++] = value;
    return params;
}

void Screen::dispatch_csi(uint8_t final_byte) {
    const CsiParams parsed = parse_csi_params();
    const std::span<const int32_t> values = parsed.view();
    const int32_t p1 = count_or_one(values, 0);
    const int32_t p2 = count_or_one(values, 1);

    switch (final_byte) {
        case vt::ICH_InsertCharacter:
            insert_chars(p1);
            break;
        case vt::CUU_CursorUp:
            // Clamped to the top margin rather than row 0. With margins 3;7 and the cursor on row
            // 4, CSI 9A gives max(2, -5), which is row 2.
            cursor_row_ = std::max(top_margin_, cursor_row_ - p1);
            wrap_pending_ = false;
            break;
        case vt::CUD_CursorDown:
        case vt::VPR_LinePositionForward:
            cursor_row_ = std::min(cursor_row_ + p1, bottom_margin_);
            wrap_pending_ = false;
            break;
        case vt::CUF_CursorForward:
        case vt::HPR_CharacterPositionForward:
            cursor_col_ = std::min(cursor_col_ + p1, cols_ - 1);
            wrap_pending_ = false;
            break;
        case vt::CUB_CursorBackward:
            cursor_col_ = std::max(0, cursor_col_ - p1);
            wrap_pending_ = false;
            break;
        case vt::CNL_CursorNextLine:
            cursor_row_ = std::min(cursor_row_ + p1, bottom_margin_);
            cursor_col_ = 0;
            wrap_pending_ = false;
            break;
        case vt::CPL_CursorPrecedingLine:
            cursor_row_ = std::max(top_margin_, cursor_row_ - p1);
            cursor_col_ = 0;
            wrap_pending_ = false;
            break;
        case vt::CHA_CursorCharacterAbsolute:
        case vt::HPA_CharacterPositionAbsolute:
            // p1 is capped at cols_ before subtracting 1. With 10 columns, 99 gives column 9, and
            // 0, read as 1, gives column 0.
            cursor_col_ = std::max(0, std::min(p1, cols_) - 1);
            wrap_pending_ = false;
            break;
        case vt::CUP_CursorPosition:
        case vt::HVP_CharacterAndLinePosition:
        case vt::VPA_LinePositionAbsolute:
            // Rows count from the top margin; the result is clamped to the grid, not the region.
            cursor_row_ = std::clamp(top_margin_ + p1 - 1, 0, rows_ - 1);
            cursor_col_ = std::clamp(p2 - 1, 0, cols_ - 1);
            wrap_pending_ = false;
            break;
        case vt::ED_EraseInDisplay:
            erase_display(first_or_zero(values));
            break;
        case vt::EL_EraseInLine:
            switch (first_or_zero(values)) {
                case 0:
                    // erase_chars takes inclusive column bounds.
                    erase_chars(cursor_row_, cursor_col_, cols_ - 1);
                    break;
                case 1:
                    erase_chars(cursor_row_, 0, cursor_col_);
                    break;
                case 2:
                    clear_line(cursor_row_);
                    break;
                default:
                    break;
            }
            break;
        case vt::IL_InsertLine:
            insert_lines(p1);
            break;
        case vt::DL_DeleteLine:
            delete_lines(p1);
            break;
        case vt::DCH_DeleteCharacter:
            delete_chars(p1);
            break;
        case vt::SU_ScrollUp:
            scroll_up(p1);
            break;
        case vt::SD_ScrollDown:
            scroll_down(p1);
            break;
        case vt::ECH_EraseCharacter:
            // The end column is clamped. From column 7, a count of 99 gives min(106, 10) - 1 = 9.
            erase_chars(cursor_row_, cursor_col_, std::min(cursor_col_ + p1, cols_) - 1);
            break;
        case vt::SGR_SelectGraphicRendition:
            select_graphic_rendition(values);
            break;
        case vt::DECSTBM_SetTopBottomMargins:
            // Passes the 1-based values. count_or_one has already turned a missing or 0 value into
            // 1.
            set_margins(p1, p2);
            break;
        case vt::SCOSC_SaveCursor:
            saved_row_ = cursor_row_;
            saved_col_ = cursor_col_;
            break;
        case vt::SCORC_RestoreCursor:
            cursor_row_ = saved_row_;
            cursor_col_ = saved_col_;
            clamp_cursor();
            wrap_pending_ = false;
            break;
        default:
            // Modes, queries and the rest are consumed: the console's input is closed, so
            // there is nobody to answer.
            break;
    }
}

void Screen::insert_chars(int32_t count) {
    // Capping n at cols_ keeps cursor_col_ + n from overflowing when the count is huge.
    const int32_t n = std::min(count, cols_);
    const std::span<char16_t> chars = chars_of(cursor_row_);
    const std::span<CellColors> colors = colors_of(cursor_row_);
    // The copy runs from the right end so each source cell is read before it is overwritten. Cells
    // pushed past the last column are lost. Example: "abcdefghij" at column 2 with n = 2 becomes
    // "ab  cdefgh".
    for (int32_t c = cols_ - 1; c >= cursor_col_ + n; --c) {
        chars[std::size_t(c)] = chars[std::size_t(c - n)];
        colors[std::size_t(c)] = colors[std::size_t(c - n)];
    }
    const int32_t end = std::min(cursor_col_ + n, cols_);
    for (int32_t c = cursor_col_; c < end; ++c) {
        // Inserted cells get default colours, not the current pen.
        chars[std::size_t(c)] = blank_unit;
        colors[std::size_t(c)] = default_colors;
    }
}

void Screen::delete_chars(int32_t count) {
    // Capping n at the cells right of the cursor keeps the blanking loop from starting left of the
    // cursor. Example: at column 8, a count of 5 becomes 2, blanking columns 8 and 9.
    const int32_t n = std::min(count, cols_ - cursor_col_);
    const std::span<char16_t> chars = chars_of(cursor_row_);
    const std::span<CellColors> colors = colors_of(cursor_row_);
    for (int32_t c = cursor_col_; c + n < cols_; ++c) {
        chars[std::size_t(c)] = chars[std::size_t(c + n)];
        colors[std::size_t(c)] = colors[std::size_t(c + n)];
    }
    for (int32_t c = cols_ - n; c < cols_; ++c) {
        chars[std::size_t(c)] = blank_unit;
        colors[std::size_t(c)] = default_colors;
    }
}

void Screen::set_margins(int32_t top, int32_t bottom) {
    const int32_t t = std::min(top, rows_);
    // Taking the max with top makes a bottom at or above the top collapse to u == t, which then
    // resets the margins to the full screen.
    const int32_t u = std::min(std::max(top, bottom), rows_);
    if (t < u) {
        top_margin_ = t - 1;
        bottom_margin_ = u - 1;
    } else {
        top_margin_ = 0;
        bottom_margin_ = rows_ - 1;
    }
    // The cursor always homes to the new top margin at column 0, whether the margins were set or
    // reset.
    cursor_row_ = top_margin_;
    cursor_col_ = 0;
    wrap_pending_ = false;
}

void Screen::select_graphic_rendition(std::span<const int32_t> values) {
    std::size_t i = 0;
    while (i < values.size()) {
        const int32_t v = values[i];
        if (v == sgr::fg_extended || v == sgr::bg_extended) {
            int32_t& target = v == sgr::fg_extended ? pen_.fg : pen_.bg;
            const std::size_t left = values.size() - i - 1;
            if (left >= 2 && values[i + 1] == sgr::extended_palette) {
                // 38;5;n sets a palette index, and the index is not read again as an SGR value.
                target = component(values[i + 2]);
                i += 3;
            } else if (left >= 4 && values[i + 1] == sgr::extended_true_color) {
                // Packs red, green and blue into 0xRRGGBB behind true_color_flag. For example,
                // 255;128;0 gives 0xFF8000.
                target = true_color_flag | (component(values[i + 2]) << 16) |
                         (component(values[i + 3]) << 8) | component(values[i + 4]);
                i += 5;
            } else {
                ++i;  // only the 38 or 48; what follows is read as SGR values
            }
            continue;
        }
        if (v == sgr::reset) {
            pen_ = default_colors;
        } else if (v >= sgr::fg_first && v <= sgr::fg_last) {
            pen_.fg = v - sgr::fg_first;
        } else if (v == sgr::fg_default) {
            pen_.fg = -1;
        } else if (v >= sgr::bg_first && v <= sgr::bg_last) {
            pen_.bg = v - sgr::bg_first;
        } else if (v == sgr::bg_default) {
            pen_.bg = -1;
        } else if (v >= sgr::bright_fg_first && v <= sgr::bright_fg_last) {
            pen_.fg = v - sgr::bright_fg_offset;
        } else if (v >= sgr::bright_bg_first && v <= sgr::bright_bg_last) {
            pen_.bg = v - sgr::bright_bg_offset;
        }
        ++i;
    }
}

}  // namespace kavrist
