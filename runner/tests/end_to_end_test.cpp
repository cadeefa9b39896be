// The built kavrist program run on real children under a pseudo terminal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "end_to_end_support.h"
#include "screen_test_support.h"

namespace kavrist {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

using test::bom;
using test::kavrist_path;
using test::lines_of;
using test::Process;
using test::Tmux;
using test::trimmed;

struct Outcome {
    int exit_code = -1;   // -1 when the program did not end by itself in time
    std::string printed;  // everything on its standard output and standard error
};

class KavristEndToEndTest : public testing::Test {
  protected:
    fs::path out() const { return dir_.file("out.txt"); }
    fs::path file(const std::string& name) const { return dir_.file(name); }

    Outcome run(const std::vector<std::string>& runner_args, const fs::path& directory = {},
                std::chrono::milliseconds timeout = 60s) {
        std::vector<std::string> args{kavrist_path()};
        args.insert(args.end(), runner_args.begin(), runner_args.end());
        return run_program(args, directory, timeout);
    }

    // Runs any program (one that starts the runner itself, for instance).
    Outcome run_program(const std::vector<std::string>& args, const fs::path& directory = {},
                        std::chrono::milliseconds timeout = 60s) {
        Process process(args, file("printed.txt"), directory);
        Outcome outcome;
        outcome.exit_code = process.wait(timeout);
        outcome.printed = test::read_file(file("printed.txt"));
        return outcome;
    }

    // Runs a shell command as the child with the output file last.
    Outcome run_shell(const std::string& command, std::vector<std::string> options = {}) {
        options.insert(options.end(), {"/bin/sh", "-c", command, out().string()});
        return run(options);
    }

    std::string snapshot() const { return test::read_file(out()); }

    // Waits until the snapshot reads expected while the runner runs; false when the runner ended
    // first or a minute passed.
    bool await_snapshot(Process& runner, const std::string& expected) const {
        for (const auto deadline = Clock::now() + 60s; Clock::now() < deadline;) {
            if (snapshot() == expected) return true;
            if (runner.wait(10ms) >= 0) return false;
        }
        return false;
    }

    test::TempDir dir_;
};

TEST_F(KavristEndToEndTest, TextAndColoursFromPrintf) {
    const Outcome outcome = run_shell(
        "printf 'plain text\\n\\033[31mred\\033[0m \\033[1;32mgreen\\033[0m\\n"
        "\\033[48;5;196m\\033[38;2;1;2;3mrgb\\033[m end\\n'",
        {"-color"});
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.printed, "");
    EXPECT_EQ(snapshot(), bom +
                              "plain text\r\n"
                              "\x1b[31mred\x1b[39m \x1b[32mgreen\x1b[0m\r\n"
                              "\x1b[38;2;1;2;3m\x1b[48;5;196mrgb\x1b[39m\x1b[49m end\r\n");
}

TEST_F(KavristEndToEndTest, WithoutColourTheSameOutputIsPlainText) {
    const Outcome outcome = run_shell("printf '\\033[31mred\\033[0m \\033[32mgreen\\n'");
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(snapshot(), bom + "red green\r\n");
}

TEST_F(KavristEndToEndTest, ClearAndDrawAtCursorPositions) {
    const Outcome outcome = run_shell(
        "printf 'noise\\nmore noise\\033[2J\\033[3;5Hthree\\033[1;1Hone"
        "\\033[5;2H\\033[31mfive\\033[0m\\033[3;3H\\033[1P'",
        {"-COLOR"});
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(snapshot(), bom + "one\r\n\r\n   three\r\n\r\n \x1b[31mfive\x1b[0m\r\n");
}

// A full-screen drawing of 120 x 30 using every kind of edit: the runner's snapshot shows the
// same text as tmux's capture of the same program at the same size.
constexpr const char* drawing_script = R"(#!/bin/sh
# A full-screen drawing of 120 x 30.
dashes=$(printf '%118s' '' | tr ' ' '-')
printf '\033[2J\033[H'
printf '+%s+' "$dashes"
r=2
while [ $r -le 29 ]; do printf '\033[%d;1H|\033[%d;120H|' $r $r; r=$((r+1)); done
printf '\033[30;1H+%s+' "$dashes"
printf '\033[3;50H\033[1;33mKavrist drawing test\033[0m'
printf '\033[5;5H\342\224\214\342\224\200\342\224\220 caf\303\251 \342\202\254 \342\224\224\342\224\230'
printf '\033[7;2Ha\tb\tc\td'
printf '\033[9;2Habcdefghij\033[9;4H\033[3@\033[9;14H\033[2P'
printf '\033[11;2H0123456789\033[11;5H\033[3X'
printf '\033[12;2HXXXXXXXXXX\033[12;6H\033[1K'
printf '\033[13;2HYYYYYYYYYY\033[13;6H\033[K'
printf '\033[15;2Hfirst\033[16;2Hsecond\033[20;2H\033%s\033[15;20r\033%s' 7 8
i=1; while [ $i -le 3 ]; do printf '\nscrolled %d' $i; i=$((i+1)); done
printf '\033[r'
printf '\033[22;2Hrow22\033[23;2Hrow23\033[24;2Hrow24\033[23;1H\033[1L\033[25;1H\033[1M'
printf '\033[27;100H%s' 'wrap-around-text-that-continues'
printf '\033[28;60HEND'
[ "$1" = hold ] && sleep 60
exit 0
)";

