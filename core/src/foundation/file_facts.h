#pragma once
// Facts the driver reads off a path before any decoding: the file's identity and metadata, its
// name as text and the extension that chooses the decode route.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/decode_error.h"

namespace quorvik {

struct FileMetadata {
    uint64_t size = 0;
    // Last-write time in whole seconds since 1970-01-01 UTC; absent for earlier times.
    std::optional<uint64_t> modified_unix_s;
};

// What names one file's content at one moment: it is another file, or the file changed, when
// any of these differs.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modified_s = 0;
    int64_t modified_ns = 0;

    bool operator==(const FileIdentity&) const = default;
};

// The identity of what the path names, following symbolic links, or of an open file; the Io
// error of the query.
std::expected<FileIdentity, DecodeError> identity_of_path(const std::string& path);
std::expected<FileIdentity, DecodeError> identity_of_file(int fd);

// The metadata the identity holds.
FileMetadata metadata_of(const FileIdentity& identity);

// The bytes as UTF-8 text, every ill-formed sequence replaced by U+FFFD.
std::string to_display_text(std::string_view bytes);

// Whether the bytes are well-formed UTF-8.
bool is_valid_text(std::string_view bytes);

// The raw final component of the path, trailing separators and "." components skipped; none
// when the path is empty, a root, "." or ends in "..".
std::optional<std::string_view> final_component(std::string_view path);

// The final component as text, or the empty text when there is none or it is not valid text.
std::string file_name_text(std::string_view path);

// The extension that picks the decode route: what follows the last "." of the final
// component, lower-cased (ASCII letters only). None when the component is "..", has no ".",
// its only dot is its first character, nothing follows the dot, or it is not valid text.
std::optional<std::string> route_extension(std::string_view path);

}  // namespace quorvik
