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

    // What the pane shows, or none when it cannot be read; with colours, with the SGR sequences
    // that give them (the pen carried from row to row).
    std::optional<std::string> capture(bool colours = false);

  private:
    std::filesystem::path dir_;
    int rows_ = 0;
    std::string command_;
};

// The pieces of text between line ends.
std::vector<std::string> lines_of(const std::string& text, const std::string& line_end);

// Right-trimmed lines without the blank ones before the first and after the last text line.
std::vector<std::string> trimmed(std::vector<std::string> lines);

// The rows of a text whose colours are given by SGR sequences (a snapshot made with -color, or
// tmux's capture with colours), read cell by cell as a terminal reads them: each row is its
// characters with the colours, as {foreground,background}, written before every cell whose
// colours differ from the cell before it (a row starts from default colours, -1). The colour
// values are the screen's own (0 to 15 basic and bright, the palette, 2^24 plus RGB), whichever
// form of the SGR gave them; text attributes are not read. Blanks at the end of a row are cut
// whatever their colours, as the snapshot cuts them, and so are blank rows before the first and
// after the last text row.
std::vector<std::string> coloured_rows(const std::string& text, const std::string& line_end);

}  // namespace kavrist::test