TEST_F(KavristEndToEndTest, FullScreenDrawingMatchesTmux) {
    const fs::path script = file("draw.sh");
    {
        std::ofstream out(script);
        out << drawing_script;
    }
    const Outcome outcome = run({"-rows=30", "/bin/sh", script.string(), out().string()});
    ASSERT_EQ(outcome.exit_code, 0);
    const std::string ours = snapshot();
    ASSERT_EQ(ours.substr(0, 3), bom);
    ASSERT_EQ(ours.substr(ours.size() - 2), "\r\n");

    const fs::path config = file("tmux.conf");
    {
        std::ofstream out(config);
        out << "set -g status off\nset -g default-size 120x30\n";
    }
    const std::string tmux = "env -u TMUX LANG=C.UTF-8 tmux -u -S " + file("tmux.sock").string() +
                             " -f " + config.string() + " ";
    ASSERT_EQ(
        std::system((tmux + "new-session -d -x 120 -y 30 -s draw 'sh " + script.string() + " hold'")
                        .c_str()),
        0);
    const fs::path capture = file("capture.txt");
    std::string theirs;
    for (const auto deadline = Clock::now() + 15s; Clock::now() < deadline;) {
        std::this_thread::sleep_for(100ms);
        if (std::system((tmux + "capture-pane -p -t draw > " + capture.string()).c_str()) != 0) {
            continue;
        }
        theirs = test::read_file(capture);
        if (theirs.find("END") != theirs.npos) break;
    }
    (void)std::system((tmux + "kill-server").c_str());
    ASSERT_NE(theirs.find("END"), theirs.npos) << theirs;

    const std::vector<std::string> expected = trimmed(lines_of(theirs, "\n"));
    EXPECT_EQ(expected.size(), 29u);  // the last row was deleted away
    EXPECT_EQ(lines_of(ours.substr(3), "\r\n"), expected);
}

TEST_F(KavristEndToEndTest, ExitCodesAreTheChildsOwn) {
    struct Case {
        std::string command;
        int exit_code;
    };
    for (const Case& c : std::vector<Case>{
             {"exit 3", 3}, {"exit 0", 0}, {"exit 255", 255}, {"kill -9 $$", 128 + 9}}) {
        const Outcome outcome = run_shell(c.command);
        EXPECT_EQ(outcome.exit_code, c.exit_code) << c.command;
        EXPECT_EQ(outcome.printed, "") << c.command;
        EXPECT_EQ(snapshot(), bom) << c.command;
    }
}

TEST_F(KavristEndToEndTest, ProgramThatPrintsNothingLeavesJustTheByteOrderMark) {
    const Outcome outcome = run({"/bin/true", out().string()});
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.printed, "");
    EXPECT_EQ(snapshot(), bom);
}

TEST_F(KavristEndToEndTest, TheFileFollowsTheScreenWhileTheChildRuns) {
    const std::string old_content(20000, 'o');  // emptied at start, never seen again
    {
        std::ofstream old(out(), std::ios::binary);
        old << old_content;
    }
    // The child prints each line only once the test has seen the one before in the file.
    const std::string seen_mark = file("seen").string();
    std::vector<std::string> args{kavrist_path(), "/bin/sh", "-c",
                                  "i=1; while [ $i -le 3 ]; do echo line $i; "
                                  "while [ ! -e '" +
                                      seen_mark +
                                      "'$i ]; do sleep 0.01; done; "
                                      "i=$((i+1)); done",
                                  out().string()};
    Process process(args, file("printed.txt"));
    std::set<std::string> seen;
    std::string expected = bom;
    std::vector<std::string> partial;
    for (int i = 1; i <= 3; ++i) {
        expected += "line " + std::to_string(i) + "\r\n";
        partial.push_back(expected);
    }
    int exit_code = -1;
    int acknowledged = 0;
    const auto deadline = Clock::now() + 60s;
    while (exit_code < 0 && Clock::now() < deadline) {
        const std::string now = test::read_file(out());
        seen.insert(now);
        if (acknowledged < 3 && now == partial[std::size_t(acknowledged)]) {
            std::ofstream(seen_mark + std::to_string(++acknowledged)).put('\n');
        }
        exit_code = process.wait(20ms);
    }
    EXPECT_EQ(exit_code, 0);
    EXPECT_EQ(acknowledged, 3);
    EXPECT_EQ(snapshot(), expected);
    // Each line was in a snapshot of its own while the child ran.
    EXPECT_TRUE(seen.contains(partial[0]));
    EXPECT_TRUE(seen.contains(partial[1]));
    seen.erase(expected);
    // The old file: read whole before the runner emptied it, in part while it did, or empty
    // between then and the first snapshot. No snapshot is a prefix of it (none lacks the mark).
    std::erase_if(seen, [&](const std::string& s) { return old_content.starts_with(s); });
    for (const std::string& s : seen) {
        EXPECT_EQ(s.substr(0, 3), bom);
        EXPECT_EQ(expected.substr(0, s.size()), s) << "a snapshot is a prefix of the final one";
    }
    EXPECT_EQ(test::read_file(file("printed.txt")), "");
}

