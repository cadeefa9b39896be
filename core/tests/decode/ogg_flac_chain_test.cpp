// Chained Ogg FLAC files, whoever wrote their links: every link decodes, and the header packets
// of the later links (the mapping packet, VORBIS_COMMENT, SEEKTABLE, PADDING) are no audio.

#include <gtest/gtest.h>

#include <expected>
#include <vector>

#include "decode/general_route.h"
#include "foundation/file_watch.h"
#include "support/test_support.h"

namespace quorvik {
namespace {

using test::TempDir;

class OggFlacChain : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        fixtures_ = new std::filesystem::path(test::shared_fixtures({
            "sox -R -n -r 44100 -c 2 -b 16 one.wav synth 1 pinknoise vol 0.3",
            "sox -R -n -r 44100 -c 2 -b 16 two.wav synth 1.5 brownnoise vol 0.3",
            // The flac tool writes a seek table and padding into every link.
            "flac -s --ogg --serial-number=1 one.wav -o tool1.oga",
            "flac -s --ogg --serial-number=2 two.wav -o tool2.oga",
            "flac -s --ogg --serial-number=1 two.wav -o tool2_serial1.oga",
            "ffmpeg -nostdin -v error -y -i two.wav -c:a flac ffmpeg2.oga",
            "sox -R -n -r 48000 -c 2 -b 24 hires.flac synth 0.5 pinknoise vol 0.3",
            "flac -s --ogg --serial-number=3 hires.flac -o tool_hires.oga",
            // 24 bits: the width's top bit lies in the byte before the other four.
            "sox -R -n -r 48000 -c 2 -b 24 hires2.flac synth 0.7 brownnoise vol 0.3",
            "ffmpeg -nostdin -v error -y -i hires2.flac -c:a flac ffmpeg_hires2.oga",
        }));
        ASSERT_FALSE(fixtures_->empty());
        dir_ = new TempDir;
    }
    static void TearDownTestSuite() {
        delete dir_;
        delete fixtures_;
    }

    // The samples of the links in turn, through the general route.
    static std::expected<std::vector<int32_t>, DecodeError> decode(
        const std::vector<std::string>& links) {
        std::vector<uint8_t> bytes;
        for (const std::string& link : links) {
            const auto part = test::read_bytes(*fixtures_ / link);
            bytes.insert(bytes.end(), part.begin(), part.end());
        }
        test::write_bytes(dir_->file("chain.oga"), bytes);
        std::vector<int32_t> samples;
        const auto keep = [&](std::span<const float>,
                              std::optional<std::span<const int32_t>> ints) {
            if (ints) samples.insert(samples.end(), ints->begin(), ints->end());
        };
        auto stream = detail::decode_general_route(dir_->file("chain.oga").string(), 0, keep, {},
                                                   FileWatch::unwatched());
        if (!stream) return std::unexpected(stream.error());
        return samples;
    }

    static std::filesystem::path* fixtures_;
    static TempDir* dir_;
};

std::filesystem::path* OggFlacChain::fixtures_ = nullptr;
TempDir* OggFlacChain::dir_ = nullptr;

TEST_F(OggFlacChain, EveryLinkDecodesWithoutItsHeaderPackets) {
    const std::vector<std::vector<std::string>> chains = {
        {"tool1.oga", "tool2.oga"},
        {"tool1.oga", "tool2_serial1.oga"},
        {"tool1.oga", "ffmpeg2.oga"},
        {"ffmpeg2.oga", "tool1.oga"},
        {"tool1.oga", "tool2.oga", "tool1.oga"},
        {"tool_hires.oga", "ffmpeg_hires2.oga"},
    };
    for (const auto& chain : chains) {
        std::string what;
        std::vector<int32_t> expected;
        for (const std::string& link : chain) {
            what += link + " ";
            const auto alone = decode({link});
            ASSERT_TRUE(alone) << link << ": " << alone.error().to_string();
            expected.insert(expected.end(), alone->begin(), alone->end());
        }
        const auto samples = decode(chain);
        ASSERT_TRUE(samples) << what << ": " << samples.error().to_string();
        EXPECT_TRUE(*samples == expected)
            << what << ": " << samples->size() << " samples, " << expected.size() << " expected";
    }
}

// A later link in another format is a change of the stream, as when FFmpeg announces one.
TEST_F(OggFlacChain, ALinkInAnotherFormatChangesTheStream) {
    for (const auto& chain : {std::vector<std::string>{"tool1.oga", "tool_hires.oga"},
                              std::vector<std::string>{"tool_hires.oga", "ffmpeg2.oga"}}) {
        const auto samples = decode(chain);
        ASSERT_FALSE(samples) << chain[0];
        EXPECT_EQ(samples.error().to_string(), "decode error: stream changed during analysis")
            << chain[0];
    }
}

}  // namespace
}  // namespace quorvik
