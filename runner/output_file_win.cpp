#include <windows.h>

#include "output_file.h"

namespace kavrist {

std::optional<OutputFile> OutputFile::create(const NativeString& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    return OutputFile(file);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(other.handle_) {
    other.handle_ = INVALID_HANDLE_VALUE;
}

OutputFile::~OutputFile() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

bool OutputFile::rewrite(std::string_view bytes) {
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(handle_, start, nullptr, FILE_BEGIN)) return false;
    DWORD written = 0;
    if (!WriteFile(handle_, bytes.data(), DWORD(bytes.size()), &written, nullptr) ||
        written != bytes.size()) {
        return false;
    }
    if (!SetEndOfFile(handle_)) return false;
    (void)FlushFileBuffers(handle_);
    return true;
}

}  // namespace kavrist
