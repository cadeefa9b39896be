#pragma once
// The record that the forker test program and its test share through a mapped file.

#include <sys/types.h>

#include <atomic>
#include <cstdint>

namespace kavrist::test {

struct ForkerTally {
    std::atomic<uint64_t> forks;  // children started by the whole line
    std::atomic<int32_t> alive;   // processes of the line that have not ended by themselves
    std::atomic<pid_t> group;     // the line's process group, once it has started
};

// Bounds of one line: it ends by itself after this many forks or seconds, and it never has more
// processes than this at once.
inline constexpr uint64_t forker_fork_limit = 2'000'000;
inline constexpr int forker_seconds = 30;
inline constexpr int32_t forker_alive_limit = 32;

}  // namespace kavrist::test
