/*
 * Decodes UTF-8 one character at a time, bounding the second byte's range so overlong forms,
 * surrogates and code points past U+10FFFF are rejected. Also lower-cases ASCII strings byte by
 * byte.
 */
#include "foundation/text.h"

namespace quorvik {

Utf8Step utf8_step(std::string_view s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return {1, true, lead};
    size_t length;
    char32_t code_point;
    unsigned char low = 0x80, high = 0xbf;  // range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        code_point = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        code_point = lead & 0x0f;
        // After E0 the second byte must be A0 or more, else the character would fit in two bytes.
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;  // no UTF-16 surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        code_point = lead & 0x07;
        if (lead == 0xf0) low = 0x90;
        // F4 followed by 90 or more would exceed U+10FFFF, and F0 below 90 would be overlong.
        if (lead == 0xf4) high = 0x8f;
    } else {
        // C0, C1, F5 to FF and lone continuation bytes are each one ill-formed byte.
        return {1, false, 0};
    }
    size_t k = 1;
    for (; k < length && i + k < s.size(); ++k) {
        const unsigned char b = byte(i + k);
        const bool in_range = k == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xbf);
        if (!in_range) break;
        code_point = code_point << 6 | (b & 0x3f);
    }
    // Stops at the first bad or missing byte. For E2 28 only E2 is consumed (k = 1), and 28 is
    // read anew.
    if (k != length) return {k, false, 0};
    return {length, true, code_point};
}

std::string ascii_lower(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) c = ascii_lower(c);
    return lowered;
}

}  // namespace quorvik
