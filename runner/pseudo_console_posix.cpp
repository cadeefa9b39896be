// The pseudo console as a POSIX pseudo terminal: the child runs in a session of its own with the
// slave side as its controlling terminal and its standard handles; the runner keeps the master,
// and a hold on the slave side so that the output stays readable until the runner closes it.
// The child stays unreaped until close() has ended everything it left, so that its id, and the
// id of its session, name nobody else while the clean-up goes by them.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "descendants_posix.h"
#include "pseudo_console.h"

extern char** environ;

namespace kavrist {

namespace {

using Clock = std::chrono::steady_clock;

// After the child has ended, whatever it wrote is already in the terminal; the reader takes what
// keeps arriving until the output has been quiet this long, and never for longer than the
// drain limit, so a grandchild that holds the terminal open cannot keep the runner alive.
constexpr std::chrono::milliseconds drain_quiet{100};
constexpr std::chrono::milliseconds drain_limit{1000};

// Granularity of the wait when the kernel offers no process descriptor.
constexpr std::chrono::milliseconds poll_nap{10};

// Exit code of a child killed by a signal, as POSIX shells report it.
constexpr int signal_exit_base = 128;

// Keeps trying a call that a caught signal interrupted.
template <class Call>
auto retry(Call call) {
    for (;;) {
        auto result = call();
        if (result >= 0 || errno != EINTR) return result;
    }
}

// A program path with a slash is found from the runner's directory, also when the child starts
// in another one.
NativeString resolve_program(const NativeString& program) {
    if (program.empty() || program.front() == '/' || program.find('/') == program.npos) {
        return program;
    }
    std::vector<char> cwd(4096);
    if (::getcwd(cwd.data(), cwd.size()) == nullptr) return program;
    return NativeString(cwd.data()) + "/" + program;
}

// Makes the slave side the standard input, output and error. A runner started with some of them
// closed may hold the slave on one of those descriptors itself: dup2 onto the same descriptor
// does nothing, so there the close-on-exec flag is cleared instead.
bool attach_standard_handles(int slave) {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (slave == fd ? ::fcntl(fd, F_SETFD, 0) < 0 : ::dup2(slave, fd) < 0) return false;
    }
    return true;
}

// Runs in the forked child: only async-signal-safe calls from here to exec. On failure the
// errno goes to the runner through the close-on-exec report pipe. The child gets back the
// signal mask the runner was started with.
[[noreturn]] void exec_child(int slave, int report, const char* path, char* const* argv,
                             char* const* envp, const char* directory, const sigset_t& mask) {
    int error = 0;
    if (::sigprocmask(SIG_SETMASK, &mask, nullptr) < 0 || ::setsid() < 0 ||
        ::ioctl(slave, TIOCSCTTY, 0) < 0 || !attach_standard_handles(slave)) {
        error = errno;
    } else if (directory != nullptr && ::chdir(directory) < 0) {
        error = errno;
    } else {
        ::execvpe(path, argv, envp);
        error = errno;
    }
    (void)!::write(report, &error, sizeof error);
    ::_exit(127);
}

// The exit code of an ended child, as POSIX shells report it.
uint32_t exit_code_of(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) return uint32_t(info.si_status);
    if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
        return uint32_t(signal_exit_base + info.si_status);
    }
    return 0;
}

// The runner's environment with the child's terminal type, and the directory of its
// description, in place of the caller's. The caller's type may use sequences that mean
// something else on the screen, or that it does not know (xterm resets attributes with a
// character-set switch, ESC ( B, that the screen would print).
std::vector<std::string> child_environment(const TerminfoDirectory& terminfo) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "TERM=", 5) != 0 && std::strncmp(*entry, "TERMINFO=", 9) != 0) {
            entries.emplace_back(*entry);
        }
    }
    entries.push_back("TERM=" + std::string(TerminfoDirectory::terminal_name));
    entries.push_back("TERMINFO=" + terminfo.path());
    return entries;
}

}  // namespace

std::optional<ConsoleApi> load_console_api() { return ConsoleApi{}; }

