/*
 * Checks the path and text helpers and FileIdentity. It covers the route extension and display
 * name of fixed paths, and the display text and validity of byte strings at each UTF-8 limit. It
 * also checks the size and modification time that metadata_of takes from an identity read by
 * identity_of_path, down to the epoch. A missing path already fails at identity_of_path with an io
 * error, so metadata_of only ever sees an identity that was obtained.
 */
#include "foundation/file_facts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace quorvik {
namespace {

// The extension is taken from the final component only, after dropping trailing separators and "."
// components. It is lower-cased, and it is none when the dot is first or last, when there is no
// dot, or when the text is invalid.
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
    for (const auto& c : cases) EXPECT_EQ(route_extension(c.path), c.extension) << c.path;
}

// A truncated prefix gives one replacement, while the three bytes of an encoded surrogate give
// three.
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

// Each limit of a lead byte and of its second byte, one step either side. An ill-formed
// sequence shows one replacement per maximal subpart.
TEST(FileFacts, Utf8LimitsOneStepEitherSide) {
    // r is the three-byte replacement sequence, and the expected texts are built from copies of
    // it.
    const std::string r = "\xef\xbf\xbd";
    struct Case {
        std::string bytes;
        std::string text;
    };
    // A row whose two columns are equal is well formed and must come back unchanged. Each other
    // row lies one step outside a limit, and its expected text shows how many replacements its
    // maximal subparts give. In the last row only the two leading bytes are replaced, and the
    // final ASCII byte is kept.
    const std::vector<Case> cases = {
        {"\x7f", "\x7f"},
        {"\x80", r},
        {"\xc1\xbf", r + r},
        {"\xc2\x80", "\xc2\x80"},
        {"\xdf\xbf", "\xdf\xbf"},
        {"\xe0\x9f\x80", r + r + r},
        {"\xe0\xa0\x80", "\xe0\xa0\x80"},
        {"\xed\x9f\xbf", "\xed\x9f\xbf"},
        {"\xef\xbf\xbf", "\xef\xbf\xbf"},
        {"\xf0\x8f\xbf\xbf", r + r + r + r},
        {"\xf0\x90\x80\x80", "\xf0\x90\x80\x80"},
        {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
        {"\xf4\x90\x80\x80", r + r + r + r},
        {"\xf5\x80\x80\x80", r + r + r + r},
        {"\xe2\x80\x80", "\xe2\x80\x80"},
        {"\xe2\x82\xbf", "\xe2\x82\xbf"},
        {"\xe2\x82\xc0", r + r},
        {"\xe2\x82\x7f", r + "\x7f"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_display_text(c.bytes), c.text) << testing::PrintToString(c.bytes);
        // A string must count as valid exactly when display text leaves it unchanged, so the same
        // column checks both functions.
        EXPECT_EQ(is_valid_text(c.bytes), c.bytes == c.text) << testing::PrintToString(c.bytes);
    }
}

TEST(FileFacts, ModificationTimeOfTheEpochIsKeptAndEarlierIsNone) {
    // The file name carries the process id, so runs in other processes use other files.
    const auto path =
        std::filesystem::temp_directory_path() / ("file_facts_mtime_" + std::to_string(::getpid()));
    std::ofstream(path) << "abc";
    // Two cases: a modification time of exactly 0 seconds is kept as 0, and one second before it
    // (-1) gives none. The size is 3 in both, from the text "abc".
    for (const auto& [seconds, expected] : {std::pair{time_t{0}, std::optional<uint64_t>{0}},
                                            std::pair{time_t{-1}, std::optional<uint64_t>{}}}) {
        // The access time and the modification time are both set to the case's seconds, with zero
        // nanoseconds.
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        const auto identity = identity_of_path(path.string());
        ASSERT_TRUE(identity.has_value());
        // metadata_of reads the identity taken after utimensat, so it sees the time just set.
        const FileMetadata metadata = metadata_of(*identity);
        EXPECT_EQ(metadata.size, 3u);
        EXPECT_EQ(metadata.modified_unix_s, expected) << seconds;
    }
    std::filesystem::remove(path);
}

// The final component is taken after dropping trailing separators and "." components. It is empty
// for the root, for "." and "..", and for invalid text.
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

// The error appears as soon as the identity is read, before any metadata is read.
TEST(FileFacts, MetadataOfAMissingFileIsAnIoError) {
    const auto identity = identity_of_path("/nonexistent/quorvik/file.wav");
    ASSERT_FALSE(identity.has_value());
    EXPECT_EQ(identity.error().to_string(), "io error: No such file or directory");
}

}  // namespace
}  // namespace quorvik
