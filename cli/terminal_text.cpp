/*
 * Makes text printable on one terminal line by writing tab, newline, carriage return, other C0
 * controls, DEL and the C1 controls as visible escapes.
 */
#include "terminal_text.h"

#include <fmt/format.h>

#include "foundation/file_facts.h"

namespace quorvik::cli {

std::string terminal_text(std::string_view bytes) {
    // Escaping works on the display text, so the C1 check below sees that text's two-byte
    // encoding.
    const std::string text = to_display_text(bytes);
    std::string shown;
    shown.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\t') {
            shown += "\\t";
        } else if (byte == '\n') {
            shown += "\\n";
        } else if (byte == '\r') {
            shown += "\\r";
        } else if (byte < 0x20 || byte == 0x7f) {
            shown += fmt::format("\\x{:02x}", byte);
        } else if (byte == 0xc2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) < 0xa0) {
            // In well-formed text 0xC2 and a continuation byte below 0xA0 encode U+0080 to U+009F.
            shown += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[i + 1]));
            ++i;
        } else {
            shown += text[i];
        }
    }
    return shown;
}

}  // namespace quorvik::cli
