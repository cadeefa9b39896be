#pragma once
// Every process the runner started, on POSIX systems: the child's session and, because the
// runner adopts orphans, every descendant that left that session. Closing the terminal ends
// them all, as closing a pseudo console ends the processes attached to it.

#include <sys/types.h>

namespace kavrist {

// Orphaned descendants are handed to the runner instead of init, so that none slips out of
// reach; called once before the child starts.
void adopt_orphans();

// Hangs up every process of the session and every other descendant, lets them end within a
// short grace, then kills whatever is left and waits until nothing remains (bounded). Reaps
// the runner's own children; the child itself must have been reaped already.
void end_descendants(pid_t session);

}  // namespace kavrist
