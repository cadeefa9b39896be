/*
 * Checks the path and text helpers on fixed inputs. It covers which extension route selection sees
 * for a path, how ill-formed bytes become display text, which file name is shown, and that reading
 * the metadata of a missing path gives an io error that carries the system's message.
 */
#include "file_facts.h"

#include <gtest/gtest.h>

namespace quorvik {
namespace {

// route_extension gives the lower-cased text after the last dot of the final component, ignoring
// trailing separators and "." components. It gives none when that dot is the component's first or
// last character, when there is no dot, when the component is "..", when the path names no file,
// or when the text is not valid.
TEST(FileFacts, RouteExtension) {
    struct Case {
        const char* path;
        std::optional<std::string> extension;
    };
    const std::vector<Case> cases = {
        {"track.flac", "flac"},
        {"dir/track.FLAC", "flac"},
        {"a.b/track.DsF", "dsf"},
        {"archive.tar.Gz", "gz"},
        {".flac", std::nullopt},  // its only dot is the first character
        {"track.", std::nullopt},
        {"track", std::nullopt},
        {"dir.flac/track", std::nullopt},
        {"dir/..", std::nullopt},
        {"dir/", std::nullopt},
        {"dir/track.flac/", "flac"},  // trailing separators and "." name the same entry
        {"dir/track.flac/.//", "flac"},
        {"/", std::nullopt},
        {".", std::nullopt},
        {"", std::nullopt},
        {"x.\xff", std::nullopt},      // not valid text
        {"x.\xc3\x89T", "\xc3\x89t"},  // only ASCII letters are lower-cased
    };
    // Streaming the path into the failure message makes a failing row name its own input.
    for (const auto& c : cases) EXPECT_EQ(route_extension(c.path), c.extension) << c.path;
}

// Each unusable byte becomes the three-byte replacement sequence. A truncated prefix of a longer
// sequence gives a single replacement, while an encoded surrogate gives one replacement for each
// of its three bytes.
TEST(FileFacts, DisplayTextReplacesIllFormedSequences) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"plain/path.wav", "plain/path.wav"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"a\xff"
         "b",
         "a\xef\xbf\xbd"
         "b"},
        {"\xe2\x82", "\xef\xbf\xbd"},  // truncated sequence: one replacement
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // encoded surrogate
        {"\xf0\x9f\x8e\xb5", "\xf0\x9f\x8e\xb5"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_display_text(c.bytes), c.text);
}

// The name is the final component after dropping trailing separators and "." components. It is
// empty when nothing is left, when the component is "..", or when the component is not valid text.
TEST(FileFacts, FileNameIsEmptyWithoutAValidFinalComponent) {
    EXPECT_EQ(file_name_text("music/song.flac"), "song.flac");
    EXPECT_EQ(file_name_text("song.flac"), "song.flac");
    EXPECT_EQ(file_name_text("music/"), "music");
    EXPECT_EQ(file_name_text("music/./"), "music");
    EXPECT_EQ(file_name_text("/"), "");
    EXPECT_EQ(file_name_text("./"), "");
    EXPECT_EQ(file_name_text("music/.."), "");
    EXPECT_EQ(file_name_text("music/\xff.wav"), "");
}

// The failure comes back in the error side of the result, with the io prefix before the system's
// message.
TEST(FileFacts, MetadataOfAMissingFileIsAnIoError) {
    const auto metadata = read_file_metadata("/nonexistent/quorvik/file.wav");
    ASSERT_FALSE(metadata.has_value());
    EXPECT_EQ(metadata.error().to_string(), "io error: No such file or directory");
}

}  // namespace
}  // namespace quorvik
