#include <signal.h>

#include "entry.h"
#include "stop_signals_posix.h"

namespace kavrist {

namespace {

// A handler rather than SIG_IGN: a caught signal returns to its default in the child at exec,
// an ignored one would stay ignored there.
void ignore_console_ctrl(int) {}

}  // namespace

void install_console_ctrl_handler() {
    // The stop signals first: from here on one that arrives waits for the pseudo console's wait
    // to read it, so that it can only end the run through the stop path.
    block_stop_signals();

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
