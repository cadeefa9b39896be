#pragma once
// What the program entry needs from the system before the pseudo console exists: the console
// control handler and the argument list.

#include <optional>
#include <vector>

#include "native_string.h"

namespace kavrist {

// Reports every console control event (Ctrl+C, Ctrl+Break and the like) as handled, so the
// runner outlives them; installed for the life of the process.
// On POSIX systems it first blocks the signals that tell the runner to stop (SIGTERM, SIGHUP,
// those not ignored), so that one sent at any moment is left for the pseudo console's wait, and
// it restores the default disposition of SIGCHLD, which a caller may have left ignored, so that
// the child's exit code can be had. Called first thing.
void install_console_ctrl_handler();

// The process's arguments as the system gives them (on Windows from the UTF-16 command line,
// not from the narrow arguments); empty when they cannot be read.
std::optional<std::vector<NativeString>> read_arguments(int argc, char** argv);

}  // namespace kavrist
