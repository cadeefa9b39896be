#pragma once
// Facts the driver reads off a path before any decoding: the file's metadata, its name as
// text and the extension that chooses the decode route.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "decode/decode_error.h"

namespace quorvik {

struct FileMetadata {
    uint64_t size = 0;
    // Last-write time in whole seconds since 1970-01-01 UTC; absent for earlier times.
    std::optional<uint64_t> modified_unix_s;
};

// Metadata of the path, following symbolic links; the Io error of the failed query.
std::expected<FileMetadata, DecodeError> read_file_metadata(const std::string& path);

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
