#pragma once
// Quorvik's command line: "-verbose" (whole, ASCII case ignored, anywhere, repeatable) and
// exactly one audio-file path.

#include <expected>
#include <span>
#include <string>

namespace quorvik::cli {

struct CommandLine {
    std::string path;  // as given, not converted
    bool verbose = false;
};

// `args` excludes the program name. The error is the usage sentence to print after "ERROR: ".
std::expected<CommandLine, std::string> parse_command_line(std::span<const std::string> args);

}  // namespace quorvik::cli
