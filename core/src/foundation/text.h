#pragma once
// The text rules every layer shares: UTF-8 read one character at a time, and the case of ASCII
// letters, which is all the case the program folds.

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvik {

struct Utf8Step {
    size_t length;        // bytes consumed: the whole sequence, or the maximal ill-formed subpart
    bool valid;           // whether those bytes are one well-formed character
    char32_t code_point;  // that character; 0 when not valid
};

// One step of UTF-8 decoding at byte `i` of `s` (below its size). An ill-formed sequence consumes
// its maximal subpart (at least one byte), which is shown as one U+FFFD, as Unicode recommends.
Utf8Step utf8_step(std::string_view s, size_t i);

// `c`, lower-cased when it is an ASCII capital letter.
constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `text` with its ASCII capital letters lower-cased; every other byte as it is.
std::string ascii_lower(std::string_view text);

}  // namespace quorvik
