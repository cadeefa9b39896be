// Finds the runner's descendants in /proc and ends them: a hang-up first, a kill after a short
// grace. Each process is named by its id and start time, and signalled through a process
// descriptor opened after that pair was checked again, so a reused id is never signalled.

#include "descendants_posix.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace kavrist {

namespace {

using Clock = std::chrono::steady_clock;

// How long the hung-up processes have to end by themselves, and how long the runner then waits
// for the killed ones to vanish before it gives up on them.
constexpr std::chrono::milliseconds hangup_grace{300};
constexpr std::chrono::milliseconds kill_limit{2000};

// Longest wait before /proc is read again, to find processes started in the meantime.
constexpr std::chrono::milliseconds rescan_period{20};

struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t session = 0;
    uint64_t start = 0;  // start time in clock ticks since boot: with the id, names one process
    bool zombie = false;
};

// One open descriptor, closed when the owner goes.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&&) = delete;
    Descriptor(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

std::optional<ProcessEntry> read_entry(pid_t pid) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    const Descriptor file(::open(path, O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return std::nullopt;
    char text[1024];
    const ssize_t got = ::read(file.get(), text, sizeof text - 1);
    if (got <= 0) return std::nullopt;
    text[got] = '\0';
    // The command name may hold spaces and parentheses: the fields follow the last ')'.
    const char* at = std::strrchr(text, ')');
    if (at == nullptr || at[1] != ' ') return std::nullopt;
    at += 2;
    ProcessEntry entry;
    entry.pid = pid;
    entry.zombie = *at == 'Z' || *at == 'X';
    // Fields from the fourth on: parent, group, session, ..., start time (the 22nd).
    char* end = nullptr;
    for (int field = 4; field <= 22; ++field) {
        at = std::strchr(at, ' ');
        if (at == nullptr) return std::nullopt;
        const unsigned long long value = std::strtoull(at + 1, &end, 10);
        if (field == 4) entry.parent = pid_t(value);
        if (field == 6) entry.session = pid_t(value);
        if (field == 22) entry.start = value;
        at = end;
    }
    return entry;
}

// The processes of the session and every descendant of the runner, zombies included.
std::vector<ProcessEntry> find_descendants(pid_t session) {
    std::vector<ProcessEntry> all;
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* item = ::readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(item->d_name, &end, 10);
            if (pid <= 0 || *end != '\0') continue;
            if (std::optional<ProcessEntry> entry = read_entry(pid_t(pid))) all.push_back(*entry);
        }
        ::closedir(proc);
    }
    const pid_t runner = ::getpid();
    std::vector<pid_t> ours{runner};
    std::vector<ProcessEntry> found;
    // A parent may be listed after its children: repeat until no entry joins.
    for (bool joined = true; joined;) {
        joined = false;
        for (ProcessEntry& entry : all) {
            if (entry.pid == 0 || entry.pid == runner) continue;
            if (entry.session != session &&
                std::find(ours.begin(), ours.end(), entry.parent) == ours.end()) {
                continue;
            }
            ours.push_back(entry.pid);
            found.push_back(entry);
            entry.pid = 0;
            joined = true;
        }
    }
    return found;
}

// A process descriptor for the entry, or none when the process is gone or its id now names
// another process.
std::optional<Descriptor> open_entry(const ProcessEntry& entry) {
    Descriptor fd(int(::syscall(SYS_pidfd_open, entry.pid, 0)));
    if (fd.get() < 0) return std::nullopt;
    const std::optional<ProcessEntry> now = read_entry(entry.pid);
    if (!now || now->start != entry.start) {
        errno = ESRCH;
        return std::nullopt;
    }
    return fd;
}

void send(const ProcessEntry& entry, int signal) {
    if (const std::optional<Descriptor> fd = open_entry(entry)) {
        (void)::syscall(SYS_pidfd_send_signal, fd->get(), signal, nullptr, 0);
        return;
    }
    if (errno != ENOSYS) return;
    // A kernel without process descriptors: the id is checked again just before the signal.
    const std::optional<ProcessEntry> now = read_entry(entry.pid);
    if (now && now->start == entry.start) (void)::kill(entry.pid, signal);
}

// Reaps the runner's children among the entries that have ended, all but the one whose id is
// kept: its caller reaps that one.
void reap_children(const std::vector<ProcessEntry>& entries, pid_t kept) {
    const pid_t runner = ::getpid();
    for (const ProcessEntry& entry : entries) {
        if (entry.zombie && entry.parent == runner && entry.pid != kept) {
            (void)::waitpid(entry.pid, nullptr, WNOHANG);
        }
    }
}

// Waits until one of the live entries ends, the rescan period has passed or the deadline.
void wait_for_an_end(const std::vector<ProcessEntry>& entries, Clock::time_point deadline) {
    std::vector<Descriptor> owners;
    std::vector<pollfd> fds;
    for (const ProcessEntry& entry : entries) {
        if (entry.zombie) continue;
        if (std::optional<Descriptor> fd = open_entry(entry)) {
            fds.push_back({fd->get(), POLLIN, 0});
            owners.push_back(std::move(*fd));
        }
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const auto timeout = std::clamp(left, std::chrono::milliseconds(0), rescan_period);
    (void)::poll(fds.data(), nfds_t(fds.size()), int(timeout.count()));
}

}  // namespace

void adopt_orphans() { (void)::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }

void end_descendants(pid_t session) {
    std::vector<std::pair<pid_t, uint64_t>> hung_up;
    const auto grace_end = Clock::now() + hangup_grace;
    std::optional<Clock::time_point> kill_end;
    for (;;) {
        const std::vector<ProcessEntry> entries = find_descendants(session);
        reap_children(entries, session);
        if (std::all_of(entries.begin(), entries.end(),
                        [](const ProcessEntry& entry) { return entry.zombie; })) {
            return;
        }
        const auto now = Clock::now();
        if (!kill_end && now >= grace_end) kill_end = now + kill_limit;
        if (kill_end && now >= *kill_end) return;  // what is left cannot be ended
        for (const ProcessEntry& entry : entries) {
            if (entry.zombie) continue;
            if (kill_end) {
                send(entry, SIGKILL);
                continue;
            }
            const std::pair<pid_t, uint64_t> name{entry.pid, entry.start};
            if (std::find(hung_up.begin(), hung_up.end(), name) != hung_up.end()) continue;
            hung_up.push_back(name);
            send(entry, SIGHUP);
            send(entry, SIGCONT);  // a stopped process must run to act on the hang-up
        }
        wait_for_an_end(entries, kill_end ? *kill_end : grace_end);
    }
}

}  // namespace kavrist
