// The terminal description the built kavrist program gives its child: curses programs, and
// scripts that erase over colours, draw on the runner's screen what they draw on tmux given the
// same description, colours included; ls colours its listing for the terminal type alone; and
// the child finds the description wherever the program is, with nothing of it left after the
// run.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "end_to_end_support.h"
#include "screen_test_support.h"

namespace kavrist {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using test::bom;
using test::Tmux;

// Draws a seeded random sequence of curses operations over the whole screen, in colour, with
// refreshes at random points, then makes the file given and waits for a key.
constexpr const char* curses_program = R"py(import curses, random, sys

def main(screen):
    pick = random.Random(int(sys.argv[1]))
    curses.start_color()
    curses.use_default_colors()
    for pair in range(1, 8):
        curses.init_pair(pair, pair, (pair * 3) % 8 if pair % 2 else -1)
    rows, cols = screen.getmaxyx()
    letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 "
    for step in range(300):
        op = pick.randrange(9)
        y, x = pick.randrange(rows), pick.randrange(cols)
        if op <= 2:
            text = "".join(pick.choice(letters) for _ in range(pick.randrange(1, 50)))
            screen.attrset(curses.color_pair(pick.randrange(8)))
            try:
                screen.addstr(y, x, text[: cols - x])
            except curses.error:
                pass  # text that ends in the last cell of the screen
            screen.attrset(0)
        elif op == 3:
            screen.move(y, x)
            screen.clrtoeol()
        elif op == 4:
            screen.move(y, 0)
            screen.insertln()
        elif op == 5:
            screen.move(y, 0)
            screen.deleteln()
        elif op == 6:
            top = pick.randrange(rows - 1)
            bottom = pick.randrange(top + 1, rows)
            screen.setscrreg(top, bottom)
            screen.scrollok(True)
            screen.scroll(pick.choice([-3, -2, -1, 1, 2, 3]))
            screen.scrollok(False)
            screen.setscrreg(0, rows - 1)
        elif op == 7:
            screen.move(y, x)
            if pick.randrange(2):
                screen.insch(pick.choice(letters))
            else:
                screen.delch()
        elif pick.randrange(10) == 0:
            screen.clear()
        if pick.randrange(4) == 0:
            screen.refresh()
    screen.refresh()
    open(sys.argv[2], "w").close()
    screen.getch()

curses.wrapper(main)
)py";

// Fills the screen with text in two colour pairs; writes default blanks over parts of it (to
// the end of a row, inside a row, from the start of a row, a whole row, a window, to the end of
// the screen), or with "clear" as its first argument clears it; then writes a mark near the end
// of every row, so that no blank the erasing left is trimmed away. Then it makes the file given
// and waits for a key.
constexpr const char* erasing_program = R"py(import curses, sys

def main(screen):
    curses.start_color()
    curses.use_default_colors()
    curses.init_pair(1, curses.COLOR_WHITE, curses.COLOR_BLUE)
    curses.init_pair(2, curses.COLOR_YELLOW, curses.COLOR_RED)
    rows, cols = screen.getmaxyx()
    for y in range(rows):
        text = ("row %d " % y) * cols
        screen.addstr(y, 0, text[: cols - 1], curses.color_pair(1 + y % 2))
    screen.refresh()
    if sys.argv[1] == "clear":
        screen.clear()
    else:
        screen.move(1, 30)
        screen.clrtoeol()
        screen.addstr(3, 10, " " * 60)
        screen.addstr(5, 0, " " * 80)
        screen.move(7, 0)
        screen.clrtoeol()
        window = screen.derwin(4, 40, 9, 20)
        window.erase()
        window.noutrefresh()
        screen.move(16, 50)
        screen.clrtobot()
    screen.refresh()
    for y in range(rows):
        screen.addstr(y, 115, "|")
    screen.refresh()
    open(sys.argv[2], "w").close()
    screen.getch()

curses.wrapper(main)
)py";

// Scrolls, splits and edits on timers, each step drawn, then makes the file done and waits.
constexpr const char* vim_script = R"vim(set nocompatible ruler laststatus=2 noswapfile
let s:steps = ["normal! 7\<C-e>", "normal! 3\<C-y>", "normal! 60Gzt", "normal! 2dd",
      \ "normal! Oinserted line", "split", "normal! 5\<C-e>", "wincmd j", "normal! 9\<C-e>",
      \ "call writefile([], 'done')"]