TEST_F(KavristEndToEndTest, RowsOptionSetsTheTerminalSize) {
    EXPECT_EQ(run_shell("stty size", {"-rows=7"}).exit_code, 0);
    EXPECT_EQ(snapshot(), bom + "7 120\r\n");
    EXPECT_EQ(run_shell("stty size", {"-rows=0"}).exit_code, 0);
    EXPECT_EQ(snapshot(), bom + "100 120\r\n");

    // The screen has that many rows: older lines scroll away.
    EXPECT_EQ(run_shell("for i in 1 2 3 4 5 6; do echo $i; done", {"-Rows=3"}).exit_code, 0);
    EXPECT_EQ(snapshot(), bom + "5\r\n6\r\n");
}

TEST_F(KavristEndToEndTest, ChildStartsInTheProgramsDirectory) {
    fs::create_directories(file("sub"));
    {
        std::ofstream script(file("sub/where.sh"));
        script << "#!/bin/sh\npwd\n";
    }
    fs::permissions(file("sub/where.sh"), fs::perms::owner_all);
    const fs::path base = fs::canonical(file("sub")).parent_path();

    // A relative path is found from the runner's directory, the child runs in its own.
    EXPECT_EQ(run({"sub/where.sh", out().string()}, base).exit_code, 0);
    EXPECT_EQ(snapshot(), bom + (base / "sub").string() + "\r\n");

    // A program without a directory part inherits the runner's directory.
    EXPECT_EQ(run({"pwd", out().string()}, base).exit_code, 0);
    EXPECT_EQ(snapshot(), bom + base.string() + "\r\n");
}

TEST_F(KavristEndToEndTest, ArgumentsReachTheChildUnchanged) {
    EXPECT_EQ(run({"/bin/sh", "-c", "printf '[%s]' \"$@\"", "sh", "a b", "", "-color", "\"q\"",
                   out().string()})
                  .exit_code,
              0);
    EXPECT_EQ(snapshot(), bom + "[a b][][-color][\"q\"]\r\n");
}

TEST_F(KavristEndToEndTest, BadCommandLinesEndWithOneAndCreateNoFile) {
    const std::vector<std::vector<std::string>> cases = {
        {}, {"-color"}, {"-rows=40", "-color"}, {"-rows=40", out().string()}, {"/bin/true"},
    };
    for (const auto& args : cases) {
        const Outcome outcome = run(args);
        EXPECT_EQ(outcome.exit_code, 1) << args.size();
        EXPECT_EQ(outcome.printed, "");
        EXPECT_FALSE(fs::exists(out()));
    }
}

TEST_F(KavristEndToEndTest, OptionLikeTextWithoutItsFormIsTheProgram) {
    // "-rows" without the equals sign is the program: it cannot be started.
    const Outcome outcome = run({"-rows", "40", out().string()});
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.printed, "");
}

TEST_F(KavristEndToEndTest, UnstartableProgramsEndWithOne) {
    fs::create_directories(file("dir"));
    {
        std::ofstream plain(file("not-executable"));
        plain << "echo hi\n";
    }
    for (const std::string& program :
         {file("missing").string(), file("not-executable").string(), file("dir").string(),
          std::string("no-such-program-anywhere"), file("gone/prog").string()}) {
        const Outcome outcome = run({program, "arg", out().string()});
        EXPECT_EQ(outcome.exit_code, 1) << program;
        EXPECT_EQ(outcome.printed, "") << program;
        EXPECT_EQ(snapshot(), "") << program;  // created, never written
    }
}

// With too few file descriptors one set-up step after the output file fails (the terminal, a
// pipe, ...): each such limit ends the runner with 1, prints nothing, starts no child and
// leaves the created file empty; the first limit that is enough runs the child.
TEST_F(KavristEndToEndTest, EverySetUpStepThatFailsEndsWithOne) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own (it reads /proc)";
#endif
    const fs::path marker = file("marker");
    int limit = 4;  // standard handles and the output file
    for (; limit < 64; ++limit) {
        fs::remove(out());
        const std::string command = "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ulimit -n " +
                                    std::to_string(limit) + "; exec '" + kavrist_path() +
                                    "' /bin/sh -c 'touch " + marker.string() + "' '" +
                                    out().string() + "'";
        const Outcome outcome = run_program({"/bin/sh", "-c", command});
        EXPECT_EQ(outcome.printed, "") << limit;
        if (outcome.exit_code == 0) break;
        EXPECT_EQ(outcome.exit_code, 1) << limit;
        EXPECT_TRUE(fs::exists(out())) << limit;
        EXPECT_EQ(snapshot(), "") << limit;
        EXPECT_FALSE(fs::exists(marker)) << limit;
    }
    EXPECT_GT(limit, 4) << "a set-up step must fail with only the output file open";
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_EQ(snapshot(), bom);
}

TEST_F(KavristEndToEndTest, OutputFileInAMissingFolderStartsNothing) {
    // As the subreaper, the test inherits whatever the runner left behind when it ends: no
    // child of its own, running or not, means that nothing was started.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const fs::path marker = file("marker");
    const Outcome outcome =
        run({"/bin/sh", "-c", "touch " + marker.string(), file("missing/out.txt").string()});
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.printed, "");
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    (void)prctl(PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_FALSE(fs::exists(marker));
}

// Whether the process that wrote its id to pid_file is still there (a zombie counts as gone).
bool still_running(const fs::path& pid_file) {
    const std::string pid = test::read_file(pid_file);
    if (pid.empty()) return false;
    const std::string stat = test::read_file("/proc/" + std::to_string(std::stoi(pid)) + "/stat");
    const std::size_t end = stat.rfind(')');
    return end != stat.npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}

