// A leftover that keeps moving, for the clean-up tests: the line of processes it starts ignores
// the hang-up and forks on and on, and every parent ends as soon as its children are started, so
// that no id of the line lasts. Bounded (ForkerTally): it ends by itself after a number of forks
// or seconds, and holds few processes at once.
//   forker <tally-file> <children per process: 1 or 2> <moves to: none, session or group>
// where the line moves to a session, or a process group, of its own before it forks.
// The program itself ends, with code 0, once the line has started.

#include "forker.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using kavrist::test::ForkerTally;

[[noreturn]] void run_line(ForkerTally& tally, int children, Clock::time_point deadline) {
    for (;;) {
        if (Clock::now() >= deadline || tally.forks.load() >= kavrist::test::forker_fork_limit) {
            tally.alive.fetch_sub(1);
            _exit(0);
        }
        // The children take this process's place and one more each beyond the first.
        int32_t alive = tally.alive.load();
        if (alive + children - 1 > kavrist::test::forker_alive_limit ||
            !tally.alive.compare_exchange_weak(alive, alive + children - 1)) {
            sched_yield();
            continue;
        }
        int started = 0;
        for (int i = 0; i < children; ++i) {
            const pid_t pid = fork();
            if (pid == 0) run_line(tally, children, deadline);
            if (pid > 0) ++started;
        }
        tally.forks.fetch_add(uint64_t(started));
        if (started == 0) {
            tally.alive.fetch_sub(children - 1);  // none started: this one goes on
            continue;
        }
        tally.alive.fetch_sub(children - started + 1);
        _exit(0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const int children = std::atoi(argv[2]);
    const std::string moves = argv[3];
    if (moves != "none" && moves != "session" && moves != "group") return 2;
    const int fd = open(argv[1], O_RDWR | O_CLOEXEC);
    if (fd < 0 || (children != 1 && children != 2)) return 2;
    void* mapped = mmap(nullptr, sizeof(ForkerTally), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) return 2;
    auto& tally = *static_cast<ForkerTally*>(mapped);
    const auto deadline = Clock::now() + std::chrono::seconds(kavrist::test::forker_seconds);

    int ready[2];
    if (pipe(ready) != 0) return 2;
    const pid_t first = fork();
    if (first < 0) return 2;
    if (first == 0) {
        close(ready[0]);
        (void)signal(SIGHUP, SIG_IGN);
        if (moves == "session" && setsid() < 0) _exit(2);
        if (moves == "group" && setpgid(0, 0) < 0) _exit(2);
        tally.alive.store(1);
        tally.group.store(getpgrp());
        close(ready[1]);
        run_line(tally, children, deadline);
    }
    close(ready[1]);
    char byte;
    return read(ready[0], &byte, 1) == 0 && tally.group.load() > 0 ? 0 : 2;
}
