#include "dsd/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

extern char** environ;

namespace quorvik {

namespace {

constexpr const char* null_device = "/dev/null";

// posix_spawn's file actions, released on every path.
class FileActions {
  public:
    FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
    ~FileActions() {
        if (ok_) posix_spawn_file_actions_destroy(&actions_);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

}  // namespace

std::expected<size_t, int> PipeReader::read(std::span<uint8_t> buffer) {
    for (;;) {
        const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return std::unexpected(errno);
    }
}

ChildGuard::ChildGuard(pid_t pid, PipeReader stdout_pipe)
    : pid_(pid), stdout_pipe_(std::move(stdout_pipe)) {}

ChildGuard::ChildGuard(ChildGuard&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(std::exchange(other.reaped_, true)),
      stdout_pipe_(std::move(other.stdout_pipe_)) {}

ChildGuard::~ChildGuard() {
    stdout_pipe_ = PipeReader();
    // Once reaped, the process id may already belong to another process: never signal it.
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

std::expected<int, int> ChildGuard::wait() {
    int status = 0;
    for (;;) {
        if (::waitpid(pid_, &status, 0) >= 0) break;
        if (errno == EINTR) continue;
        // ECHILD: the child is no longer ours to wait for (with SIGCHLD ignored the kernel
        // reaps it itself), so its id may already be reused: never signal it again.
        if (errno == ECHILD) reaped_ = true;
        return std::unexpected(errno);
    }
    reaped_ = true;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

void restore_default_child_signal() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGCHLD, &action, nullptr);
}

std::expected<ChildGuard, int> spawn_with_piped_stdout(const std::string& program,
                                                       const std::vector<std::string>& arguments) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
    PipeReader read_end(fds[0]);
    const int write_end = fds[1];

    FileActions actions;
    int error = actions.ok() ? 0 : ENOMEM;
    if (error == 0)
        error =
            posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, null_device, O_RDONLY, 0);
    if (error == 0)
        error = posix_spawn_file_actions_adddup2(actions.get(), write_end, STDOUT_FILENO);
    if (error == 0)
        error = posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, null_device,
                                                 O_WRONLY, 0);

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    if (error == 0)
        error = posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
    // The child holds its own copy of the write end; keeping ours would hide its end of stream.
    ::close(write_end);
    if (error != 0) return std::unexpected(error);
    return ChildGuard(pid, std::move(read_end));
}

}  // namespace quorvik