TEST_F(KavristEndToEndTest, GrandchildHoldingTheTerminalDoesNotKeepTheRunner) {
    const fs::path pid_file = file("grandchild.pid");
    // The child ends as soon as the grandchild has written its id; the grandchild sleeps on.
    const Outcome outcome = run_shell("sh -c 'trap \"\" HUP; echo $$ > " + pid_file.string() +
                                      ".new; mv " + pid_file.string() + ".new " +
                                      pid_file.string() + "; exec sleep 1000' & while [ ! -e " +
                                      pid_file.string() + " ]; do sleep 0.01; done; echo done");
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(snapshot(), bom + "done\r\n");
    const std::string pid = test::read_file(pid_file);
    ASSERT_FALSE(pid.empty());
    EXPECT_FALSE(still_running(pid_file)) << "ended when the runner closed the terminal";
    if (still_running(pid_file)) kill(std::stoi(pid), SIGKILL);
}

TEST_F(KavristEndToEndTest, InterruptDoesNotEndTheRunner) {
    // The signals arrive while the child runs: it has drawn its first line and waits for a file
    // that the test makes only after signalling.
    const std::string go = file("go").string();
    std::vector<std::string> args{
        kavrist_path(), "/bin/sh", "-c",
        "echo started; while [ ! -e '" + go + "' ]; do sleep 0.01; done; echo after; exit 4",
        out().string()};
    Process process(args, file("printed.txt"));
    for (const auto deadline = Clock::now() + 60s;
         test::read_file(out()) != bom + "started\r\n" && Clock::now() < deadline;) {
        ASSERT_EQ(process.wait(10ms), -1) << "the runner ended before the child had started";
    }
    ASSERT_EQ(test::read_file(out()), bom + "started\r\n");
    kill(process.pid(), SIGINT);
    kill(process.pid(), SIGQUIT);
    std::ofstream(go).put('\n');
    EXPECT_EQ(process.wait(60s), 4);
    EXPECT_EQ(snapshot(), bom + "started\r\nafter\r\n");
}

// Floods of text and of random bytes (invalid UTF-8, broken and endless sequences) end in
// time and leave a complete snapshot.
TEST_F(KavristEndToEndTest, FloodsOfOutputDoNotStallTheRunner) {
    const Outcome text = run_shell(
        "yes 'flood line with some text in it' | head -c 20000000;"
        " echo; echo last line");
    EXPECT_EQ(text.exit_code, 0);
    const std::string s = snapshot();
    EXPECT_EQ(s.substr(s.size() - 11), "last line\r\n");

    // Two BELs bring the parser back to Ground from any state, ESC c then resets the screen.
    const Outcome noise =
        run_shell("head -c 20000000 /dev/urandom; printf '\\007\\007\\033cclean end'");
    EXPECT_EQ(noise.exit_code, 0);
    EXPECT_EQ(noise.printed, "");
    EXPECT_EQ(snapshot(), bom + "clean end\r\n");
}

// A child that closes its own handles on the terminal still writes to it through /dev/tty:
// nothing of that is lost, and a flood of it does not block the child.
TEST_F(KavristEndToEndTest, OutputThroughTheTerminalAfterTheChildClosedItsHandlesIsKept) {
    const std::string closed = "echo first; exec 0<&- 1>&- 2>&-; ";
    const Outcome late = run_shell(closed + "sleep 0.3; echo later >/dev/tty");
    EXPECT_EQ(late.exit_code, 0);
    EXPECT_EQ(snapshot(), bom + "first\r\nlater\r\n");

    const Outcome flood = run_shell(closed + "sleep 0.3; seq 1 200000 >/dev/tty; exit 6");
    EXPECT_EQ(flood.exit_code, 6);
    const std::string s = snapshot();
    ASSERT_GE(s.size(), 16u);
    EXPECT_EQ(s.substr(s.size() - 16), "199999\r\n200000\r\n");
}

// Descendants that outlive the child, however they try, are ended when the runner closes the
// terminal: none is left once it has returned. None would end by itself within the minute the
// run may take, so a runner that waited for them would not return in time.
TEST_F(KavristEndToEndTest, NothingTheRunnerStartedOutlivesIt) {
    const std::string pid_file = file("descendant.pid").string();
    const std::string record = "trap \"\" HUP; echo $$ > " + pid_file + "; ";
    struct Case {
        std::string name;
        std::string start;  // starts the descendant in the background
    };
    const std::vector<Case> cases = {
        {"ignores hang-up", "sh -c '" + record + "exec sleep 1000' &"},
        {"ignores hang-up and keeps a core busy", "sh -c '" + record + "while :; do :; done' &"},
        {"left the session", "setsid sh -c '" + record + "exec sleep 1000' &"},
        {"stopped", "sh -c '" + record + "kill -STOP $$; exec sleep 1000' &"},
    };
    for (const Case& c : cases) {
        fs::remove(pid_file);
        const Outcome outcome =
            run_shell(c.start + " while [ ! -s " + pid_file + " ]; do sleep 0.01; done; echo done");
        EXPECT_EQ(outcome.exit_code, 0) << c.name;
        EXPECT_EQ(snapshot(), bom + "done\r\n") << c.name;
        ASSERT_FALSE(test::read_file(pid_file).empty()) << c.name;
        EXPECT_FALSE(still_running(pid_file)) << c.name;
        if (still_running(pid_file)) kill(std::stoi(test::read_file(pid_file)), SIGKILL);
    }
}

