/*
 * Converts the UTF-16 units stored in screen cells to UTF-8. next_code_point joins a high
 * surrogate with the low surrogate that directly follows it and turns any unpaired surrogate into
 * U+FFFD. append_utf8 then encodes each resulting code point as one to four bytes.
 */
#include "utf16.h"

namespace kavrist {

namespace {

constexpr char32_t replacement_character = 0xFFFD;

constexpr bool is_high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool is_low_surrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Decodes the character at units[i] and advances i past it.
char32_t next_code_point(std::span<const char16_t> units, std::size_t& i) {
    // Worked example: D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    const char16_t u = units[i++];
    if (is_high_surrogate(u) && i < units.size() && is_low_surrogate(units[i])) {
        const char16_t low = units[i++];
        return 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(low) - 0xDC00);
    }
    // A high surrogate at the end of the span or before a non-low unit consumes only itself. The
    // unit after it is decoded separately on the next call.
    if (is_high_surrogate(u) || is_low_surrogate(u)) return replacement_character;
    return u;
}

}  // namespace

void append_utf8(std::string& out, std::span<const char16_t> units) {
    for (std::size_t i = 0; i < units.size();) {
        const char32_t c = next_code_point(units, i);
        // Byte count by range: below 0x80 one byte, below 0x800 two, below 0x10000 three, and four
        // above that, up to 0x10FFFF from a surrogate pair.
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
}

}  // namespace kavrist
