#pragma once
// FFTW's planner is not thread-safe by itself; every owner of a plan calls this before
// planning, so that plans may be made and destroyed on any thread.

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
