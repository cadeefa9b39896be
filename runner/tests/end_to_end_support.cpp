/*
 * Starts and watches programs for the end-to-end suites and turns their text into lines that can
 * be compared. Process spawns a program with fixed standard handles, environment and signal state,
 * then polls for its end. Tmux drives a private tmux server through shell commands that share one
 * prefix. lines_of, trimmed and coloured_rows reduce a snapshot or a tmux capture to rows;
 * coloured_rows does so through a small SGR reader whose pen carries across rows.
 */
#include "end_to_end_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <thread>

#include "screen_test_support.h"

extern char** environ;

namespace kavrist::test {

using Clock = std::chrono::steady_clock;

// When QK_BIN_DIR is set it names the program's directory; otherwise the path is the one compiled
// in as KAVRIST_PROGRAM.
std::string kavrist_path() {
    const char* dir = std::getenv("QK_BIN_DIR");
    return dir != nullptr ? std::string(dir) + "/kavrist" : std::string(KAVRIST_PROGRAM);
}

Process::Process(const std::vector<std::string>& args, const std::filesystem::path& printed_file,
                 const std::filesystem::path& directory,
                 const std::vector<std::string>& environment) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in order, so error is copied from output only after output has been opened
    // on printed_file (emptied first); both then land in the one file.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, printed_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // The change of directory happens in the child before exec, so a relative args[0] is found
    // from that directory.
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The extra entries come first. An inherited entry is kept only when no extra entry has the
    // same name, compared up to and including the '='; TERM=xterm among the extras drops the
    // test's own TERM.
    std::vector<std::string> entries = environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const auto replaced = [&](const std::string& extra) {
            return entry.substr(0, entry.find('=') + 1) == extra.substr(0, extra.find('=') + 1);
        };
        if (std::none_of(environment.begin(), environment.end(), replaced)) {
            entries.emplace_back(entry);
        }
    }
    std::vector<char*> envp;
    for (std::string& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Whatever the test inherited, the child starts with these four signals at their default and
    // with an empty mask; both take effect only through the flags set below.
    for (const int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // posix_spawn does no PATH search, so args[0] must be a path. On failure pid_ is set to -1,
    // and wait then returns exit_code_, still -1.
    if (posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) {
        pid_ = -1;
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

Process::~Process() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

// Polls every 5 ms and checks the deadline after each poll, so even a zero timeout looks once.
// Reaping clears pid_ and keeps the code for later calls; a child ended by SIGKILL gives 128 + 9 =
// 137.
int Process::wait(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (pid_ > 0) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (Clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return exit_code_;
}

Tmux::Tmux(const std::filesystem::path& dir, int rows, const std::string& term,
           const std::filesystem::path& terminfo)
    : dir_(dir), rows_(rows) {
    std::ofstream config(dir / "tmux.conf");
    config << "set -g status off\nset -g default-size 120x" << rows << "\n";
    if (!term.empty()) config << "set -g default-terminal " << term << "\n";
    // Every tmux call starts with this prefix. TMUX is unset so the server is not taken for a
    // nested one, -u forces UTF-8, and -S puts the socket in dir, making the server this object's
    // own. The trailing space leaves room for the subcommand.
    command_ = "env -u TMUX LANG=C.UTF-8 SHELL=/bin/sh " +
               (terminfo.empty() ? std::string() : "TERMINFO=" + terminfo.string() + " ") +
               "tmux -u -S " + (dir / "tmux.sock").string() + " -f " +
               (dir / "tmux.conf").string() + " ";
}

Tmux::~Tmux() { (void)std::system((command_ + "kill-server 2>/dev/null").c_str()); }

bool Tmux::start(const std::string& shell_command) {
    // The command is passed inside single quotes, so the shell hands it to tmux as one word only
    // when it holds no single quote of its own.
    return std::system((command_ + "new-session -d -x 120 -y " + std::to_string(rows_) +
                        " -s pane '" + shell_command + "'")
                           .c_str()) == 0;
}

std::optional<std::string> Tmux::capture(bool colours) {
    const std::filesystem::path capture = dir_ / "capture.txt";
    // -p prints the pane to standard output, which the shell sends into capture.txt; -e adds its
    // colour sequences.
    if (std::system((command_ + "capture-pane -p " + (colours ? "-e " : "") + "-t pane > " +
                     capture.string())
                        .c_str()) != 0) {
        return std::nullopt;
    }
    return read_file(capture);
}

// line_end must be non-empty, since each step moves on by its length. A final line end adds no
// empty piece: "a\r\nb\r\n" gives {"a", "b"}, and an empty text gives none.
std::vector<std::string> lines_of(const std::string& text, const std::string& line_end) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(line_end, at);
        if (end == text.npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + line_end.size();
    }
    return lines;
}

std::vector<std::string> trimmed(std::vector<std::string> lines) {
    // Only spaces are cut, not tabs. A line of spaces only becomes empty, because npos + 1 is 0.
    // Blank lines between text lines stay.
    for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    while (!lines.empty() && lines.front().empty()) lines.erase(lines.begin());
    return lines;
}

namespace {

struct Colours {
    int32_t fg = -1;
    int32_t bg = -1;
    bool operator==(const Colours&) const = default;
};

// An SGR's values in their order: the colour forms change the pen, anything else is skipped.
void select_rendition(Colours& pen, const std::vector<int32_t>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        const int32_t v = values[i];
        if (v == 0) {
            pen = Colours{};
        } else if (v >= 30 && v <= 37) {
            pen.fg = v - 30;
        } else if (v == 39) {
            pen.fg = -1;
        } else if (v >= 40 && v <= 47) {
            pen.bg = v - 40;
        } else if (v == 49) {
            pen.bg = -1;
        } else if (v >= 90 && v <= 97) {
            pen.fg = v - 90 + 8;
        } else if (v >= 100 && v <= 107) {
            pen.bg = v - 100 + 8;
        } else if (v == 38 || v == 48) {
            int32_t& target = v == 38 ? pen.fg : pen.bg;
            if (i + 2 < values.size() && values[i + 1] == 5) {
                target = values[i + 2];
                i += 2;
            } else if (i + 4 < values.size() && values[i + 1] == 2) {
                target = (1 << 24) | (values[i + 2] << 16) | (values[i + 3] << 8) | values[i + 4];
                i += 4;
            }
        }
    }
}

std::vector<int32_t> sgr_values(std::string_view parameters) {
    // Starting from one 0 makes an empty list, as in ESC [ m, a reset. Each ';' opens a new 0 and
    // any byte that is not a digit is skipped, so ";5" gives {0, 5}.
    std::vector<int32_t> values{0};
    for (const char c : parameters) {
        if (c == ';') {
            values.push_back(0);
        } else if (c >= '0' && c <= '9') {
            values.back() = values.back() * 10 + (c - '0');
        }
    }
    return values;
}

struct Cell {
    std::string character;
    Colours colours;
};

std::string row_with_colours(std::vector<Cell> cells) {
    // Trailing spaces and tabs are cut whatever their colours, before any mark is written.
    while (!cells.empty() && (cells.back().character == " " || cells.back().character == "\t")) {
        cells.pop_back();
    }
    std::string row;
    Colours before;
    // before starts at the default colours, so the first cell gets a mark only when it is
    // coloured. For example, red "ab", a default space and green "c" give "{1,-1}ab{-1,-1}
    // {2,-1}c".
    for (const Cell& cell : cells) {
        if (cell.colours != before) {
            row += '{';
            row += std::to_string(cell.colours.fg);
            row += ',';
            row += std::to_string(cell.colours.bg);
            row += '}';
            before = cell.colours;
        }
        row += cell.character;
    }
    return row;
}

}  // namespace

std::vector<std::string> coloured_rows(const std::string& text, const std::string& line_end) {
    std::vector<std::string> rows;
    std::vector<Cell> cells;
    Colours pen;
    std::size_t at = 0;
    while (at < text.size()) {
        // The pen is not reset at a line end, so colours set on one row still apply on the next.
        if (text.compare(at, line_end.size(), line_end) == 0) {
            rows.push_back(row_with_colours(std::move(cells)));
            cells.clear();
            at += line_end.size();
        } else if (text[at] == '\x1b' && at + 1 < text.size() && text[at + 1] == '[') {
            // Bytes 0x20 to 0x3F are skipped up to the final byte. Only a final 'm' is read; any
            // other sequence is dropped whole. An ESC not followed by '[' counts as a cell.
            std::size_t end = at + 2;
            while (end < text.size() && text[end] >= 0x20 && text[end] <= 0x3F) ++end;
            if (end < text.size() && text[end] == 'm') {
                select_rendition(pen,
                                 sgr_values(std::string_view(text).substr(at + 2, end - at - 2)));
            }
            at = end + 1;
        } else {
            const auto lead = static_cast<unsigned char>(text[at]);
            // The length comes from the lead byte alone, so a stray continuation byte is a cell of
            // its own; substr stops at the end of the text when a sequence is cut short.
            const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            cells.push_back({text.substr(at, length), pen});
            at += length;
        }
    }
    // A last row without a line end is still kept; trimmed then drops blank rows at both ends.
    if (!cells.empty()) rows.push_back(row_with_colours(std::move(cells)));
    return trimmed(std::move(rows));
}

}  // namespace kavrist::test
