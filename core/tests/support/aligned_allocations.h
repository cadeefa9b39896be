#pragma once
// Counts of the aligned heap allocations a thread makes, for the tests that hold a hot loop
// free of them. FFTW takes its arrays and the scratch buffers of its plans with memalign, so
// a test binary that links this defines memalign (with posix_memalign and aligned_alloc)
// ahead of the C library's and counts each call before passing it on.

#include <cstdint>

namespace quorvik::test {

// The aligned allocations the calling thread has made so far.
uint64_t aligned_allocations();

}  // namespace quorvik::test