// What is left on the terminal is hung up before it is killed, so that it can end by itself;
// a stopped process is continued so that it sees the hang-up. A leftover that a busy machine
// keeps from answering within the runner's grace is killed unheard, like one never hung up: a
// case holds once an attempt has seen the answer, and is tried up to five times.
TEST_F(KavristEndToEndTest, LeftoverProcessesAreHungUpFirst) {
    const std::string pid_file = file("leftover.pid").string();
    const std::string seen = file("hangup").string();
    struct Case {
        std::string name;
        std::string launcher;    // "setsid " leaves the session and the kernel's own hang-up
        std::string stop;        // run by the leftover after it has written its id
        std::string wait_until;  // the child ends once this holds
    };
    const std::string stopped = "grep -q ') T' /proc/$(cat " + pid_file + ")/stat";
    const std::vector<Case> cases = {
        {"running", "", "", "[ -s " + pid_file + " ]"},
        {"left the session", "setsid ", "", "[ -s " + pid_file + " ]"},
        {"stopped", "", "kill -STOP $$;", "[ -s " + pid_file + " ] && " + stopped},
    };
    for (const Case& c : cases) {
        std::string answer;
        for (int attempt = 0; attempt < 5 && answer.empty(); ++attempt) {
            fs::remove(pid_file);
            fs::remove(seen);
            const std::string leftover = c.launcher + "sh -c 'trap \"echo hup > " + seen +
                                         "; exit\" HUP; echo $$ > " + pid_file + ".new; mv " +
                                         pid_file + ".new " + pid_file + "; " + c.stop +
                                         " while :; do sleep 1 & wait; done' &";
            const Outcome outcome =
                run_shell(leftover + " until " + c.wait_until + "; do sleep 0.01; done; echo done");
            EXPECT_EQ(outcome.exit_code, 0) << c.name;
            EXPECT_EQ(snapshot(), bom + "done\r\n") << c.name;
            answer = test::read_file(seen);
            if (still_running(pid_file)) kill(std::stoi(test::read_file(pid_file)), SIGKILL);
        }
        EXPECT_EQ(answer, "hup\n") << c.name;
    }
}

// Started with SIGCHLD ignored, the runner still reports the child's exit code, and the child
// gets the default disposition back too (its own wait works).
TEST_F(KavristEndToEndTest, ExitCodeSurvivesAnIgnoredChildSignal) {
    struct Case {
        std::string command;
        int exit_code;
    };
    for (const Case& c : std::vector<Case>{{"exit 7", 7}, {"(exit 5) & wait $!; exit $?", 5}}) {
        const Outcome outcome =
            run_program({"/usr/bin/perl", "-e", "$SIG{CHLD} = 'IGNORE'; exec @ARGV or exit 99",
                         kavrist_path(), "/bin/sh", "-c", c.command, out().string()});
        EXPECT_EQ(outcome.exit_code, c.exit_code) << c.command;
        EXPECT_EQ(outcome.printed, "") << c.command;
    }
}

// Started with any of its standard handles closed, the runner's own files take the lowest
// descriptors (the terminal may sit on 0, 1 or 2 itself): the child still gets the terminal as
// its input, output and error, in all eight combinations.
TEST_F(KavristEndToEndTest, ClosedStandardHandlesStillGiveTheChildTheTerminal) {
    const std::vector<std::string> closers = {" <&-", " >&-", " 2>&-"};
    for (int closed = 0; closed < 8; ++closed) {
        std::string command = "exec '" + kavrist_path() +
                              "' /bin/sh -c 'echo out; echo err >&2; tty >/dev/null && echo in' '" +
                              out().string() + "'";
        for (int fd = 0; fd < 3; ++fd) {
            if ((closed >> fd) & 1) command += closers[std::size_t(fd)];
        }
        const Outcome outcome = run_program({"/bin/sh", "-c", command});
        EXPECT_EQ(outcome.exit_code, 0) << command;
        EXPECT_EQ(outcome.printed, "") << command;
        EXPECT_EQ(snapshot(), bom + "out\r\nerr\r\nin\r\n") << command;
    }
}

