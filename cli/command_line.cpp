/*
 * Parses the argument list into one audio-file path and a verbose flag, accepting the verbose
 * switch at any position and any number of times.
 */
#include "command_line.h"

#include <string_view>

#include "foundation/file_facts.h"
#include "foundation/text.h"

namespace quorvik::cli {

namespace {

constexpr std::string_view verbose_switch = "-verbose";

// The argument is turned into display text before ASCII lowercasing, so "-VERBOSE" and "-Verbose"
// both match, while "-verbosex" or "--verbose" do not.
bool is_verbose_switch(const std::string& arg) {
    const std::string text = to_display_text(arg);
    return ascii_lower(text) == verbose_switch;
}

}  // namespace

std::expected<CommandLine, std::string> parse_command_line(std::span<const std::string> args) {
    CommandLine line;
    bool have_path = false;
    for (const std::string& arg : args) {
        if (is_verbose_switch(arg)) {
            line.verbose = true;
            continue;
        }
        // A second non-switch argument fails at once, even when a later argument is the switch.
        if (have_path) {
            return std::unexpected("expected one audio-file path, with optional -verbose");
        }
        line.path = arg;
        have_path = true;
    }
    // Reached with an empty list or with only switches.
    if (!have_path) return std::unexpected("usage: quorvik.exe [-verbose] <audio-file>");
    return line;
}

}  // namespace quorvik::cli
