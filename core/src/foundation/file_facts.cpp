/*
 * Reads a file's identity from stat or fstat, and turns it into metadata. From a path it derives
 * the name as UTF-8 and the lower-cased extension that routes decoding. Every UTF-8 check steps
 * through utf8_step, so display text and validity agree on where each character ends. The name
 * helpers share final_component's handling of trailing "/" and "." components.
 */
#include "foundation/file_facts.h"

#include <sys/stat.h>

#include <cerrno>

#include "foundation/text.h"

namespace quorvik {

namespace {

FileIdentity identity_of(const struct stat& st) {
    return FileIdentity{.device = static_cast<uint64_t>(st.st_dev),
                        .inode = static_cast<uint64_t>(st.st_ino),
                        .size = static_cast<uint64_t>(st.st_size),
                        .modified_s = static_cast<int64_t>(st.st_mtim.tv_sec),
                        .modified_ns = static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

}  // namespace

std::expected<FileIdentity, DecodeError> identity_of_path(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(DecodeError::from_errno(errno));
    return identity_of(st);
}

std::expected<FileIdentity, DecodeError> identity_of_file(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(DecodeError::from_errno(errno));
    return identity_of(st);
}

FileMetadata metadata_of(const FileIdentity& identity) {
    FileMetadata metadata;
    metadata.size = identity.size;
    // A time before 1970 has a negative second count. It stays absent rather than wrapping to a
    // huge unsigned value.
    if (identity.modified_s >= 0)
        metadata.modified_unix_s = static_cast<uint64_t>(identity.modified_s);
    return metadata;
}

std::string to_display_text(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        const Utf8Step step = utf8_step(bytes, i);
        if (step.valid) {
            text.append(bytes.substr(i, step.length));
        } else {
            // U+FFFD in UTF-8. step.length is at least one, so each ill-formed subpart yields one
            // replacement and the loop always advances.
            text.append("\xEF\xBF\xBD");
        }
        i += step.length;
    }
    return text;
}

bool is_valid_text(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        const Utf8Step step = utf8_step(bytes, i);
        if (!step.valid) return false;
        i += step.length;
    }
    return true;
}

std::optional<std::string_view> final_component(std::string_view path) {
    // Trailing separators and "." components name the same entry as the path without them:
    // "music/song.flac/." and "music/song.flac/" both end in "song.flac".
    for (;;) {
        while (!path.empty() && path.back() == '/') path.remove_suffix(1);
        // Only the "." is dropped and the next pass strips the slash: "a/./." becomes "a/./", then
        // "a/.", then "a/", then "a".
        if (!path.ends_with("/.")) break;
        path.remove_suffix(1);
    }
    // An all-slash path ends empty. A lone "." has no slash before it, so the loop leaves it.
    if (path.empty() || path == ".") return std::nullopt;
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "..") return std::nullopt;
    return name;
}

std::string file_name_text(std::string_view path) {
    const auto name = final_component(path);
    if (!name || !is_valid_text(*name)) return {};
    return std::string(*name);
}

std::optional<std::string> route_extension(std::string_view path) {
    const auto name = final_component(path);
    if (!name) return std::nullopt;
    const size_t dot = name->rfind('.');
    // dot == 0 covers a name like ".flac", whose only dot leads it. "song.tar.FLAC" gives "flac".
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const std::string_view extension = name->substr(dot + 1);
    // A trailing dot, as in "song.", leaves an empty extension.
    if (extension.empty() || !is_valid_text(extension)) return std::nullopt;
    return ascii_lower(extension);
}

}  // namespace quorvik
