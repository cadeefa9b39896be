/*
 * Turns the screen into snapshot text: UTF-8 behind a byte order mark, each row ending in CRLF,
 * leading and trailing blank rows dropped and trailing spaces and tabs trimmed from every row.
 * With colour, each run of equally coloured cells is preceded by SGR codes for only the foreground
 * or background that changed since the previous run, and a reset ends any row that finishes in
 * non-default colours. render_snapshot builds the text while holding the screen's mutex, so
 * feeding cannot change the grid midway, and passes it to the output file's rewrite.
 */
#include "snapshot.h"

#include <algorithm>
#include <array>

#include "sgr.h"
#include "utf16.h"

namespace kavrist {

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
constexpr std::string_view line_end = "\r\n";
// Only the starting capacity; the string grows past it.
constexpr std::size_t reserved_bytes = 8192;

constexpr char esc = '\x1B';

// The parameter list of an extended colour after its 38 or 48, and the final byte.
void append_extended_tail(std::string& out, uint32_t value) {
    // The flag with 0xFF8000 writes "2;255;128;0m"; palette index 200 writes "5;200m".
    if ((value & uint32_t(true_color_flag)) != 0) {
        append_decimal(out, uint32_t(sgr::extended_true_color));
        out.push_back(';');
        append_decimal(out, (value >> 16) & 0xFF);
        out.push_back(';');
        append_decimal(out, (value >> 8) & 0xFF);
        out.push_back(';');
        append_decimal(out, value & 0xFF);
    } else {
        append_decimal(out, uint32_t(sgr::extended_palette));
        out.push_back(';');
        append_decimal(out, value & 0xFF);
    }
    out.push_back('m');
}

// One SGR sequence of a single code.
void append_code(std::string& out, int32_t code) {
    out.push_back(esc);
    out.push_back('[');
    append_decimal(out, uint32_t(code));
    out.push_back('m');
}

// SGR colour codes of one colour value, compared as unsigned so true colours count as large.
void append_color_code(std::string& out, int32_t value, bool foreground) {
    // Foreground 3 writes 33, 12 writes 94 (82 + 12), and as background 12 writes 104; 100 writes
    // ESC [38;5;100m; -1 writes 39.
    const uint32_t v = uint32_t(value);
    if (value == -1) {
        append_code(out, foreground ? sgr::fg_default : sgr::bg_default);
        return;
    }
    if (v > uint32_t(sgr::bright_color_last)) {
        out.push_back(esc);
        out.push_back('[');
        append_decimal(out, uint32_t(foreground ? sgr::fg_extended : sgr::bg_extended));
        out.push_back(';');
        append_extended_tail(out, v);
        return;
    }
    const int32_t base = value < sgr::bright_color_first
                             ? (foreground ? sgr::fg_first : sgr::bg_first)
                             : (foreground ? sgr::bright_fg_offset : sgr::bright_bg_offset);
    append_code(out, base + value);
}

bool is_blank_row(std::span<const char16_t> chars) {
    return std::ranges::all_of(chars, [](char16_t u) { return u == blank_unit; });
}

void append_row(std::string& out, std::span<const char16_t> chars,
                std::span<const CellColors> colors, bool color) {
    std::size_t length = chars.size();
    while (length > 0 && (chars[length - 1] == u' ' || chars[length - 1] == u'\t')) --length;

    // Starting from the defaults, the first run writes codes only for colours that differ from
    // them; the colours of trimmed cells are never written.
    CellColors previous = default_colors;
    for (std::size_t start = 0; start < length;) {
        const CellColors run_colors = colors[start];
        std::size_t end = start + 1;
        while (end < length && colors[end] == run_colors) ++end;
        if (color) {
            if (run_colors.fg != previous.fg) append_color_code(out, run_colors.fg, true);
            if (run_colors.bg != previous.bg) append_color_code(out, run_colors.bg, false);
            previous = run_colors;
        }
        append_utf8(out, chars.subspan(start, end - start));
        start = end;
    }
    // The reset is written only when the last written run was not in the default colours.
    if (color && previous != default_colors) append_code(out, sgr::reset);
    out += line_end;
}

}  // namespace

void append_text(std::string& out, const char* text) { out += text; }

void append_decimal(std::string& out, uint32_t value) {
    // Ten digits hold the largest value, 4294967295; they are gathered lowest first and pushed
    // back in reverse, and the do loop writes "0" for zero.
    std::array<char, 10> digits{};
    std::size_t count = 0;
    do {
        digits[count++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) out.push_back(digits[--count]);
}

void append_extended_color(std::string& out, const char* prefix, uint32_t value) {
    out.push_back(esc);
    out.push_back('[');
    // The prefix goes between ESC [ and the tail as given, so it carries its own separator, such
    // as "38;".
    append_text(out, prefix);
    append_extended_tail(out, value);
}

std::string build_snapshot(const Screen& screen, bool color) {
    std::string out;
    out.reserve(reserved_bytes);
    out += byte_order_mark;
    // Blank rows between the first and last written rows are kept as empty lines; an all-blank
    // screen yields only the byte order mark.
    int32_t first = -1;
    int32_t last = -1;
    for (int32_t r = 0; r < screen.rows(); ++r) {
        if (is_blank_row(screen.row_chars(r))) continue;
        if (first < 0) first = r;
        last = r;
    }
    if (first < 0) return out;
    for (int32_t r = first; r <= last; ++r) {
        append_row(out, screen.row_chars(r), screen.row_colors(r), color);
    }
    return out;
}

bool render_snapshot(Screen& screen, OutputFile& file, bool color) {
    std::lock_guard guard(screen.lock());
    return file.rewrite(build_snapshot(screen, color));
}

}  // namespace kavrist
