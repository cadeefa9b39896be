#include "terminfo_directory_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "handle_owner.h"

namespace kavrist {

namespace {

// Writes all of bytes to a new file at path; false when any step fails.
bool write_new_file(const std::string& path, std::span<const uint8_t> bytes) {
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (written <= 0) break;
        done += std::size_t(written);
    }
    return fd.reset() && done == bytes.size();
}

// The entry's place in the terminfo tree under directory: a folder named by its first letter.
std::string entry_folder(const std::string& directory) {
    return directory + "/" + TerminfoDirectory::terminal_name.front();
}

}  // namespace

std::optional<TerminfoDirectory> TerminfoDirectory::create() {
    std::error_code error;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    if (error) return std::nullopt;
    std::string pattern = (temp / "kavrist-terminfo-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) return std::nullopt;
    TerminfoDirectory directory{std::string(name.data())};
    const std::string folder = entry_folder(directory.path_);
    if (::mkdir(folder.c_str(), 0755) != 0 ||
        !write_new_file(folder + "/" + std::string(terminal_name), compiled_terminal_entry())) {
        return std::nullopt;
    }
    return directory;
}

TerminfoDirectory::TerminfoDirectory(TerminfoDirectory&& other) noexcept
    : path_(std::exchange(other.path_, std::string())) {}

// What the runner made goes by name, which needs no descriptor (the runner may have run out of
// them); whatever the child put there besides is walked and removed too.
TerminfoDirectory::~TerminfoDirectory() {
    if (path_.empty()) return;
    const std::string folder = entry_folder(path_);
    (void)::unlink((folder + "/" + std::string(terminal_name)).c_str());
    (void)::rmdir(folder.c_str());
    if (::rmdir(path_.c_str()) == 0) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace kavrist
