/*
 * Tests that check how audio files get their format labels, either from the path's extension or
 * from the bytes at the start of the file. The tests on extensions use plain strings and run from
 * the simplest to the most layered: first the raw extension, then its lowered form, then the
 * container name, then the display label that also takes the codec. The content test writes each
 * byte case to its own file in a temporary directory and reads the label back through the
 * file-based call.
 */
#include "decode/labels.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/file_watch.h"
#include "support/test_support.h"

namespace quorvik {
namespace {

using test::TempDir;

// The extension is taken only from the last path component, after its last dot. A name whose
// single dot is its first character has no extension, and a trailing separator is dropped first.
TEST(PathExtension, FollowsTheLastComponent) {
    struct Case {
        std::string path;
        std::optional<std::string_view> extension;
    };
    const Case cases[] = {
        {"song.flac", "flac"},
        {"dir.v2/song", std::nullopt},  // the dot of a directory does not count
        {"dir/archive.tar.GZ", "GZ"},   // case kept, last dot
        {".flac", std::nullopt},        // only dot leads the name
        {"dir/.flac", std::nullopt},
        {"..", std::nullopt},
        {"a/..", std::nullopt},
        {"name.", ""},  // trailing dot: empty extension
        {"a/..b", "b"},
        {"song.mp3/", "mp3"},  // trailing separator ignored
        {"", std::nullopt},
    };
    // The path is streamed after each failed expectation, so a failure names the case that broke.
    for (const auto& c : cases) EXPECT_EQ(path_extension(c.path), c.extension) << c.path;
}

TEST(LowerExtension, LowersAsciiOnly) {
    EXPECT_EQ(lower_extension("x/Track.FLAC"), "flac");
    // Only ASCII letters are lowered, so the non-ASCII first letter stays as it is while "bC"
    // becomes "bc".
    EXPECT_EQ(lower_extension("x/Track.ÄbC"), "Äbc");
    EXPECT_EQ(lower_extension("x/Track"), std::nullopt);
}

// Several extensions fold into one container, for example wav and WAVE into WAV, or m4a, mp4 and
// alac into MP4. Extensions outside this list give nullopt.
TEST(FormatFromExtension, MapsTheContainerVocabulary) {
    const std::pair<std::string, std::optional<std::string_view>> cases[] = {
        {"a.flac", "FLAC"},      {"a.wav", "WAV"},        {"a.WAVE", "WAV"},
        {"a.aif", "AIFF"},       {"a.aiff", "AIFF"},      {"a.aifc", "AIFF"},
        {"a.m4a", "MP4"},        {"a.mp4", "MP4"},        {"a.alac", "MP4"},
        {"a.caf", "CAF"},        {"a.ogg", "OGG"},        {"a.oga", "OGG"},
        {"a.opus", "OGG"},       {"a.mp3", "MP3"},        {"a.aac", "AAC"},
        {"a.dsf", "DSF"},        {"a.DFF", "DFF"},        {"a.ogx", std::nullopt},
        {"a.wv", std::nullopt},  {"name.", std::nullopt}, {"noext", std::nullopt},
        {".flac", std::nullopt},
    };
    for (const auto& [path, label] : cases) EXPECT_EQ(format_from_extension(path), label) << path;
}

// A known extension gives its container name. For MP4 the codec, or ALAC for the alac extension,
// is put in front, as in "AAC/MP4". Opus gets its own label rather than OGG. An unknown extension
// is upper-cased with full Unicode case mapping, no extension gives "?", and a trailing dot gives
// an empty label.
TEST(FormatDisplayLabel, NamesKnownAndUnknownExtensions) {
    struct Case {
        std::string path;
        std::optional<std::string_view> codec;
        std::string label;
    };
    const Case cases[] = {
        {"noext", "AAC", "?"},
        {".flac", std::nullopt, "?"},
        {"a.FLAC", std::nullopt, "FLAC"},
        {"a.wave", "PCM", "WAV"},
        {"a.aifc", std::nullopt, "AIFF"},
        {"a.caf", std::nullopt, "CAF"},
        {"a.oga", "Vorbis", "OGG"},
        {"a.mp3", "MP3", "MP3"},
        {"a.aac", "AAC", "AAC"},
        {"a.opus", std::nullopt, "Opus"},
        {"a.m4a", "AAC", "AAC/MP4"},
        {"a.mp4", "ALAC", "ALAC/MP4"},
        {"a.alac", std::nullopt, "ALAC/MP4"},
        {"a.M4A", "MP3", "MP3/MP4"},
        {"a.wv", std::nullopt, "WV"},
        {"a.ogx", "Vorbis", "OGX"},
        {"a.dsf", std::nullopt, "DSF"},
        {"a.mka", "FLAC", "MKA"},
        {"name.", "PCM", ""},
        {"a.straße", std::nullopt, "STRASSE"},  // full mapping: ß becomes SS
        {"a.ǆx", std::nullopt, "ǄX"},
        {"a.ﬁ", std::nullopt, "FI"},
        {"a.αβ", std::nullopt, "ΑΒ"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_display_label(c.path, c.codec), c.label) << c.path;
}

TEST(FormatFromContent, ReadsTheByteSignatures) {
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::optional<std::string_view> label;
    };
    // Returns `total` bytes that start with `head` and are zero-filled after it. Heads that
    // contain NUL bytes are passed as string_view with an explicit length, since a bare literal
    // would stop at the first NUL.
    auto with = [](std::string_view head, size_t total) {
        std::vector<uint8_t> bytes(total, 0);
        std::copy_n(head.begin(), std::min(total, head.size()), bytes.begin());
        return bytes;
    };
    // An ID3v2.4 tag of `body` bytes (< 16384) in front of `after`.
    auto id3v2 = [](uint32_t body, bool footer, const auto& after) {
        // The size is built from only two 7-bit bytes, so `body` must stay below 16384. For body
        // 0x81 (129) both bytes are 1.
        const uint8_t header[] = {'I',
                                  'D',
                                  '3',
                                  4,
                                  0,
                                  uint8_t(footer ? 0x10 : 0),
                                  0,
                                  0,
                                  uint8_t(body >> 7),
                                  uint8_t(body & 0x7f)};
        // For body 129 the tag is 10 + 129 = 139 bytes, or 149 bytes when the 10-byte footer is
        // added.
        const size_t tag = sizeof header + body + (footer ? 10 : 0);
        const size_t rest = static_cast<size_t>(std::end(after) - std::begin(after));
        std::vector<uint8_t> bytes(tag + rest, 0);
        std::copy(std::begin(header), std::end(header), bytes.begin());
        std::copy(std::begin(after), std::end(after), bytes.begin() + static_cast<ptrdiff_t>(tag));
        // A string literal arrives as a char array that ends in a NUL, so that last byte is
        // dropped. For "fLaC" this leaves exactly four bytes after the tag. A nested vector has no
        // NUL and keeps every byte.
        if constexpr (std::is_array_v<std::remove_cvref_t<decltype(after)>>)
            bytes.pop_back();  // the text's NUL
        return bytes;
    };
    // Cases that are too short, such as a 12-byte FRM8 header or an 11-byte RIFF header, must give
    // nullopt rather than read past the data.
    const Case cases[] = {
        {"flac", with("fLaC", 4), "FLAC"},
        {"dsf", with("DSD ", 28), "DSF"},
        {"dff",
         with(std::string_view("FRM8\0\0\0\0\0\0\0\x10"
                               "DSD ",
                               16),
              20),
         "DFF"},
        {"dff_short", with("FRM8\0\0\0\0\0\0\0\x10", 12), std::nullopt},  // needs 16 bytes
        {"riff_wave", with(std::string_view("RIFF\0\0\0\0WAVE", 12), 40), "WAV"},
        {"rf64_wave", with(std::string_view("RF64\0\0\0\0WAVE", 12), 40), "WAV"},
        {"riff_avi", with(std::string_view("RIFF\0\0\0\0AVI ", 12), 40), std::nullopt},
        {"riff_11", with(std::string_view("RIFF\0\0\0\0WAV", 11), 11), std::nullopt},
        {"aiff", with(std::string_view("FORM\0\0\0\0AIFF", 12), 12), "AIFF"},
        {"aifc", with(std::string_view("FORM\0\0\0\0AIFC", 12), 30), "AIFF"},
        {"ogg", with("OggS", 30), "OGG"},
        {"caf", with("caff", 8), "CAF"},
        {"mp4",
         with(std::string_view("\0\0\0\x20"
                               "ftypXXXX",
                               12),
              32),
         "MP4"},
        {"id3", with("ID3\xff", 4), "MP3"},
        // An ID3v2 tag (size 0x81 in syncsafe bytes, plus a footer when flagged) is looked past.
        {"id3_flac", id3v2(0x81, false, "fLaC"), "FLAC"},
        {"id3_footer_flac", id3v2(0x81, true, "fLaC"), "FLAC"},
        {"id3_id3_flac", id3v2(10, false, id3v2(5, false, "fLaC")), "FLAC"},
        {"id3_mpeg", id3v2(0x81, false, "\xff\xfb\x90\x00"), "MP3"},
        {"id3_unknown", id3v2(0x81, false, "abcd"), "MP3"},
        {"id3_then_end", id3v2(0x81, false, "ab"), "MP3"},
        {"id3_bad_size", with("ID3\x04\x00\x00\x00\x00\x80\x00", 200), "MP3"},
        {"adts", with("\xff\xf1\x50\x80", 8), "AAC"},
        {"mpeg1_l3", with("\xff\xfb\x90\x00", 8), "MP3"},
        {"mpeg25", with("\xff\xe3\x00\x00", 8), "MP3"},
        {"no_sync", with("\xff\xd0\x00\x00", 8), std::nullopt},
        {"three_bytes", with("fLa", 3), std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto path = dir.file(c.name);
        test::write_bytes(path, c.bytes);
        EXPECT_EQ(format_from_content(path.string(), FileWatch::unwatched()), c.label) << c.name;
    }
    // Both a file that does not exist and a directory give nullopt.
    EXPECT_EQ(format_from_content(dir.file("missing").string(), FileWatch::unwatched()),
              std::nullopt);
    EXPECT_EQ(format_from_content(dir.path().string(), FileWatch::unwatched()),
              std::nullopt);  // a directory
}

}  // namespace
}  // namespace quorvik
