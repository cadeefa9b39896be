#pragma once
// The snapshot file: created (or emptied) once, kept open for writing while others may read
// it, and rewritten in place by every snapshot so that it never passes through an empty state.

#include <optional>
#include <string_view>
#include <utility>

#include "handle_owner.h"
#include "native_string.h"

namespace kavrist {

class OutputFile {
  public:
    // Creates the file or empties an existing one; empty when that fails.
    static std::optional<OutputFile> create(const NativeString& path);

    // Writes bytes at offset 0 in one call, ends the file there and flushes it. False when the
    // write fails or falls short (the file is then not truncated) or the end cannot be set.
    bool rewrite(std::string_view bytes);

  private:
#ifdef _WIN32
    using File = WindowsHandle;
#else
    using File = Descriptor;
#endif
    explicit OutputFile(File file) : file_(std::move(file)) {}

    File file_;
};

}  // namespace kavrist
