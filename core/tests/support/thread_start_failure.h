#pragma once
// Thread starts that fail on demand, for the tests of what a program does when the system has
// no thread or no stack memory left. A test binary that links this defines pthread_create,
// which std::thread calls, ahead of the C library's; the real one is called unless a failure
// was asked for. Each thread keeps its own count, so threads of the code under test are not
// affected by what a test asks of its own thread.

namespace quorvik::test {

// The calling thread may start `count` more threads; every start after those fails with
// EAGAIN, as when the system runs out of threads or of memory for their stacks.
void fail_thread_starts_after(unsigned count);

// Lets the calling thread start threads again.
void allow_thread_starts();

// The starts the calling thread has attempted so far, failed ones included.
unsigned thread_starts();

}  // namespace quorvik::test