// Told to stop (SIGTERM from timeout(1) or a service manager, SIGHUP from a closed terminal), the
// runner hangs up the child, keeps what it draws in answer, ends everything it left behind, in
// the session or out of it, and exits with 128 plus the signal's number. The child marks that it
// has answered; a busy machine may keep it from answering within the runner's grace, and it is
// then killed before it draws anything, or before it marks what it drew: such an attempt is made
// again, up to five times.
TEST_F(KavristEndToEndTest, StopSignalsEndTheChildAndEverythingItLeft) {
    const std::string child_pid = file("child.pid").string();
    const std::string in_session = file("in-session.pid").string();
    const std::string left_session = file("left-session.pid").string();
    const std::string answered = file("answered").string();
    const auto leftover = [](const std::string& launcher, const std::string& pid_file) {
        return launcher + "sh -c 'trap \"\" HUP; echo $$ > " + pid_file + ".new; mv " + pid_file +
               ".new " + pid_file + "; exec sleep 100' & ";
    };
    const std::string script = "trap 'echo bye; : > " + answered + "; exit 3' HUP; echo $$ > " +
                               child_pid + "; " + leftover("", in_session) +
                               leftover("setsid ", left_session) + "until [ -s " + in_session +
                               " ] && [ -s " + left_session +
                               " ]; do sleep 0.01; done; echo started; "
                               "while :; do sleep 1 & wait; done";
    const std::string started = bom + "started\r\n";
    std::string unanswered;
    for (const int signal : {SIGTERM, SIGHUP}) {
        bool answer_seen = false;
        for (int attempt = 0; attempt < 5 && !answer_seen; ++attempt) {
            for (const std::string& name : {child_pid, in_session, left_session, answered}) {
                fs::remove(name);
            }
            Process runner({kavrist_path(), "/bin/sh", "-c", script, out().string()},
                           file("printed.txt"));
            ASSERT_TRUE(await_snapshot(runner, started)) << signal << snapshot();
            kill(runner.pid(), signal);
            EXPECT_EQ(runner.wait(60s), 128 + signal) << signal;
            answer_seen = fs::exists(answered);
            if (answer_seen) {
                EXPECT_EQ(snapshot(), started + "bye\r\n") << signal;
            } else {
                EXPECT_TRUE(snapshot() == started || snapshot() == started + "bye\r\n")
                    << signal << snapshot();
            }
            EXPECT_EQ(test::read_file(file("printed.txt")), "") << signal;
            for (const std::string& pid_file : {child_pid, in_session, left_session}) {
                EXPECT_FALSE(still_running(pid_file)) << signal << " " << pid_file;
                if (still_running(pid_file)) kill(std::stoi(test::read_file(pid_file)), SIGKILL);
            }
        }
        if (!answer_seen) unanswered += " " + std::to_string(signal);
    }
    if (!unanswered.empty()) {
        GTEST_SKIP() << "the child never answered signal" << unanswered
                     << " within the runner's grace (a busy machine)";
    }
}

// The child starts with the signal mask and the dispositions the runner was given, not with the
// runner's own: nothing blocked, a hang-up ignored by nohup(1) stays ignored, and a termination
// the runner was started with blocked stays blocked.
TEST_F(KavristEndToEndTest, TheChildGetsTheSignalStateTheRunnerWasGiven) {
    struct Case {
        std::string name;
        std::string start;  // a perl statement run before the runner is started in its place
        uint64_t blocked;   // of the hang-up and termination bits, those the child blocks
        uint64_t ignored;   // and those it ignores
    };
    const auto bit = [](int signal) { return uint64_t(1) << (signal - 1); };
    for (const Case& c : std::vector<Case>{
             {"defaults", "", 0, 0},
             {"hang-up ignored", "$SIG{HUP} = 'IGNORE';", 0, bit(SIGHUP)},
             {"termination blocked",
              "use POSIX; sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGTERM)) or exit 98;",
              bit(SIGTERM), 0}}) {
        // awk itself is the child: a shell would clear its mask.
        const Outcome outcome = run_program(
            {"/usr/bin/perl", "-e", c.start + " exec @ARGV or exit 99", kavrist_path(),
             "/usr/bin/awk", "/^Sig(Blk|Ign):/ { print $2 }", "/proc/self/status", out().string()});
        ASSERT_EQ(outcome.exit_code, 0) << c.name;
        const std::vector<std::string> masks = lines_of(snapshot().substr(3), "\r\n");
        ASSERT_EQ(masks.size(), 2u) << c.name << snapshot();
        const uint64_t stop_bits = bit(SIGHUP) | bit(SIGTERM);
        EXPECT_EQ(std::stoull(masks[0], nullptr, 16) & stop_bits, c.blocked) << c.name;
        EXPECT_EQ(std::stoull(masks[1], nullptr, 16) & stop_bits, c.ignored) << c.name;
    }
}

// Under nohup(1) a hang-up does not stop the runner: it keeps waiting for the child, whose own
// exit code it returns. Each line the child prints is in a snapshot made after a wait that began
// after the signal had been sent, so a runner that took the signal would have stopped by then.
TEST_F(KavristEndToEndTest, AHangUpIgnoredAtStartDoesNotStopTheRunner) {
    const std::string go = file("go").string();
    const std::string script = "echo started; for step in 1 2 3; do until [ -e " + go +
                               "$step ]; do sleep 0.01; done; echo step $step; done; exit 4";
    Process runner({"/usr/bin/perl", "-e", "$SIG{HUP} = 'IGNORE'; exec @ARGV or exit 99",
                    kavrist_path(), "/bin/sh", "-c", script, out().string()},
                   file("printed.txt"));
    std::string expected = bom + "started\r\n";
    ASSERT_TRUE(await_snapshot(runner, expected));
    kill(runner.pid(), SIGHUP);
    for (int step = 1; step <= 2; ++step) {
        std::ofstream(go + std::to_string(step)).put('\n');
        expected += "step " + std::to_string(step) + "\r\n";
        ASSERT_TRUE(await_snapshot(runner, expected)) << step << snapshot();
    }
    std::ofstream(go + "3").put('\n');
    EXPECT_EQ(runner.wait(60s), 4);
    EXPECT_EQ(snapshot(), expected + "step 3\r\n");
}

