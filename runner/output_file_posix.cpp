/*
 * Creates the snapshot file, then overwrites it from offset zero and cuts it to the written
 * length.
 */
#include <fcntl.h>
#include <unistd.h>

#include "output_file.h"

namespace kavrist {

std::optional<OutputFile> OutputFile::create(const NativeString& path) {
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return std::nullopt;
    return OutputFile(std::move(fd));
}

bool OutputFile::rewrite(std::string_view bytes) {
    const ssize_t written = ::pwrite(file_.get(), bytes.data(), bytes.size(), 0);
    if (written < 0 || std::size_t(written) != bytes.size()) return false;
    // Truncation comes only after a full write, dropping a longer old snapshot's tail; a short
    // write never shrinks the file.
    if (::ftruncate(file_.get(), off_t(bytes.size())) != 0) return false;
    (void)::fsync(file_.get());  // best effort, like the rest of a snapshot's failures
    return true;
}

}  // namespace kavrist
