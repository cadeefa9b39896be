#pragma once
// What the suites that run the built kavrist program share: where the program is, a started
// program that is ended when it goes out of scope, and the lines of a snapshot.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kavrist::test {

inline const std::string bom = "\xEF\xBB\xBF";

// The kavrist program under test.
std::string kavrist_path();

// A started program with its standard input on /dev/null and its standard output and error in
// a file; killed and reaped if it is still running when the object goes out of scope. It starts
// with interrupts, hang-up and termination at their default and no signal blocked, also when
// the test itself was started otherwise.
class Process {
  public:
    // environment: extra NAME=value entries that replace the test's own.
    Process(const std::vector<std::string>& args, const std::filesystem::path& printed_file,
            const std::filesystem::path& directory = {},
            const std::vector<std::string>& environment = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }

    // The exit code (128 plus the signal for one that a signal ended), or -1 when it is still
    // running after the timeout.
    int wait(std::chrono::milliseconds timeout);

  private:
    pid_t pid_ = -1;
    int exit_code_ = -1;  // once it has been reaped
};

// A tmux server of its own, for panes of 120 columns and `rows` rows, killed when the object
// goes; its panes are told `term` and the description directory `terminfo` where given.
class Tmux {
  public:
    Tmux(const std::filesystem::path& dir, int rows, const std::string& term = {},
         const std::filesystem::path& terminfo = {});
    ~Tmux();
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    // Starts a pane running the shell command; false when tmux could not.
    bool start(const std::string& shell_command);

    // What the pane shows, or none when it cannot be read.
    std::optional<std::string> capture();

  private:
    std::filesystem::path dir_;
    int rows_ = 0;
    std::string command_;
};

// The pieces of text between line ends.
std::vector<std::string> lines_of(const std::string& text, const std::string& line_end);

// Right-trimmed lines without the blank ones before the first and after the last text line.
std::vector<std::string> trimmed(std::vector<std::string> lines);

}  // namespace kavrist::test
