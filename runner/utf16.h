#pragma once
// UTF-16 to UTF-8 conversion for the snapshot text. Paired surrogates become one four-byte
// character; a surrogate unit without its partner (half of an astral character split by a wrap
// or partly overwritten) becomes U+FFFD, so that one broken cell cannot stop the text.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kavrist {

// Appends the units as UTF-8 (U+0000 becomes a 0x00 byte).
void append_utf8(std::string& out, std::span<const char16_t> units);

}  // namespace kavrist
