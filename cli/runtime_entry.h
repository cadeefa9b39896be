#pragma once
// The process entry around Quorvik's main: names the main thread, installs the stack-overflow
// handler, and turns every fault that reaches it into one message on standard error and exit
// code 101. A failed assertion inside FFTW (its planner's failed allocations) is such a fault
// too, in whatever thread it happens.

#include <functional>

namespace quorvik::cli {

inline constexpr int fault_exit_code = 101;

int run_with_fault_handling(const std::function<int()>& body);

}  // namespace quorvik::cli