// When the thread that reads the terminal cannot start (here its stack, as large as the stack
// limit of 1 PiB, does not fit in the address space), nothing would read what the child writes:
// the runner ends the child as it ends leftovers, fails like any set-up step after the output
// file (exit code 1, the file created and empty) and leaves nothing running.
TEST_F(KavristEndToEndTest, AReaderThatCannotStartEndsTheChildAndFails) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "the thread sanitizer's memory layout does not start under that stack limit";
#endif
    // As the subreaper, the test inherits whatever the runner left behind.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::string pid_file = file("child.pid").string();
    for (const std::string& child : {"echo $$ > " + pid_file + "; exec seq 1 200000",
                                     "trap \"\" HUP; echo $$ > " + pid_file + "; exec sleep 100"}) {
        fs::remove(pid_file);
        const std::string command = "ulimit -s 1099511627776 && exec '" + kavrist_path() +
                                    "' /bin/sh -c '" + child + "' '" + out().string() + "'";
        const Outcome outcome = run_program({"/bin/sh", "-c", command});
        if (outcome.exit_code == 0 && snapshot().ends_with("200000\r\n")) {
            (void)prctl(PR_SET_CHILD_SUBREAPER, 0);
            GTEST_SKIP() << "the reader thread started under these limits";
        }
        EXPECT_EQ(outcome.exit_code, 1) << child;
        EXPECT_EQ(outcome.printed, "") << child;
        EXPECT_TRUE(fs::exists(out())) << child;
        EXPECT_EQ(snapshot(), "") << child;
        errno = 0;
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << child << ": a process was left";
        EXPECT_EQ(errno, ECHILD) << child;
        if (still_running(pid_file)) kill(std::stoi(test::read_file(pid_file)), SIGKILL);
    }
    (void)prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A process of the test's own that starts a session of its own, as a daemon does, and then does
// nothing until the object goes. Only a signal can end it earlier.
class Daemon {
  public:
    Daemon() {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            // Answers every byte it is sent until the test's end closes.
            close(ends[0]);
            (void)signal(SIGHUP, SIG_DFL);
            (void)setsid();
            char byte = 'r';
            do {
                if (send(ends[1], &byte, 1, MSG_NOSIGNAL) != 1) _exit(1);
            } while (recv(ends[1], &byte, 1, 0) == 1);
            _exit(0);
        }
        close(ends[1]);
        channel_ = ends[0];
        char ready = 0;
        if (pid_ < 0 || recv(channel_, &ready, 1, 0) != 1) pid_ = -1;
    }
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;
    ~Daemon() {
        if (channel_ >= 0) close(channel_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }

    pid_t pid() const { return pid_; }

    // Whether it still answers: a signal that ends it, sent at any time before the call, makes
    // it end instead of answering.
    bool answers() const {
        char byte = 'p';
        return pid_ > 0 && send(channel_, &byte, 1, MSG_NOSIGNAL) == 1 &&
               recv(channel_, &byte, 1, 0) == 1;
    }

  private:
    pid_t pid_ = -1;
    int channel_ = -1;
};

constexpr const char* last_pid_file = "/proc/sys/kernel/ns_last_pid";

