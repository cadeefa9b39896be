/*
 * Defines memalign, posix_memalign and aligned_alloc with C linkage, so calls resolve to these.
 * Each one adds to a per-thread counter, then forwards the call to the next definition, which it
 * finds once through dlsym(RTLD_NEXT).
 */
#include "support/aligned_allocations.h"

#include <dlfcn.h>

#include <cstddef>

namespace quorvik::test {

namespace {

// One count per thread. Each call counts, whether or not the allocation succeeds.
thread_local uint64_t allocations = 0;

// The definition a stand-in passes the call on to: the C library's, or a sanitizer's in
// front of it.
template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

uint64_t aligned_allocations() { return allocations; }

}  // namespace quorvik::test

extern "C" void* memalign(size_t alignment, size_t size) noexcept {
    using Memalign = void* (*)(size_t, size_t);
    // A function-local static, so the lookup runs only on the first call.
    static const auto next_memalign = quorvik::test::next<Memalign>("memalign");
    ++quorvik::test::allocations;
    return next_memalign(alignment, size);
}

extern "C" int posix_memalign(void** pointer, size_t alignment, size_t size) noexcept {
    using PosixMemalign = int (*)(void**, size_t, size_t);
    static const auto next_posix_memalign = quorvik::test::next<PosixMemalign>("posix_memalign");
    ++quorvik::test::allocations;
    return next_posix_memalign(pointer, alignment, size);
}

extern "C" void* aligned_alloc(size_t alignment, size_t size) noexcept {
    using AlignedAlloc = void* (*)(size_t, size_t);
    static const auto next_aligned_alloc = quorvik::test::next<AlignedAlloc>("aligned_alloc");
    ++quorvik::test::allocations;
    return next_aligned_alloc(alignment, size);
}
