// FFTW's planner meets a failed allocation with a failed assertion of its own; in the program
// that is an internal fault like any other: one "fatal error" line and exit code 101, not
// FFTW's abort. Here the planner runs out of address space while it plans a large transform
// on an array allocated before the limit was set.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>

#include "foundation/fftw_dft.h"
#include "runtime_entry.h"

namespace quorvik::cli {
namespace {

// The process's address space in bytes, from /proc/self/status.
rlim_t address_space() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 0;
    char line[256];
    unsigned long long kib = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "VmSize: %llu", &kib) == 1) break;
    }
    std::fclose(status);
    return static_cast<rlim_t>(kib) * 1024;
}

// Plans a transform of 2^20 points with no address space left to grow into.
template <typename Real>
int plan_without_memory() {
    constexpr size_t points = size_t{1} << 20;
    const FftwBuffer<Real> data(points);
    const rlimit limit{address_space(), address_space()};
    setrlimit(RLIMIT_AS, &limit);
    const FftwPlan<Real> plan(points, data.data());
    return 0;
}

TEST(FftwFaultDeathTest, APlannerWithoutMemoryEndsWith101AndOneLine) {
    const char* text = "^fatal error: fftw: [a-z_]+\\.c:[0-9]+: assertion failed: [^\n]+\n$";
    EXPECT_EXIT(run_with_fault_handling(plan_without_memory<double>),
                testing::ExitedWithCode(fault_exit_code), text);
    EXPECT_EXIT(run_with_fault_handling(plan_without_memory<float>),
                testing::ExitedWithCode(fault_exit_code), text);
}

}  // namespace
}  // namespace quorvik::cli
