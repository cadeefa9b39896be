#pragma once
// The process entry around Quorvik's main: names the main thread, installs the stack-overflow
// handler, and turns every fault that reaches it into one message on standard error and exit
// code 101.

#include <functional>

namespace quorvik::cli {

inline constexpr int fault_exit_code = 101;

int run_with_fault_handling(const std::function<int()>& body);

}  // namespace quorvik::cli
