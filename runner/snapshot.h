#pragma once
// The snapshot writer: the screen's non-blank stretch of rows as UTF-8 text (byte-order mark,
// CR LF line ends), optionally with the SGR codes of every cell's colours.

#include <cstdint>
#include <string>

#include "output_file.h"
#include "screen.h"

namespace kavrist {

// Appends the bytes of a NUL-terminated text.
void append_text(std::string& out, const char* text);

// Appends a number in decimal, most significant digit first.
void append_decimal(std::string& out, uint32_t value);

// Appends the SGR code of a true colour (bit 24 set) or palette colour, with prefix "38;" for
// the foreground or "48;" for the background.
void append_extended_color(std::string& out, const char* prefix, uint32_t value);

// The snapshot text of the screen. The caller holds the screen's lock.
std::string build_snapshot(const Screen& screen, bool color);

// Builds the snapshot under the screen's lock, which it keeps while it rewrites the file.
// True when the file was rewritten; otherwise the file keeps what it held.
bool render_snapshot(Screen& screen, OutputFile& file, bool color);

}  // namespace kavrist