function! s:Step(timer)
  execute remove(s:steps, 0)
  redraw
endfunction
call timer_start(50, function('s:Step'), {'repeat': len(s:steps)})
)vim";

// A text longer than the screen, with lines longer than a row and tabs.
void write_sample(const fs::path& path) {
    std::ofstream text(path);
    for (int i = 1; i <= 200; ++i) {
        text << "line " << i << ':';
        for (int j = 0; j < (i * 7) % 31; ++j) text << " word" << (i * j) % 97;
        if (i % 5 == 0) text << "\ttab\tend";
        text << '\n';
    }
}

// Whether the process is blocked reading its input (or waiting for it to become readable).
bool waits_for_input(pid_t pid) {
    std::istringstream syscall(test::read_file("/proc/" + std::to_string(pid) + "/syscall"));
    long number = -1;
    syscall >> number;
    // read, poll, select, pselect6, ppoll, epoll_wait, epoll_pwait on x86-64
    for (const long waiting : {0L, 7L, 23L, 270L, 271L, 232L, 281L}) {
        if (number == waiting) return true;
    }
    return false;
}

class TerminalDescriptionTest : public testing::Test {
  protected:
    fs::path file(const std::string& name) const { return dir_.file(name); }

    // The terminal type the runner tells its child, and a copy of the description it gives with
    // it (empty when it gives none but the system's).
    void learn_the_childs_terminal() {
        const fs::path copy = file("terminfo");
        test::Process runner(
            {test::kavrist_path(), "/bin/sh", "-c",
             "printf %s \"$TERM\"; [ -z \"$TERMINFO\" ] || cp -R \"$TERMINFO\" " + copy.string(),
             file("term.txt").string()},
            file("printed.txt"));
        ASSERT_EQ(runner.wait(60s), 0);
        const std::string shown = test::read_file(file("term.txt"));
        ASSERT_GT(shown.size(), bom.size() + 2);
        term_ = shown.substr(bom.size(), shown.size() - bom.size() - 2);
        if (fs::exists(copy)) terminfo_ = copy;
    }

