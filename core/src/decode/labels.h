#pragma once
// Names for the container of an audio file: a fixed container label from the file's first bytes
// or from its extension (one vocabulary, so the two can be compared as texts: "FLAC", "DSF",
// "DFF", "WAV", "AIFF", "OGG", "CAF", "MP4", "MP3", "AAC"), and the display label of a decoded
// file. The extension of a path is the text after the last "." of its last component; ".." and
// a name whose only dot leads it have none, a name ending in a dot has the empty extension.

#include <optional>
#include <string>
#include <string_view>

namespace quorvik {

// The extension as written (letter case unchanged), a view into `path`.
std::optional<std::string_view> path_extension(std::string_view path);

// The extension with A-Z lowered to a-z, other characters unchanged.
std::optional<std::string> lower_extension(std::string_view path);

// Container label by extension; none for no or an unknown extension.
std::optional<std::string_view> format_from_extension(std::string_view path);

// Container label by the file's first bytes, from one read of at most 16 bytes, and one more
// past each ID3v2 tag in front (whose size is in its header), so that a tagged FLAC file reads
// "FLAC"; a tag before MPEG audio or unknown bytes reads "MP3". Never fails: a file that cannot
// be opened or read, or is shorter than 4 bytes, gives none.
std::optional<std::string_view> format_from_content(const std::string& path);

// Display label by extension; MP4 family extensions name the codec ("AAC/MP4", "ALAC/MP4"),
// unknown extensions are shown upper-cased by the full Unicode mapping.
std::string format_display_label(std::string_view path, std::optional<std::string_view> codec_label);

}  // namespace quorvik
