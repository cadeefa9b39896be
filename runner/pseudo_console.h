#pragma once
// The child program attached to a pseudo console of the runner's size: a Windows pseudo
// console, or a pseudo terminal on POSIX systems. One object owns the console, the child and
// the runner's end of the console output; the runner never writes to the child's input.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "handle_owner.h"
#include "native_string.h"
#ifndef _WIN32
#include "stop_signals_posix.h"
#include "terminfo_directory_posix.h"
#endif

namespace kavrist {

// The pseudo-console functions, found at run time (Windows: in kernel32.dll).
struct ConsoleApi {
#ifdef _WIN32
    void* create_pseudo_console = nullptr;
    void* close_pseudo_console = nullptr;
#endif
};

#ifdef _WIN32
// Closes a pseudo console with the function found at run time.
struct ConsoleRelease {
    using Handle = void*;
    static constexpr Handle none = nullptr;
    void* close_pseudo_console = nullptr;
    bool operator()(Handle console) const noexcept;
};
#endif

// Empty on a system without pseudo consoles.
std::optional<ConsoleApi> load_console_api();

struct ChildLaunch {
    std::vector<NativeString> arguments;  // the program and its arguments, handed over as they are
    NativeString command_line;  // the same joined into one line, where the system wants one
    std::optional<NativeString> working_directory;  // none: the runner's own
    int32_t columns = 0;
    int32_t rows = 0;
};

class PseudoConsole {
  public:
    // Creates the console and starts the child on it. Empty when any step fails; what was
    // acquired before the failing step is released.
    static std::unique_ptr<PseudoConsole> start(const ConsoleApi& api, const ChildLaunch& launch);
    PseudoConsole(const PseudoConsole&) = delete;
    PseudoConsole& operator=(const PseudoConsole&) = delete;

    // Reader thread only: reads what the console emits into buffer; 0 when the output has
    // ended or reading failed.
    std::size_t read(std::span<uint8_t> buffer);

    // Waits up to timeout for the child to end; true when it ended or the wait failed, and on
    // POSIX systems also when the runner was told to stop (SIGTERM, SIGHUP).
    bool wait_for_exit(std::chrono::milliseconds timeout);

    // The child's exit code; 0 when it cannot be had. Once the runner was told to stop, 128 plus
    // the number of the signal that told it.
    uint32_t exit_code();

    // Ends the console, and with it every process still attached to it: the child too when it
    // still runs (the runner was told to stop, or cannot read the console). The reader still
    // gets what the console holds, then the end of the output, also when a grandchild keeps the
    // console open.
    void close();

  private:
    PseudoConsole() = default;

    // The owners are released in the reverse order of their declaration.
#ifdef _WIN32
    WindowsHandle thread_;
    WindowsHandle process_;
    WindowsHandle output_read_;
    WindowsHandle input_write_;
    HandleOwner<ConsoleRelease> console_;
#else
    std::optional<TerminfoDirectory> terminfo_;  // the child's terminal description
    Descriptor pidfd_;                  // none when the kernel has none: the wait then polls
    std::optional<StopRequests> stop_;  // signals that tell the runner to stop, read in the wait
    Descriptor wake_write_;
    Descriptor wake_read_;  // becomes readable when close() asks the reader to finish
    Descriptor master_;
    Descriptor slave_;                    // the runner's hold on the slave side, let go in close()
    int child_ = -1;                      // unreaped until close() has ended everything it left
    std::optional<uint32_t> child_code_;  // once the child has ended
    std::optional<int> stop_signal_;      // once the runner was told to stop
    bool draining_ = false;
    std::chrono::steady_clock::time_point drain_deadline_{};
#endif
};

}  // namespace kavrist
