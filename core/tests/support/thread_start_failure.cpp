#include "support/thread_start_failure.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>
#include <optional>

namespace quorvik::test {

namespace {

thread_local unsigned starts = 0;
thread_local std::optional<unsigned> fail_from;  // the first start that fails

using StartFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// The definition this one stands in for: the C library's, or a sanitizer's in front of it.
StartFunction next_start() {
    static const auto next = reinterpret_cast<StartFunction>(dlsym(RTLD_NEXT, "pthread_create"));
    return next;
}

}  // namespace

void fail_thread_starts_after(unsigned count) { fail_from = starts + count; }

void allow_thread_starts() { fail_from.reset(); }

unsigned thread_starts() { return starts; }

}  // namespace quorvik::test

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) noexcept {
    using namespace quorvik::test;
    const unsigned index = starts++;
    if (fail_from && index >= *fail_from) return EAGAIN;
    return next_start()(thread, attributes, start, argument);
}
