#pragma once
// Container labels from a file's first bytes or its extension, in one vocabulary so the two
// compare as texts, and the display label of a decoded file.

#include <optional>
#include <string>
#include <string_view>

#include "foundation/file_watch.h"

namespace quorvik {

// The extension as written (letter case unchanged), a view into `path`: the text after the last
// "." of the last component. ".." and a name whose only dot leads it have none; a name ending in
// a dot has the empty extension.
std::optional<std::string_view> path_extension(std::string_view path);

// The extension with A-Z lowered to a-z, other characters unchanged.
std::optional<std::string> lower_extension(std::string_view path);

// Container label by extension; none for no or an unknown extension.
std::optional<std::string_view> format_from_extension(std::string_view path);

// Container label by the file's first bytes, looking past ID3v2 tags so that a tagged FLAC file
// reads "FLAC", the reads held to `watch`. Never fails: an unreadable or too short file gives
// none.
std::optional<std::string_view> format_from_content(const std::string& path,
                                                    const FileWatch& watch);

// The container the file's content shows, beside the one its extension names.
struct ContainerFormats {
    std::string_view content;
    std::optional<std::string_view> by_extension;

    // Whether the extension names another container than the content shows; never when it
    // names none.
    bool mismatch() const { return by_extension && *by_extension != content; }
};

// `format_from_content` and `format_from_extension` of the path; none when the content shows
// no container.
std::optional<ContainerFormats> container_formats(const std::string& path, const FileWatch& watch);

// Display label by extension; MP4 family extensions name the codec ("AAC/MP4", "ALAC/MP4"),
// unknown extensions are shown upper-cased by the full Unicode mapping.
std::string format_display_label(std::string_view path,
                                 std::optional<std::string_view> codec_label);

}  // namespace quorvik
