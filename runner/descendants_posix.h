#pragma once
// Every process the runner started, on POSIX systems: the child's session and, because the
// runner adopts orphans, every descendant that left that session. Closing the terminal ends
// them all, as closing a pseudo console ends the processes attached to it.

#include <sys/types.h>

namespace kavrist {

// Orphaned descendants are handed to the runner instead of init, so that none slips out of
// reach; called once before the child starts.
void adopt_orphans();

// Ends the session and every other descendant (hang-up, short grace, kill) and waits, bounded,
// until none is left, reaping the runner's own children; the child must have been reaped first.
void end_descendants(pid_t session);

}  // namespace kavrist
