#pragma once
// Every process the runner started, on POSIX systems: the child's session and, because the
// runner adopts orphans, every descendant that left that session. Closing the terminal ends
// them all, as closing a pseudo console ends the processes attached to it.

#include <sys/types.h>

namespace kavrist {

// Orphaned descendants are handed to the runner instead of init, so that none slips out of
// reach; called once before the child starts.
void adopt_orphans();

// Ends the session and every other descendant (hang-up, short grace, kill, each sent to the
// process groups they are in) and waits, bounded, until none is left, reaping the runner's own
// children. The session's id is the child's, and
// the child must not have been reaped: while it is not, no other process can have that id or a
// session of that id. The child is ended too if it still runs, and left to the caller to reap.
void end_descendants(pid_t session);

}  // namespace kavrist
