#include "stop_signals_posix.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <utility>

namespace kavrist {

namespace {

constexpr int stop_signal_numbers[] = {SIGTERM, SIGHUP};

// Marks a stop signal that the runner blocked itself; never runs, since the signal stays blocked
// for the life of the process. A caller cannot have left this handler: exec sets caught signals
// back to their default, so the child too starts with the signal at its default.
void blocked_by_the_runner(int) {}

// The signal's disposition; one that cannot be read counts as ignored: it is left alone.
struct sigaction current_action(int signal) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0) current.sa_handler = SIG_IGN;
    return current;
}

// The stop signals the runner was not started with ignored.
sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : stop_signal_numbers) {
        if (current_action(signal).sa_handler != SIG_IGN) sigaddset(&set, signal);
    }
    return set;
}

}  // namespace

void block_stop_signals() {
    sigset_t blocked;
    (void)::sigprocmask(SIG_SETMASK, nullptr, &blocked);
    for (const int signal : stop_signal_numbers) {
        if (current_action(signal).sa_handler == SIG_IGN || sigismember(&blocked, signal) == 1) {
            continue;
        }
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, signal);
        (void)::sigprocmask(SIG_BLOCK, &one, nullptr);
        struct sigaction mark {};
        mark.sa_handler = blocked_by_the_runner;
        sigemptyset(&mark.sa_mask);
        (void)::sigaction(signal, &mark, nullptr);
    }
}

std::optional<StopRequests> StopRequests::open() {
    // A request that came before now waits, blocked, and is read like any later one.
    const sigset_t stop = stop_signals();
    sigset_t caller_mask;
    (void)::pthread_sigmask(SIG_BLOCK, &stop, &caller_mask);
    for (const int signal : stop_signal_numbers) {
        if (current_action(signal).sa_handler == blocked_by_the_runner) {
            sigdelset(&caller_mask, signal);
        }
    }
    Descriptor requests(::signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!requests) return std::nullopt;
    return StopRequests(std::move(requests), caller_mask);
}

std::optional<int> StopRequests::take() {
    signalfd_siginfo request{};
    if (::read(requests_.get(), &request, sizeof request) != ssize_t(sizeof request)) {
        return std::nullopt;
    }
    return int(request.ssi_signo);
}

}  // namespace kavrist
