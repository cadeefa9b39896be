// Finds the runner's descendants in /proc and ends them: a hang-up first, a kill after a short
// grace. The signals go to the process group of each live descendant found, so that a line of
// processes that keeps forking is caught whole however fast it forks: a group holds only
// processes of one session, here the child's or one a descendant made, and its id cannot be
// handed out again while it has members. Each process is named by its id and start time; its
// group is read again through a process descriptor opened after that pair was checked, so the
// group is one the process belonged to while it was alive.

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

#include "handle_owner.h"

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
    pid_t group = 0;
    pid_t session = 0;
    uint64_t start = 0;  // start time in clock ticks since boot: with the id, names one process
    bool zombie = false;
};

std::optional<ProcessEntry> read_entry(pid_t pid) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    const Descriptor file(::open(path, O_RDONLY | O_CLOEXEC));
    if (!file) return std::nullopt;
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
        if (field == 5) entry.group = pid_t(value);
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

// A process descriptor for the entry, with the entry read again, or none when the process is
// gone or its id now names another process.
std::optional<std::pair<Descriptor, ProcessEntry>> open_entry(const ProcessEntry& entry) {
    Descriptor fd(int(::syscall(SYS_pidfd_open, entry.pid, 0)));
    if (!fd) return std::nullopt;
    const std::optional<ProcessEntry> now = read_entry(entry.pid);
    if (!now || now->start != entry.start) {
        errno = ESRCH;
        return std::nullopt;
    }
    return std::pair{std::move(fd), *now};
}

// The group the live process of the entry belongs to now, read while a process descriptor holds
// it (on a kernel without process descriptors, just after its id was checked again); none when
// it has ended.
std::optional<pid_t> current_group(const ProcessEntry& entry) {
    const auto live_group = [](const ProcessEntry& now) -> std::optional<pid_t> {
        if (now.zombie || now.group <= 0) return std::nullopt;
        return now.group;
    };
    if (std::optional<std::pair<Descriptor, ProcessEntry>> opened = open_entry(entry)) {
        return live_group(opened->second);
    }
    if (errno != ENOSYS) return std::nullopt;
    const std::optional<ProcessEntry> now = read_entry(entry.pid);
    if (!now || now->start != entry.start) return std::nullopt;
    return live_group(*now);
}

// Sends signal to the group of every live entry, once to each group; returns the groups.
std::vector<pid_t> signal_groups(const std::vector<ProcessEntry>& entries, int signal,
                                 const std::vector<pid_t>& skipped = {}) {
    std::vector<pid_t> signalled;
    for (const ProcessEntry& entry : entries) {
        if (entry.zombie) continue;
        const std::optional<pid_t> group = current_group(entry);
        if (!group || std::find(signalled.begin(), signalled.end(), *group) != signalled.end() ||
            std::find(skipped.begin(), skipped.end(), *group) != skipped.end()) {
            continue;
        }
        signalled.push_back(*group);
        (void)::kill(-*group, signal);
    }
    return signalled;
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

// Waits until one of the live entries ends, the rescan period has passed or the deadline; with
// none alive, the zombies found are reaped already and the next scan comes at once.
void wait_for_an_end(const std::vector<ProcessEntry>& entries, Clock::time_point deadline) {
    std::vector<Descriptor> owners;
    std::vector<pollfd> fds;
    for (const ProcessEntry& entry : entries) {
        if (entry.zombie) continue;
        if (std::optional<std::pair<Descriptor, ProcessEntry>> opened = open_entry(entry)) {
            fds.push_back({opened->first.get(), POLLIN, 0});
            owners.push_back(std::move(opened->first));
        }
    }
    if (fds.empty()) return;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const auto timeout = std::clamp(left, std::chrono::milliseconds(0), rescan_period);
    (void)::poll(fds.data(), nfds_t(fds.size()), int(timeout.count()));
}

}  // namespace

void adopt_orphans() { (void)::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }

void end_descendants(pid_t session) {
    std::vector<pid_t> hung_up;  // groups
    const auto grace_end = Clock::now() + hangup_grace;
    std::optional<Clock::time_point> kill_end;
    for (;;) {
        const std::vector<ProcessEntry> entries = find_descendants(session);
        reap_children(entries, session);
        // Only a scan that finds nothing but the ended child ends the clean-up: one that finds
        // only zombies may have missed a process forked while it ran, at an id it had passed.
        // Such a process descends from one that was there when the scan began and whose parent
        // was the runner; that one is found, alive or as a zombie, since only the runner reaps
        // it, and it does so between scans.
        if (std::all_of(entries.begin(), entries.end(),
                        [&](const ProcessEntry& e) { return e.pid == session && e.zombie; })) {
            return;
        }
        const auto now = Clock::now();
        if (!kill_end && now >= grace_end) kill_end = now + kill_limit;
        if (kill_end && now >= *kill_end) return;  // what is left cannot be ended
        if (kill_end) {
            (void)signal_groups(entries, SIGKILL);
        } else {
            // Each group is hung up once, and continued: a stopped process must run to act on
            // the hang-up.
            const std::vector<pid_t> groups = signal_groups(entries, SIGHUP, hung_up);
            for (const pid_t group : groups) (void)::kill(-group, SIGCONT);
            hung_up.insert(hung_up.end(), groups.begin(), groups.end());
        }
        wait_for_an_end(entries, kill_end ? *kill_end : grace_end);
    }
}

}  // namespace kavrist
