#include <signal.h>

#include "entry.h"

namespace kavrist {

namespace {

// A handler rather than SIG_IGN: a caught signal returns to its default in the child at exec,
// an ignored one would stay ignored there.
void ignore_console_ctrl(int) {}

// Marks a stop signal that the runner blocked itself (see below); never runs, since the signal
// stays blocked for the life of the process.
void blocked_by_the_runner(int) {}

}  // namespace

void install_console_ctrl_handler() {
    // The stop signals first: from here on one that arrives waits, blocked, for the pseudo
    // console's wait to read it, so that it can only end the run through the stop path. One the
    // runner was started with ignored (nohup) stays ignored, one it was started with blocked
    // stays as it is. Those the runner blocks itself get a handler that marks them, so that the
    // child can be given the caller's mask back; a caught signal is at its default again in the
    // child after exec.
    sigset_t blocked;
    (void)::sigprocmask(SIG_SETMASK, nullptr, &blocked);
    for (const int signal : {SIGTERM, SIGHUP}) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN ||
            sigismember(&blocked, signal) == 1) {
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

    struct sigaction action {};
    action.sa_handler = ignore_console_ctrl;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    (void)sigaction(SIGINT, &action, nullptr);   // Ctrl+C
    (void)sigaction(SIGQUIT, &action, nullptr);  // Ctrl+\, the nearest to Ctrl+Break

    // A runner started with SIGCHLD ignored would have its child reaped by the system and lose
    // the exit code, and the child would inherit the ignored signal: restore the default.
    struct sigaction child_ended {};
    child_ended.sa_handler = SIG_DFL;
    sigemptyset(&child_ended.sa_mask);
    (void)sigaction(SIGCHLD, &child_ended, nullptr);
}

std::optional<std::vector<NativeString>> read_arguments(int argc, char** argv) {
    return std::vector<NativeString>(argv, argv + argc);
}

}  // namespace kavrist
