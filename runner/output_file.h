#pragma once
// The snapshot file: created (or emptied) once, kept open for writing while others may read
// it, and rewritten in place by every snapshot so that it never passes through an empty state.

#include <optional>
#include <string_view>

#include "native_string.h"

namespace kavrist {

class OutputFile {
  public:
    // Creates the file or empties an existing one; empty when that fails.
    static std::optional<OutputFile> create(const NativeString& path);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    OutputFile(const OutputFile&) = delete;
    ~OutputFile();

    // Writes bytes at offset 0 in one call, ends the file there and flushes it. False when the
    // write fails or falls short (the file is then not truncated) or the end cannot be set.
    bool rewrite(std::string_view bytes);

  private:
#ifdef _WIN32
    using Handle = void*;
#else
    using Handle = int;
#endif
    explicit OutputFile(Handle handle) : handle_(handle) {}

    Handle handle_;
};

}  // namespace kavrist
