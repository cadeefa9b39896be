#pragma once
// FFTW's planner keeps global state and is not thread-safe on its own: every owner of an FFTW
// plan calls `ensure_fftw_thread_safe()` before planning, so plans may be made and destroyed
// from any thread (both precisions).

#include <fftw3.h>

#include <mutex>

namespace quorvik {

inline void ensure_fftw_thread_safe() {
    static std::once_flag once;
    std::call_once(once, [] {
        fftw_make_planner_thread_safe();
        fftwf_make_planner_thread_safe();
    });
}

}  // namespace quorvik