bool write_last_pid(pid_t pid) {
    const int fd = open(last_pid_file, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const std::string text = std::to_string(pid);
    const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    return written;
}

// A daemon started right after the kernel's last handed-out id was set to the one before pid: it
// gets pid unless that id is in use or another process forked in between. The counter is put
// back right after, so that other processes go on with fresh ids. Null where the counter cannot
// be written (no privilege, or no such file).
std::unique_ptr<Daemon> start_daemon_as(pid_t pid) {
    const std::string before = test::read_file(last_pid_file);
    if (before.empty() || !write_last_pid(pid - 1)) return nullptr;
    auto daemon = std::make_unique<Daemon>();
    const std::string now = test::read_file(last_pid_file);
    if (!now.empty() && std::stoi(now) < std::stoi(before)) (void)write_last_pid(std::stoi(before));
    return daemon;
}

// Whether pid names a child of the runner that has ended and has not been reaped.
bool unreaped_child(pid_t pid, pid_t runner) {
    const std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t end = stat.rfind(')');
    if (end == stat.npos || end + 2 >= stat.size() || stat[end + 2] != 'Z') return false;
    return std::atoi(stat.c_str() + end + 4) == runner;
}

// While the runner ends what the child left (here a leftover that survives the hang-up, so the
// clean-up lasts its whole grace), a daemon that starts with the child's id and a session of
// that id is never signalled. The runner keeps the child unreaped until the clean-up is over, so
// the id cannot be handed out at all; were it free, the daemon would take it. An attempt counts
// when the id was found held by the unreaped child during the clean-up, or when the daemon got
// it before the leftover ended (the clean-up then still scans after it); an attempt lost to a
// busy machine is made again.
TEST_F(KavristEndToEndTest, AProcessThatTakesTheChildsIdIsNeverSignalled) {
    const std::string child_pid = file("child.pid").string();
    const std::string leftover_pid = file("leftover.pid").string();
    const std::string hung_up = file("hung-up").string();
    const std::string script = "echo $$ > " + child_pid + ".new; mv " + child_pid + ".new " +
                               child_pid + "; setsid sh -c 'trap \"echo > " + hung_up +
                               "\" HUP; echo $$ > " + leftover_pid + ".new; mv " + leftover_pid +
                               ".new " + leftover_pid +
                               "; while :; do sleep 1 & wait; done' & until [ -s " + leftover_pid +
                               " ]; do sleep 0.01; done";
    for (int attempt = 0; attempt < 5; ++attempt) {
        for (const std::string& name : {child_pid, leftover_pid, hung_up}) fs::remove(name);
        Process runner({kavrist_path(), "/bin/sh", "-c", script, out().string()},
                       file("printed.txt"));
        const pid_t runner_pid = runner.pid();
        // The clean-up has begun once the leftover has been hung up.
        for (const auto deadline = Clock::now() + 60s;
             !fs::exists(hung_up) && Clock::now() < deadline && runner.wait(5ms) < 0;) {
        }
        ASSERT_TRUE(fs::exists(hung_up)) << "the leftover was not hung up";
        const pid_t child = std::stoi(test::read_file(child_pid));
        // A daemon that got another id goes at once: that id may be one that another test
        // still has on record.
        std::unique_ptr<Daemon> daemon;
        bool held = false;
        for (int tries = 0; tries < 50 && still_running(leftover_pid); ++tries) {
            std::unique_ptr<Daemon> started = start_daemon_as(child);
            if (started == nullptr) GTEST_SKIP() << "cannot write " << last_pid_file;
            ASSERT_GT(started->pid(), 0);
            if (started->pid() == child) {
                daemon = std::move(started);
                break;
            }
            held = unreaped_child(child, runner_pid);
            if (held) break;
        }
        const bool in_time = still_running(leftover_pid);
        EXPECT_EQ(runner.wait(60s), 0);
        if (daemon != nullptr) {
            EXPECT_TRUE(daemon->answers()) << "the runner signalled a daemon with the child's id";
        }
        if (held || (in_time && daemon != nullptr)) return;
        if (still_running(leftover_pid)) kill(std::stoi(test::read_file(leftover_pid)), SIGKILL);
    }
    GTEST_SKIP() << "the child's id could not be tried while the clean-up ran (a busy machine)";
}

// The bytes the child wrote, as script(1) recorded them, without its header and footer lines.
std::string recorded_stream(const std::string& record) {
    const std::size_t start = record.find('\n');
    if (start == record.npos) return {};
    const std::size_t end = record.rfind("\nScript done on ");
    return record.substr(start + 1, (end == record.npos ? record.size() : end) - start - 1);
}

// Full-screen programs that draw from terminfo, started from a caller whose TERM is xterm: the
// child is told a terminal type whose sequences the screen implements, so the snapshot shows
// what tmux shows for the very same bytes at the same size.
TEST_F(KavristEndToEndTest, FullScreenProgramsMatchTmux) {
    {
        std::ofstream text(file("sample.txt"));
        for (int i = 1; i <= 200; ++i) {
            text << "line " << i << ':';
            for (int j = 0; j < (i * 7) % 31; ++j) text << " word" << (i * j) % 97;
            if (i % 5 == 0) text << "\ttab\tend";
            text << '\n';
        }
    }
    EXPECT_EQ(run_shell("printf '%s' \"$TERM\"").exit_code, 0);
    const std::string term = snapshot().substr(3);

    struct Case {
        std::string name;
        std::string command;
        std::string drawn;  // in the snapshot once the program has drawn and waits for keys
    };
    const std::string pid_file = file("program.pid").string();
    const std::vector<Case> cases = {
        {"top", "top -n 1", ""},
        {"less", "echo $$ > " + pid_file + "; exec less sample.txt", "sample.txt"},
        {"vim",
         "echo $$ > " + pid_file +
             "; exec vim -u NONE -i NONE -n -N "
             "-c \"set ruler laststatus=2\" sample.txt",
         "200L"},
    };
    for (const Case& c : cases) {
        fs::remove(pid_file);
        const fs::path record = file(c.name + ".record");
        std::vector<std::string> args{kavrist_path(), "-rows=30",      "script",      "-qfc",
                                      c.command,      record.string(), out().string()};
        Process process(args, file("printed.txt"), file(""),
                        {"TERM=xterm", "SHELL=/bin/sh", "LANG=C.UTF-8"});
        int exit_code = -1;
        if (!c.drawn.empty()) {
            // Waits for the drawing, then ends the program without letting it tidy up.
            const auto deadline = Clock::now() + 30s;
            while (Clock::now() < deadline && snapshot().find(c.drawn) == std::string::npos &&
                   (exit_code = process.wait(20ms)) < 0) {
            }
            ASSERT_NE(snapshot().find(c.drawn), std::string::npos) << c.name << snapshot();
            ASSERT_FALSE(test::read_file(pid_file).empty()) << c.name;
            kill(std::stoi(test::read_file(pid_file)), SIGKILL);
        }
        if (exit_code < 0) exit_code = process.wait(30s);
        ASSERT_GE(exit_code, 0) << c.name;
        const std::string ours = snapshot();
        ASSERT_GE(ours.size(), 3u) << c.name;

        {
            std::ofstream stream(file(c.name + ".stream"), std::ios::binary);
            stream << recorded_stream(test::read_file(record));
        }
        Tmux tmux(file(""), 30);
        ASSERT_TRUE(
            tmux.start("stty -echo; cat " + file(c.name + ".stream").string() + "; exec sleep 60"))
            << c.name;
        const std::vector<std::string> our_lines = lines_of(ours.substr(3), "\r\n");
        std::vector<std::string> expected;
        for (const auto deadline = Clock::now() + 15s; Clock::now() < deadline;) {
            if (const std::optional<std::string> theirs = tmux.capture()) {
                expected = trimmed(lines_of(*theirs, "\n"));
                if (expected == our_lines) break;
            }
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_GE(our_lines.size(), 10u) << c.name;
        EXPECT_EQ(our_lines, expected) << c.name;
    }
    EXPECT_EQ(term, "kavrist-color\r\n");
}

}  // namespace
}  // namespace kavrist
