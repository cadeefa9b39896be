#include "runtime_entry.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

namespace quorvik::cli {

namespace {

// Async-signal-safe: only write(2) and _exit(2).
void write_stderr(const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, text, left);
        if (n <= 0) return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

// The first fault reports itself and ends the process; one that comes meanwhile on another
// thread waits for that end, so that the report stays one line.
[[noreturn]] void fault(const char* what) {
    static std::atomic_flag reported;
    if (reported.test_and_set()) {
        for (;;) ::pause();
    }
    write_stderr("fatal error: ");
    write_stderr(what);
    write_stderr("\n");
    ::_exit(fault_exit_code);
}

void on_fatal_signal(int signal_number) {
    fault(signal_number == SIGSEGV ? "stack overflow or invalid memory access"
                                   : "invalid memory access");
}

// Reports the exception in flight, if any, that led to std::terminate.
void on_terminate() {
    try {
        if (const auto current = std::current_exception()) std::rethrow_exception(current);
    } catch (const std::exception& e) {
        fault(e.what());
    } catch (...) {
    }
    fault("internal fault");
}

// The signal stack of this thread: registered while the object lives, so the kernel never
// runs a handler on memory that has been released.
class AlternateSignalStack {
  public:
    AlternateSignalStack() : memory_(1 << 16) {
        stack_t stack{};
        stack.ss_sp = memory_.data();
        stack.ss_size = memory_.size();
        sigaltstack(&stack, nullptr);
    }
    ~AlternateSignalStack() {
        stack_t stack{};
        stack.ss_flags = SS_DISABLE;
        sigaltstack(&stack, nullptr);
    }
    AlternateSignalStack(const AlternateSignalStack&) = delete;
    AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;

  private:
    std::vector<char> memory_;
};

// The handler runs on its own stack, so that an overflow of the main stack can still report.
void install_fault_handlers() {
    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGBUS, &action, nullptr);

    // A closed pipe on standard output is a failed write, reported like any other.
    signal(SIGPIPE, SIG_IGN);
    std::set_terminate(on_terminate);
}

// FFTW's own report of a failed assertion, which its planner makes when an allocation fails,
// as the fault's message. Formatted on the stack: the memory may be gone.
[[noreturn]] void fftw_fault(const char* expression, int line, const char* file) {
    char text[512];
    std::snprintf(text, sizeof text, "fftw: %s:%d: assertion failed: %s", file, line, expression);
    fault(text);
}

}  // namespace

int run_with_fault_handling(const std::function<int()>& body) {
    pthread_setname_np(pthread_self(), "main");
    const AlternateSignalStack alternate_stack;
    install_fault_handlers();
    int code = fault_exit_code;
    try {
        code = body();
    } catch (const std::exception& e) {
        fault(e.what());
    } catch (...) {
        fault("internal fault");
    }
    return code;
}

}  // namespace quorvik::cli

// FFTW reports a failed allocation inside its planner (and any other broken assertion) by
// calling these functions of its own, which print a line and abort. Defined in the program,
// they take the place of FFTW's, so that the failure ends the run as every other fault does.
// FFTW expects them never to return.
extern "C" [[noreturn]] void fftw_assertion_failed(const char* expression, int line,
                                                   const char* file) {
    quorvik::cli::fftw_fault(expression, line, file);
}

extern "C" [[noreturn]] void fftwf_assertion_failed(const char* expression, int line,
                                                    const char* file) {
    quorvik::cli::fftw_fault(expression, line, file);
}
