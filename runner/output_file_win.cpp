/*
 * Creates the snapshot file, shared with readers only, and rewrites it from the start, setting its
 * end right after the written bytes.
 */
#include <windows.h>

#include "output_file.h"

namespace kavrist {

std::optional<OutputFile> OutputFile::create(const NativeString& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    return OutputFile(WindowsHandle(file));
}

bool OutputFile::rewrite(std::string_view bytes) {
    HANDLE file = file_.get();
    LARGE_INTEGER start{};
    // The pointer goes back to the start each time, since the previous WriteFile left it after the
    // old snapshot.
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return false;
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) ||
        written != bytes.size()) {
        return false;
    }
    if (!SetEndOfFile(file)) return false;
    (void)FlushFileBuffers(file);
    return true;
}

}  // namespace kavrist