std::unique_ptr<PseudoConsole> PseudoConsole::start(const ConsoleApi&, const ChildLaunch& launch) {
    std::unique_ptr<PseudoConsole> console(new PseudoConsole());

    winsize size{};
    size.ws_row = static_cast<unsigned short>(launch.rows);
    size.ws_col = static_cast<unsigned short>(launch.columns);
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, &size) < 0) return nullptr;
    console->master_ = Descriptor(master);
    console->slave_ = Descriptor(slave);
    (void)::fcntl(master, F_SETFD, FD_CLOEXEC);
    (void)::fcntl(slave, F_SETFD, FD_CLOEXEC);

    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) < 0) return nullptr;
    console->wake_read_ = Descriptor(wake[0]);
    console->wake_write_ = Descriptor(wake[1]);

    // Stop requests are read from a descriptor in the wait: they stay blocked in the runner, in
    // the reader thread it starts next, and for the rest of its life (one that comes after the
    // wait changes nothing); one that came before waits here. The child gets the caller's mask
    // back.
    console->stop_ = StopRequests::open();
    if (!console->stop_) return nullptr;

    std::optional<TerminfoDirectory> terminfo = TerminfoDirectory::create();
    if (!terminfo) return nullptr;
    console->terminfo_.emplace(std::move(*terminfo));

    int report_ends[2];
    if (::pipe2(report_ends, O_CLOEXEC) < 0) return nullptr;
    const Descriptor report_read(report_ends[0]);
    Descriptor report_write(report_ends[1]);

    // Everything the child needs is made before the fork.
    const NativeString path = resolve_program(launch.arguments.front());
    std::vector<char*> argv;
    for (const NativeString& arg : launch.arguments) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const std::vector<std::string> environment = child_environment(*console->terminfo_);
    std::vector<char*> envp;
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    const char* directory = launch.working_directory ? launch.working_directory->c_str() : nullptr;

    adopt_orphans();
    const pid_t child = ::fork();
    if (child == 0) {
        exec_child(slave, report_write.get(), path.c_str(), argv.data(), envp.data(), directory,
                   console->stop_->caller_mask());
    }
    (void)report_write.reset();
    if (child < 0) return nullptr;
    console->child_ = child;

    // The report pipe closes at exec; bytes in it mean the child could not start.
    int error = 0;
    const ssize_t got = retry([&] { return ::read(report_read.get(), &error, sizeof error); });
    if (got != 0) {
        int status = 0;
        (void)retry([&] { return ::waitpid(child, &status, 0); });
        console->child_ = -1;
        return nullptr;
    }
    console->pidfd_ = Descriptor(int(::syscall(SYS_pidfd_open, child, 0)));
    return console;
}

std::size_t PseudoConsole::read(std::span<uint8_t> buffer) {
    for (;;) {
        pollfd fds[2] = {{master_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
        int timeout = -1;
        if (draining_) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(drain_deadline_ - Clock::now());
            if (left.count() <= 0) return 0;
            timeout = int(std::min(left, drain_quiet).count());
        }
        const int ready = ::poll(fds, draining_ ? 1 : 2, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        if (ready == 0) return 0;  // quiet while draining: the output has ended
        if (fds[0].revents != 0) {
            const ssize_t got = ::read(master_.get(), buffer.data(), buffer.size());
            if (got > 0) return std::size_t(got);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            return 0;  // EIO: the runner's hold is gone and so is every other holder
        }
        if (!draining_ && fds[1].revents != 0) {
            draining_ = true;
            drain_deadline_ = Clock::now() + drain_limit;
        }
    }
}

bool PseudoConsole::wait_for_exit(std::chrono::milliseconds timeout) {
    if (child_code_ || stop_signal_) return true;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        siginfo_t info{};
        const int waited = retry(
            [&] { return ::waitid(P_PID, id_t(child_), &info, WEXITED | WNOHANG | WNOWAIT); });
        if (waited < 0) return true;  // the wait failed
        if (info.si_pid == child_) {
            child_code_ = exit_code_of(info);
            return true;
        }
        stop_signal_ = stop_->take();
        if (stop_signal_) return true;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        // Without a process descriptor the child's end is looked for after every nap.
        pollfd fds[2] = {{pidfd_.get(), POLLIN, 0}, {stop_->descriptor(), POLLIN, 0}};
        const auto nap = pidfd_ ? left : std::min(left, poll_nap);
        if (::poll(fds, 2, int(nap.count())) < 0 && errno != EINTR) return true;  // the wait failed
    }
}

uint32_t PseudoConsole::exit_code() {
    if (stop_signal_) return uint32_t(signal_exit_base + *stop_signal_);
    return child_code_.value_or(0);
}

// Whatever still runs in the child's session or below the runner is ended, the child too when
// it still runs; only then is the child reaped. The runner then lets go of the slave side, and
// the reader drains what is left within its bounds: what the processes drew in answer to the
// hang-up is read in full before the drain's time limits start.
void PseudoConsole::close() {
    if (child_ > 0) {
        end_descendants(child_);
        (void)retry([&] { return ::waitpid(child_, nullptr, WNOHANG); });
        child_ = -1;
    }
    (void)slave_.reset();
    const char wake = 1;
    (void)!::write(wake_write_.get(), &wake, 1);
}

}  // namespace kavrist
