/*
 * Reads a launcher's arguments in narrow or wide form. scan_options walks leading -rows= and
 * -color options case-insensitively from index 1. It stops at the first other argument, which it
 * records as the program, and takes the last argument as the output. build_command_line then joins
 * the arguments from the program up to, but not including, the output, quoting those with blanks.
 * working_directory cuts the program path at its last separator; the explicit instantiations at
 * the end provide char and wchar_t versions only.
 */
#include "command_line.h"

#include <algorithm>
#include <limits>

namespace kavrist {

namespace {

template <class Char>
constexpr Char ascii_lower(Char c) {
    return c >= Char('A') && c <= Char('Z') ? Char(c - Char('A') + Char('a')) : c;
}

// Case-insensitive comparison in the C locale: ASCII letters only, like _wcsnicmp there.
template <class Char>
bool equal_ignoring_case(std::basic_string_view<Char> text, std::string_view lower_ascii) {
    // Only text is lowered, so lower_ascii must already be lowercase.
    return text.size() == lower_ascii.size() &&
           std::equal(text.begin(), text.end(), lower_ascii.begin(),
                      [](Char a, char b) { return ascii_lower(a) == Char(b); });
}

template <class Char>
constexpr bool is_c_space(Char c) {
    // Space plus tab through carriage return, the C-locale whitespace set.
    return c == Char(' ') || (c >= Char('\t') && c <= Char('\r'));
}

constexpr std::string_view rows_option = "-rows=";
constexpr std::string_view color_option = "-color";

}  // namespace

template <class Char>
int32_t parse_decimal(std::basic_string_view<Char> text) {
    std::size_t i = 0;
    while (i < text.size() && is_c_space(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == Char('+') || text[i] == Char('-'))) {
        negative = text[i] == Char('-');
        ++i;
    }
    constexpr int64_t limit = int64_t(std::numeric_limits<int32_t>::max()) + 1;
    int64_t value = 0;
    for (; i < text.size() && text[i] >= Char('0') && text[i] <= Char('9'); ++i) {
        // Capping at 2^31 on every step keeps value from overflowing on long digit runs.
        value = std::min(value * 10 + (text[i] - Char('0')), limit);
    }
    if (negative) return int32_t(-value);
    return int32_t(std::min(value, limit - 1));
}

template <class Char>
std::optional<Invocation> scan_options(std::span<const std::basic_string<Char>> args) {
    Invocation found;
    std::size_t first = 1;
    for (; first < args.size(); ++first) {
        const std::basic_string_view<Char> arg = args[first];
        if (arg.size() >= rows_option.size() &&
            equal_ignoring_case(arg.substr(0, rows_option.size()), rows_option)) {
            const int32_t v = parse_decimal(arg.substr(rows_option.size()));
            // Counts above max_rows clamp to it. Zero, negative or non-numeric values keep the
            // rows set earlier, and a later valid -rows= overrides.
            if (v > max_rows) {
                found.rows = max_rows;
            } else if (v >= 1) {
                found.rows = v;
            }
        } else if (equal_ignoring_case(arg, color_option)) {
            found.color = true;
        } else {
            break;
        }
    }
    // Needs a program and an output after the options: {x, -color, app, out} gives program 2 and
    // output 3, and {x, app} gives nullopt.
    if (args.size() < first + 2) return std::nullopt;
    found.program = first;
    found.output = args.size() - 1;
    return found;
}

template <class Char>
std::basic_string<Char> build_command_line(std::span<const std::basic_string<Char>> args,
                                           std::size_t first) {
    std::basic_string<Char> line;
    const std::size_t end = args.size() - 1;
    for (std::size_t i = first; i < end; ++i) {
        const std::basic_string<Char>& arg = args[i];
        // The trailing zero ends the set, since find_first_of reads it as a C string.
        constexpr Char blanks[] = {Char(' '), Char('\t'), Char(0)};
        const bool has_blank = arg.find_first_of(blanks) != arg.npos;
        // A lone quote counts as quoted, since it is both front and back.
        const bool quoted = arg.size() >= 1 && arg.front() == Char('"') && arg.back() == Char('"');
        // Empty arguments add nothing but still get a separating space.
        if (!arg.empty() && has_blank && !quoted) {
            line += Char('"');
            line += arg;
            line += Char('"');
        } else {
            line += arg;
        }
        if (i + 1 < end) line += Char(' ');
    }
    return line;
}

template <class Char>
std::optional<std::basic_string<Char>> working_directory(std::basic_string_view<Char> program) {
    constexpr Char separators[] = {Char('\\'), Char('/'), Char(0)};
    const std::size_t separator = program.find_last_of(separators);
    // A path without a separator, or whose only separator is at the start, gives nullopt;
    // "tools/app" gives "tools".
    if (separator == program.npos || separator == 0) return std::nullopt;
    return std::basic_string<Char>(program.substr(0, separator));
}

template int32_t parse_decimal<char>(std::basic_string_view<char>);
template int32_t parse_decimal<wchar_t>(std::basic_string_view<wchar_t>);
template std::optional<Invocation> scan_options<char>(std::span<const std::string>);
template std::optional<Invocation> scan_options<wchar_t>(std::span<const std::wstring>);
template std::string build_command_line<char>(std::span<const std::string>, std::size_t);
template std::wstring build_command_line<wchar_t>(std::span<const std::wstring>, std::size_t);
template std::optional<std::string> working_directory<char>(std::string_view);
template std::optional<std::wstring> working_directory<wchar_t>(std::wstring_view);

}  // namespace kavrist
