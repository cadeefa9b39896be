/*
 * Derives container labels from a path's extension and from a file's first bytes, and builds the
 * display label for a decoded stream. Content detection reads 16 bytes. When those start an ID3v2
 * tag, it skips one or more tags to label the stream behind them.
 */
#include "decode/labels.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include "decode/byte_readers.h"
#include "foundation/text.h"

namespace quorvik {

namespace {

// On Windows both slashes separate path components.
constexpr bool is_separator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

struct ExtensionLabel {
    std::string_view extension;
    std::string_view label;
};

// Unlike the display table, this one files "opus" under OGG and the m4a, mp4 and alac extensions
// under MP4.
constexpr std::array<ExtensionLabel, 17> container_by_extension = {{
    {"flac", "FLAC"},
    {"wav", "WAV"},
    {"wave", "WAV"},
    {"aif", "AIFF"},
    {"aiff", "AIFF"},
    {"aifc", "AIFF"},
    {"m4a", "MP4"},
    {"mp4", "MP4"},
    {"alac", "MP4"},
    {"caf", "CAF"},
    {"ogg", "OGG"},
    {"oga", "OGG"},
    {"opus", "OGG"},
    {"mp3", "MP3"},
    {"aac", "AAC"},
    {"dsf", "DSF"},
    {"dff", "DFF"},
}};

// Display labels of the known extensions other than the MP4 family.
constexpr std::array<ExtensionLabel, 12> display_by_extension = {{
    {"flac", "FLAC"},
    {"wav", "WAV"},
    {"wave", "WAV"},
    {"aif", "AIFF"},
    {"aiff", "AIFF"},
    {"aifc", "AIFF"},
    {"caf", "CAF"},
    {"ogg", "OGG"},
    {"oga", "OGG"},
    {"mp3", "MP3"},
    {"aac", "AAC"},
    {"opus", "Opus"},
}};

// An exact, linear match, so callers pass lowercased extensions.
template <size_t N>
std::optional<std::string_view> lookup(const std::array<ExtensionLabel, N>& table,
                                       std::string_view extension) {
    for (const auto& entry : table)
        if (entry.extension == extension) return entry.label;
    return std::nullopt;
}

// Uppercases through ICU's root locale, so an unknown extension such as "xyz" shows as "XYZ" and
// non-ASCII letters are uppercased too.
std::string unicode_upper(std::string_view text) {
    std::string upper;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toUpper(icu::Locale::getRoot())
        .toUTF8String(upper);
    return upper;
}

}  // namespace

// Trailing separators are stripped first, so "dir/song.flac/" still gives "flac". Only the last
// component counts: "a.b/c" gives none, and "song.tar.flac" gives "flac".
std::optional<std::string_view> path_extension(std::string_view path) {
    while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
    size_t start = path.size();
    while (start > 0 && !is_separator(path[start - 1])) --start;
    const std::string_view name = path.substr(start);
    // Without this, rfind finds the dot at index 1 of "..", and the result would be an empty
    // extension.
    if (name == "..") return std::nullopt;
    const size_t dot = name.rfind('.');
    // A name with no dot, or only a leading one (".flac"), has no extension. "name." gives an
    // empty one.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

std::optional<std::string> lower_extension(std::string_view path) {
    const auto extension = path_extension(path);
    if (!extension) return std::nullopt;
    return ascii_lower(*extension);
}

std::optional<std::string_view> format_from_extension(std::string_view path) {
    const auto extension = lower_extension(path);
    if (!extension) return std::nullopt;
    return lookup(container_by_extension, *extension);
}

namespace {

// The content tests on the first bytes of a stream; `n` bytes of `b` were read.
std::optional<std::string_view> label_from_bytes(const uint8_t* b, size_t n) {
    // The order of tests matters. The ADTS test must come before the broader MPEG sync test, and
    // the n checks keep the second tags from being read past the bytes the caller read.
    if (tag_is(b, "fLaC")) return "FLAC";
    if (tag_is(b, "DSD ")) return "DSF";
    if (tag_is(b, "FRM8") && n >= 16 && tag_is(b + 12, "DSD ")) return "DFF";
    if ((tag_is(b, "RIFF") || tag_is(b, "RF64")) && n >= 12 && tag_is(b + 8, "WAVE")) return "WAV";
    if (tag_is(b, "FORM") && n >= 12 && (tag_is(b + 8, "AIFF") || tag_is(b + 8, "AIFC")))
        return "AIFF";
    if (tag_is(b, "OggS")) return "OGG";
    if (tag_is(b, "caff")) return "CAF";
    if (n >= 8 && tag_is(b + 4, "ftyp")) return "MP4";
    if (std::memcmp(b, "ID3", 3) == 0) return "MP3";
    // ADTS sync: twelve set bits and layer 0 (ISO/IEC 13818-7 adts_fixed_header).
    if (b[0] == 0xFF && (b[1] & 0xF6) == 0xF0) return "AAC";
    // MPEG audio frame sync: eleven set bits (ISO/IEC 11172-3 2.4.1.3).
    if (b[0] == 0xFF && b[1] >= 0xE0) return "MP3";
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> format_from_content(const std::string& path,
                                                    const FileWatch& watch) {
    const auto file = watch.open(path);
    if (!file) return std::nullopt;
    // Zero-filled, so bytes past a short read compare as zero.
    std::array<uint8_t, 16> b{};
    const ssize_t got = watch.read_at(file->get(), 0, b);
    // Fewer than 4 bytes yields no label.
    if (got < 4) return std::nullopt;
    const auto label = label_from_bytes(b.data(), static_cast<size_t>(got));
    // Only a stream starting with "ID3" goes on; any other result, including none, is returned as
    // is.
    if (label != "MP3" || std::memcmp(b.data(), "ID3", 3) != 0) return label;

    // Taggers put ID3v2 in front of other streams too (FLAC): look past the tag, or the
    // tags, and label what follows; a tag before MPEG audio or anything unknown stays "MP3".
    uint64_t offset = 0;
    // At most 16 tags are followed. Each pass adds the tag's size to the offset and reloads `b`
    // from there. A size of 0 ends the walk with "MP3".
    for (int tags = 0; tags < 16; ++tags) {
        const uint64_t tag = id3v2_size(std::span(b).first(static_cast<size_t>(got)));
        if (tag == 0) break;
        offset += tag;
        const ssize_t next = watch.read_at(file->get(), offset, b);
        // A short read after the tags keeps the "MP3" label.
        if (next < 4) return "MP3";
        if (std::memcmp(b.data(), "ID3", 3) == 0) continue;
        // Content after the tags that matches no test stays "MP3".
        return label_from_bytes(b.data(), static_cast<size_t>(next)).value_or("MP3");
    }
    return "MP3";
}

std::optional<ContainerFormats> container_formats(const std::string& path, const FileWatch& watch) {
    const auto content = format_from_content(path, watch);
    // Without a content label there is no result, even when the extension is known.
    if (!content) return std::nullopt;
    return ContainerFormats{*content, format_from_extension(path)};
}

std::string format_display_label(std::string_view path,
                                 std::optional<std::string_view> codec_label) {
    const auto extension = lower_extension(path);
    if (!extension) return "?";
    // The MP4 family is labeled by codec: "AAC" gives "AAC/MP4", while no codec or ALAC gives
    // "ALAC/MP4".
    if (*extension == "m4a" || *extension == "mp4" || *extension == "alac") {
        if (codec_label && *codec_label != "ALAC") return std::string(*codec_label) + "/MP4";
        return "ALAC/MP4";
    }
    if (const auto label = lookup(display_by_extension, *extension)) return std::string(*label);
    // An extension outside the display table shows uppercased.
    return unicode_upper(*extension);
}

}  // namespace quorvik