    // Runs the shell command under the runner with -color on a 120 x rows screen, from a caller
    // whose TERM is xterm, until drawn (the file of that name exists, or the screen shows that
    // text) and the program waits for a key; then the program is killed and the runner's last
    // snapshot compared cell by cell, colours included, with what tmux shows for the same
    // program; the snapshot must hold at least least_rows rows. The command finds the files of
    // the test in its working directory. shown: the rows compared (test::coloured_rows), for
    // what the caller checks besides.
    void expect_same_screen_as_tmux(const std::string& name, const std::string& command, int rows,
                                    const std::string& drawn, std::size_t least_rows = 10,
                                    std::vector<std::string>* shown = nullptr) {
        SCOPED_TRACE(name);
        const auto is_drawn = [&](const std::string& screen) {
            return drawn.starts_with("file:") ? fs::exists(file(drawn.substr(5)))
                                              : screen.find(drawn) != std::string::npos;
        };
        const fs::path pid_file = file("program.pid");
        const std::string started = "cd " + dir_.file("").string() + " && echo $$ > " +
                                    pid_file.string() + " && exec " + command;

        fs::remove(pid_file);
        if (drawn.starts_with("file:")) fs::remove(file(drawn.substr(5)));
        const fs::path out = file(name + ".txt");
        test::Process runner({test::kavrist_path(), "-rows=" + std::to_string(rows), "-color",
                              "/bin/sh", "-c", started, out.string()},
                             file("printed.txt"), {},
                             {"TERM=xterm", "LANG=C.UTF-8", "SHELL=/bin/sh"});
        bool ready = false;
        for (const auto deadline = Clock::now() + 60s; !ready && Clock::now() < deadline;) {
            const std::string pid = test::read_file(pid_file);
            ready =
                !pid.empty() && is_drawn(test::read_file(out)) && waits_for_input(std::stoi(pid));
            ASSERT_LT(runner.wait(ready ? 0ms : 10ms), 0) << test::read_file(out);
        }
        ASSERT_TRUE(ready) << test::read_file(out);
        kill(std::stoi(test::read_file(pid_file)), SIGKILL);
        ASSERT_EQ(runner.wait(60s), 128 + SIGKILL);
        const std::string ours = test::read_file(out);
        ASSERT_GE(ours.size(), bom.size());
        const std::vector<std::string> our_rows = test::coloured_rows(ours.substr(3), "\r\n");
        if (shown != nullptr) *shown = our_rows;

        fs::remove(pid_file);
        if (drawn.starts_with("file:")) fs::remove(file(drawn.substr(5)));
        Tmux tmux(file(""), rows, term_, terminfo_);
        ASSERT_TRUE(tmux.start(started));
        std::vector<std::string> theirs;
        for (const auto deadline = Clock::now() + 30s; Clock::now() < deadline;) {
            if (const std::optional<std::string> capture = tmux.capture(true)) {
                theirs = test::coloured_rows(*capture, "\n");
                if (theirs == our_rows) break;
            }
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_GE(our_rows.size(), least_rows);
        EXPECT_EQ(our_rows, theirs);
        const std::string pid = test::read_file(pid_file);
        if (!pid.empty()) kill(std::stoi(pid), SIGKILL);
    }

    test::TempDir dir_;
    std::string term_;
    fs::path terminfo_;
};

TEST_F(TerminalDescriptionTest, RandomCursesDrawingMatchesTmux) {
    learn_the_childs_terminal();
    EXPECT_EQ(term_, "kavrist-color");
    { std::ofstream(file("draw.py")) << curses_program; }
    for (int seed = 1; seed <= 6; ++seed) {
        expect_same_screen_as_tmux("seed " + std::to_string(seed),
                                   "/usr/bin/python3 draw.py " + std::to_string(seed) + " drawn",
                                   30, "file:drawn");
    }
}

TEST_F(TerminalDescriptionTest, VimAndLessMatchTmux) {
    learn_the_childs_terminal();
    write_sample(file("sample.txt"));
    { std::ofstream(file("steps.vim")) << vim_script; }
    expect_same_screen_as_tmux("less", "less -PsLESS-DRAWN +37 sample.txt", 30, "LESS-DRAWN");
    expect_same_screen_as_tmux("vim", "vim -u steps.vim -i NONE -n sample.txt", 30, "file:done");
}

// Every erase the description offers gives the blanks it promises over coloured cells: default
// colours, as on tmux, whether curses chooses the sequences or a script asks for them by name;
// and ls and dircolors know the terminal type as one with colours.
TEST_F(TerminalDescriptionTest, ErasingOverColoursMatchesTmux) {
    learn_the_childs_terminal();
    { std::ofstream(file("erase.py")) << erasing_program; }
    expect_same_screen_as_tmux("curses erasing", "/usr/bin/python3 erase.py erase drawn", 30,
                               "file:drawn");
    expect_same_screen_as_tmux("curses clearing", "/usr/bin/python3 erase.py clear drawn", 30,
                               "file:drawn");

    fs::create_directories(file("listing/folder"));
    for (const char* name : {"plain", "notes.txt", "another-plain-file", "x",
                             "a-rather-long-name-for-a-file-in-the-listing"}) {
        std::ofstream(file("listing") / name) << name;
    }
    for (int i = 1; i <= 24; ++i) std::ofstream(file("listing/file-" + std::to_string(i)));
    std::ofstream(file("listing/run.sh")) << "#!/bin/sh\n";
    fs::permissions(file("listing/run.sh"), fs::perms::owner_exec, fs::perm_options::add);
    fs::create_symlink("plain", file("listing/link"));

    const std::string blue_x = "tput setaf 7; tput setab 4; printf %s " + std::string(30, 'X') +
                               "; tput sgr0; tput cr; printf a; ";
    struct Case {
        std::string name;
        std::string script;  // then it makes the file drawn and waits for a line
        std::size_t least_rows;
    };
    const std::vector<Case> cases = {
        {"ech", blue_x + "tput ech 20; tput cuf 20; printf \"b\\n\"", 1},
        {"el", blue_x + "tput el; tput cuf 20; printf \"b\\n\"", 1},
        {"ed",
         "tput setab 4; printf %s " + std::string(360, 'X') +
             "; tput sgr0; tput cup 1 5; tput ed; tput cup 1 40; printf b; tput cup 2 40; "
             "printf \"c\\n\"",
         3},
        {"clear", "tput setab 4; printf \"%120s\" \"\"; tput sgr0; tput clear; printf \"a\\tb\\n\"",
         1},
    };
    for (const Case& c : cases) {
        const std::string script = c.name + ".sh";
        std::ofstream(file(script)) << c.script << "\n: > drawn\nread line\n";
        expect_same_screen_as_tmux(c.name, "/bin/sh " + script, 8, "file:drawn", c.least_rows);
    }

    // A dialog's coloured screen, cleared, then a listing in columns as ls writes it with no
    // colours (tabs between the columns) and with colours none of which were given: ls's own
    // for a folder (bold blue), which it gives only to a type it knows, and dircolors's.
    std::ofstream(file("listing.sh"))
        << "tput setab 4; printf %1440s \"\"; tput sgr0; clear; unset LS_COLORS COLORTERM\n"
           "ls -C listing\n"
           "ls -C --color=always listing\n"
           "eval \"$(dircolors -b)\"\n"
           "[ -n \"$LS_COLORS\" ] && echo dircolors gives colours || echo dircolors gives none\n"
           ": > drawn\nread line\n";
    std::vector<std::string> listing;
    expect_same_screen_as_tmux("ls after clear", "/bin/sh listing.sh", 12, "file:drawn", 9,
                               &listing);
    ASSERT_EQ(listing.size(), 9u);
    std::string coloured;  // the rows of the second listing
    for (std::size_t row = 4; row < 8; ++row) coloured += listing[row] + "\n";
    EXPECT_NE(coloured.find("{4,-1}folder"), std::string::npos) << coloured;
    EXPECT_EQ(listing[8], "dircolors gives colours");
}

// The runner carries the description itself: the built program, a copy of it elsewhere and one
// installed by cmake --install all give the child a description that terminfo programs find.
// It lives in a directory of its own under TMPDIR for the run and is gone afterwards, however
// the run ends; where no such directory can be made, the runner fails like any set-up step and
// starts nothing.
TEST_F(TerminalDescriptionTest, TheChildFindsItsDescriptionWhereverTheRunnerIs) {
    const fs::path copy = file("copy");
    fs::create_directory(copy);
    fs::copy_file(test::kavrist_path(), copy / "kavrist");
    const fs::path prefix = file("prefix");
    ASSERT_EQ(std::system((std::string(QK_CMAKE_COMMAND) + " --install " + QK_BUILD_DIR +
                           " --prefix " + prefix.string() + " > " + file("install.txt").string())
                              .c_str()),
              0)
        << test::read_file(file("install.txt"));
    const fs::path out = file("out.txt");
    const fs::path told = file("terminfo-path.txt");
    const std::string child =
        "printf '%s\\n' \"$TERM\"; infocmp -1 | sed -n 2p; printf %s "
        "\"$TERMINFO\" > " +
        told.string() + "; tput cup 5 7; printf X";
    int place = 0;
    for (const fs::path& program :
         {fs::path(test::kavrist_path()), copy / "kavrist", prefix / "bin" / "kavrist"}) {
        SCOPED_TRACE(program.string());
        const fs::path temp = file("tmp" + std::to_string(++place));
        fs::create_directory(temp);
        test::Process runner({program.string(), "/bin/sh", "-c", child, out.string()},
                             file("printed.txt"), {}, {"TMPDIR=" + temp.string()});
        ASSERT_EQ(runner.wait(60s), 0);
        EXPECT_EQ(test::read_file(out), bom +
                                            "kavrist-color\r\nkavrist-color|Kavrist runner "
                                            "screen,\r\n\r\n\r\n\r\n       X\r\n");
        const std::string directory = test::read_file(told);
        EXPECT_EQ(fs::path(directory).parent_path(), temp);
        EXPECT_FALSE(fs::exists(directory));
        EXPECT_TRUE(fs::is_empty(temp));
    }

    // Nor is anything left by a run whose program cannot start, or one that is told to stop.
    const fs::path temp = file("tmp-other-ends");
    fs::create_directory(temp);
    {
        test::Process runner({test::kavrist_path(), file("missing").string(), out.string()},
                             file("printed.txt"), {}, {"TMPDIR=" + temp.string()});
        EXPECT_EQ(runner.wait(60s), 1);
        EXPECT_TRUE(fs::is_empty(temp));
    }
    const fs::path started = file("started");
    {
        test::Process runner({test::kavrist_path(), "/bin/sh", "-c",
                              "echo > " + started.string() + "; exec sleep 100", out.string()},
                             file("printed.txt"), {}, {"TMPDIR=" + temp.string()});
        for (const auto deadline = Clock::now() + 60s;
             !fs::exists(started) && Clock::now() < deadline && runner.wait(10ms) < 0;) {
        }
        ASSERT_TRUE(fs::exists(started));
        kill(runner.pid(), SIGTERM);
        EXPECT_EQ(runner.wait(60s), 128 + SIGTERM);
        EXPECT_TRUE(fs::is_empty(temp));
    }

    // Nor by one whose child wrote into the directory: tic puts an entry it compiles in
    // $TERMINFO, in a folder of its own beside the runner's.
    {
        std::ofstream(file("own.ti")) << "own|an entry of the child,\n\tcols#80,\n";
        test::Process runner(
            {test::kavrist_path(), "/bin/sh", "-c",
             "tic " + file("own.ti").string() + " && test -f \"$TERMINFO/o/own\"", out.string()},
            file("printed.txt"), {}, {"TMPDIR=" + temp.string()});
        EXPECT_EQ(runner.wait(60s), 0) << test::read_file(out);
        EXPECT_TRUE(fs::is_empty(temp));
    }

    fs::remove(started);
    test::Process runner(
        {test::kavrist_path(), "/bin/sh", "-c", "echo > " + started.string(), out.string()},
        file("printed.txt"), {}, {"TMPDIR=" + file("missing").string()});
    EXPECT_EQ(runner.wait(60s), 1);
    EXPECT_TRUE(fs::exists(out));
    EXPECT_EQ(test::read_file(out), "");
    EXPECT_FALSE(fs::exists(started));
}

// A caller's own TERM and TERMINFO do not reach the child beside the runner's: its environment
// holds one of each, and a program that reads the first (tput, run as the child itself, with no
// shell to keep only the last) finds the runner's entry.
TEST_F(TerminalDescriptionTest, TheCallersOwnDescriptionDoesNotReachTheChild) {
    const fs::path own = file("own-terminfo");
    fs::create_directory(own);
    const std::vector<std::string> caller = {"TERM=xterm", "TERMINFO=" + own.string()};
    const fs::path out = file("out.txt");
    {
        test::Process runner({test::kavrist_path(), "/usr/bin/tput", "cup", "5", "7", out.string()},
                             file("printed.txt"), {}, caller);
        EXPECT_EQ(runner.wait(60s), 0) << test::read_file(file("printed.txt"));
    }
    test::Process runner({test::kavrist_path(), "/usr/bin/grep", "-zc", "-e", "^TERM=", "-e",
                          "^TERMINFO=", "/proc/self/environ", out.string()},
                         file("printed.txt"), {}, caller);
    EXPECT_EQ(runner.wait(60s), 0);
    EXPECT_EQ(test::read_file(out), bom + "2\r\n");
}

// Run out of descriptors at any set-up step, the runner fails and leaves no directory either.
TEST_F(TerminalDescriptionTest, ASetUpThatRunsOutOfDescriptorsLeavesNoDirectory) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own (it reads /proc)";
#endif
    const fs::path temp = file("tmp");
    fs::create_directory(temp);
    const fs::path out = file("out.txt");
    int limit = 4;  // standard handles and the output file
    for (; limit < 64; ++limit) {
        const std::string command = "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ulimit -n " +
                                    std::to_string(limit) + "; exec '" + test::kavrist_path() +
                                    "' /bin/true '" + out.string() + "'";
        test::Process runner({"/bin/sh", "-c", command}, file("printed.txt"), {},
                             {"TMPDIR=" + temp.string()});
        const int exit_code = runner.wait(60s);
        EXPECT_TRUE(fs::is_empty(temp)) << limit;
        if (exit_code == 0) break;
        EXPECT_EQ(exit_code, 1) << limit;
    }
    EXPECT_GT(limit, 4);
    EXPECT_LT(limit, 64);
}

}  // namespace
}  // namespace kavrist
