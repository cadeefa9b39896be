#pragma once
// Text that came from outside Quorvik (a path, a library's message) as it may reach a terminal:
// nothing in it can break a line or start a terminal sequence.

#include <string>
#include <string_view>

namespace quorvik::cli {

// The bytes as UTF-8 text, every ill-formed sequence replaced by U+FFFD, with every control
// character written out: tab, line feed and carriage return as "\t", "\n" and "\r", the other
// C0 controls and DEL as "\x" and two lower-case hex digits, the C1 controls (U+0080 to
// U+009F) as "\u" and four. Every other character, a backslash included, stays as it is.
std::string terminal_text(std::string_view bytes);

}  // namespace quorvik::cli
