#pragma once
// Writing Quorvik's output: a text that cannot be written whole is a fault, not a result.

#include <cstdio>
#include <string>

namespace quorvik::cli {

// Writes and flushes the whole text, or throws std::runtime_error naming the stream:
// "failed printing to stdout" for standard output, "failed printing to stderr" otherwise.
void write_all(std::FILE* stream, const std::string& text);

}  // namespace quorvik::cli
