#pragma once
// A child program whose standard output is piped to this process (no shell; a bare name is
// looked up in PATH). `ChildGuard` owns it: on any exit it ends, reaps and unpipes the child,
// so no child outlives its caller.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "foundation/unique_fd.h"

namespace quorvik {

// The read end of a pipe, closed when its holder goes out of scope.
class PipeReader {
  public:
    PipeReader() = default;
    explicit PipeReader(int fd) : fd_(fd) {}

    // Reads up to buffer.size() bytes; 0 at the end of the stream; the errno of a failure.
    std::expected<size_t, int> read(std::span<uint8_t> buffer);

  private:
    UniqueFd fd_;
};

class ChildGuard {
  public:
    ChildGuard(pid_t pid, PipeReader stdout_pipe);
    ChildGuard(ChildGuard&& other) noexcept;
    ChildGuard& operator=(ChildGuard&&) = delete;
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;
    // Closes the pipe end, then kills the child (SIGKILL) unless it was already reaped and
    // reaps it.
    ~ChildGuard();

    // The read end of the child's standard output: open from the start, closed by the guard
    // before it ends the child.
    PipeReader& output() { return stdout_pipe_; }

    // Waits for the child to end: its exit code (128 plus the signal number when a signal
    // ended it, as shells report it), or the errno of a failed wait. After ECHILD (the
    // child was reaped elsewhere) the guard leaves the process id alone.
    std::expected<int, int> wait();

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    PipeReader stdout_pipe_;
};

// Sets SIGCHLD back to its default action. A parent may start the program with SIGCHLD
// ignored, which the program inherits; the kernel then reaps children unasked and their exit
// codes are lost. Called once when the program starts.
void restore_default_child_signal();

// Starts `program` with `arguments` (not including the program itself). The errno of a
// failure to create the pipe or to start the program.
std::expected<ChildGuard, int> spawn_with_piped_stdout(const std::string& program,
                                                       const std::vector<std::string>& arguments);

}  // namespace quorvik
