#pragma once
// The runner's command line as plain text logic: the option scan, the child's command line and
// its working directory. Written for both argument text types (bytes here, UTF-16 on Windows)
// so that the same rules are tested on every platform.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kavrist {

inline constexpr int32_t console_columns = 120;
inline constexpr int32_t default_rows = 100;
inline constexpr int32_t max_rows = 32767;

// What the option scan found. The child's arguments lie between program and output.
struct Invocation {
    int32_t rows = default_rows;
    bool color = false;
    std::size_t program = 1;  // index of the program argument
    std::size_t output = 0;   // index of the output file: always the last argument

    friend bool operator==(const Invocation&, const Invocation&) = default;
};

// Scans "-rows=N" and "-color" (either case) from args[1] up to the first other argument.
// Empty when no program and output file follow the options.
template <class Char>
std::optional<Invocation> scan_options(std::span<const std::basic_string<Char>> args);

// Decimal value the way the C runtime's _wtoi reads it: leading white space, an optional sign,
// the leading digits; 0 when there are none; saturated to the i32 range.
template <class Char>
int32_t parse_decimal(std::basic_string_view<Char> text);

// Joins args[first] up to, not including, the last argument (the output file) into one
// command line. An argument holding a space or a tab is put in quotation marks unless it
// already begins and ends with one; nothing else is escaped.
template <class Char>
std::basic_string<Char> build_command_line(std::span<const std::basic_string<Char>> args,
                                           std::size_t first);

// The program argument up to its last '\' or '/'; empty when it holds neither or that
// character is its first one, so that the child inherits the runner's directory.
template <class Char>
std::optional<std::basic_string<Char>> working_directory(std::basic_string_view<Char> program);

}  // namespace kavrist
