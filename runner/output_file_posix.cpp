#include <fcntl.h>
#include <unistd.h>

#include "output_file.h"

namespace kavrist {

namespace {
constexpr int no_file = -1;
}

std::optional<OutputFile> OutputFile::create(const NativeString& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::nullopt;
    return OutputFile(fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(other.handle_) {
    other.handle_ = no_file;
}

OutputFile::~OutputFile() {
    if (handle_ != no_file) ::close(handle_);
}

bool OutputFile::rewrite(std::string_view bytes) {
    const ssize_t written = ::pwrite(handle_, bytes.data(), bytes.size(), 0);
    if (written < 0 || std::size_t(written) != bytes.size()) return false;
    if (::ftruncate(handle_, off_t(bytes.size())) != 0) return false;
    (void)::fsync(handle_);  // best effort, like the rest of a snapshot's failures
    return true;
}

}  // namespace kavrist
