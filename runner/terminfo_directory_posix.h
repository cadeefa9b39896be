#pragma once
// The terminal description the child is told, on POSIX systems: TERM=kavrist-color (a name
// that ls and dircolors know as a colour terminal), whose compiled terminfo entry (made from
// kavrist.terminfo at build time and carried in the program) the runner writes into a fresh
// directory of its own for the run, named to the child by TERMINFO. The entry uses only
// sequences that mean on the screen what they mean on a VT terminal, colours included, so
// curses programs draw what they mean to.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kavrist {

// The compiled entry (made at build time).
std::span<const uint8_t> compiled_terminal_entry();

class TerminfoDirectory {
  public:
    static constexpr std::string_view terminal_name = "kavrist-color";

    // Makes the directory, under TMPDIR or /tmp, and writes the entry into it; empty when that
    // fails (nothing is then left).
    static std::optional<TerminfoDirectory> create();

    TerminfoDirectory(TerminfoDirectory&& other) noexcept;
    TerminfoDirectory& operator=(TerminfoDirectory&&) = delete;
    TerminfoDirectory(const TerminfoDirectory&) = delete;
    ~TerminfoDirectory();  // removes the directory with whatever it holds

    const std::string& path() const { return path_; }

  private:
    explicit TerminfoDirectory(std::string path) : path_(std::move(path)) {}

    std::string path_;  // empty once moved from
};

}  // namespace kavrist
