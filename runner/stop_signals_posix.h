#pragma once
// The signals that tell the runner to stop, SIGTERM and SIGHUP, on POSIX systems. The entry
// blocks them first thing, so that one sent at any moment waits for the pseudo console's wait;
// the console then reads them from a descriptor, and gives its child the signal mask the runner
// was started with. One the runner was started with ignored (nohup) stays ignored, one it was
// started with blocked stays blocked, in the runner and in the child.

#include <signal.h>

#include <optional>

#include "handle_owner.h"

namespace kavrist {

// Blocks every stop signal that is neither ignored nor blocked already, and marks each one it
// blocks so that the runner can tell its own block from one it was started with. Called before
// anything else, while the runner has one thread.
void block_stop_signals();

// The stop requests, read in the pseudo console's wait.
class StopRequests {
  public:
    // Blocks the stop signals in the calling thread (and the threads it starts from then on)
    // for the rest of its life, and opens the descriptor they are read from; empty when that
    // fails.
    static std::optional<StopRequests> open();

    // Readable once a stop request waits.
    int descriptor() const { return requests_.get(); }

    // The signal of a waiting request, taken; none when no request waits.
    std::optional<int> take();

    // The mask the runner was started with, for the child: the runner's own block taken away.
    const sigset_t& caller_mask() const { return caller_mask_; }

  private:
    StopRequests(Descriptor requests, const sigset_t& caller_mask)
        : requests_(std::move(requests)), caller_mask_(caller_mask) {}

    Descriptor requests_;
    sigset_t caller_mask_;
};

}  // namespace kavrist
