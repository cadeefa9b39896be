// Files cut short or damaged where the container leaves the general route no frame count to
// hold them to, or where only some decoders were held to it: they end with "incomplete audio
// stream", and their whole originals decode in full.

#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <span>

#include "decode/general_route.h"
#include "support/test_support.h"

namespace quorvik {
namespace {

using test::TempDir;

constexpr size_t frames = 88200;  // 2 s at 44.1 kHz, stereo
constexpr size_t pcm16_frame = 4;

class ContainerDamage : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const std::string ffmpeg = "ffmpeg -nostdin -v error -y -i src.wav ";
        fixtures_ = new std::filesystem::path(test::shared_fixtures({
            "sox -R -n -r 44100 -c 2 -b 16 src.wav synth 2 pinknoise vol 0.3",
            ffmpeg + "-c:a pcm_f32be -f aiff f32.aiff",
            ffmpeg + "-c:a pcm_f64be -f aiff f64.aiff",
            // Written to a pipe: the WAV data size is 0xFFFFFFFF, the CAF data size -1.
            ffmpeg + "-f wav - | cat > stream.wav",
            ffmpeg + "-f caf - | cat > stream.caf",
            // Ogg files long enough that blocks from their middle hold only audio pages.
            "sox -R -n -r 44100 -c 2 -b 16 long.wav synth 4 pinknoise vol 0.3",
            "ffmpeg -nostdin -v error -y -i long.wav -c:a libvorbis vorbis.ogg",
            "oggenc -Q -s 3 long.wav -o oggenc.ogg",
            "ffmpeg -nostdin -v error -y -i long.wav -c:a flac flac.ogg",
            "flac -s --ogg long.wav -o flac.oga",
        }));
        ASSERT_FALSE(fixtures_->empty());
        dir_ = new TempDir;
    }
    static void TearDownTestSuite() {
        delete dir_;
        delete fixtures_;
    }

    static std::vector<uint8_t> bytes(const std::string& name) {
        return test::read_bytes(*fixtures_ / name);
    }
    // The general route's result for `data` written to a file named `name`, with one cheap
    // analysis: the checks of the stream do not depend on the analyses.
    static std::expected<DecodedStream, DecodeError> decode(const std::string& name,
                                                            std::span<const uint8_t> data) {
        test::write_bytes(dir_->file(name), data);
        return detail::decode_general_route(dir_->file(name).string(), mask::dc_offset, {});
    }
    static void expect_incomplete(const std::expected<DecodedStream, DecodeError>& stream,
                                  const std::string& what) {
        ASSERT_FALSE(stream) << what;
        EXPECT_EQ(stream.error().to_string(), "decode error: incomplete audio stream") << what;
    }

    static std::filesystem::path* fixtures_;
    static TempDir* dir_;
};

std::filesystem::path* ContainerDamage::fixtures_ = nullptr;
TempDir* ContainerDamage::dir_ = nullptr;

// COMM's frame count holds float AIFF-C as it holds integer AIFF: a file that keeps the SSND
// header and 60 % of its sample frames is cut, though the reader delivers only whole packets.
TEST_F(ContainerDamage, FloatAiffIsHeldToItsFrameCount) {
    for (const auto& [name, frame_bytes] : {std::pair{"f32.aiff", 8}, {"f64.aiff", 16}}) {
        const auto whole = bytes(name);
        auto stream = decode(name, whole);
        ASSERT_TRUE(stream) << name << ": " << stream.error().to_string();
        EXPECT_EQ(stream->analyzer.frames(), frames) << name;
        EXPECT_EQ(stream->duration_s, 2.0) << name;

        const std::string_view text(reinterpret_cast<const char*>(whole.data()), whole.size());
        const size_t ssnd = text.find("SSND");
        ASSERT_NE(ssnd, std::string_view::npos) << name;
        // The chunk header, its offset and block size fields, then the frames.
        const size_t kept = ssnd + 16 + frames * 6 / 10 * size_t(frame_bytes);
        expect_incomplete(decode(name, std::span(whole).first(kept)), name);
    }
}

// With no length stated, a cut on a frame boundary cannot show; one inside a frame does.
TEST_F(ContainerDamage, StreamWrittenPcmCutInsideAFrameIsIncomplete) {
    for (const char* name : {"stream.wav", "stream.caf"}) {
        const auto whole = bytes(name);
        auto stream = decode(name, whole);
        ASSERT_TRUE(stream) << name << ": " << stream.error().to_string();
        EXPECT_EQ(stream->analyzer.frames(), frames) << name;

        const auto on_boundary = std::span(whole).first(whole.size() - 1000 * pcm16_frame);
        stream = decode(name, on_boundary);
        ASSERT_TRUE(stream) << name << ": " << stream.error().to_string();
        EXPECT_EQ(stream->analyzer.frames(), frames - 1000) << name;

        for (size_t inside : {size_t{1}, size_t{3}}) {
            expect_incomplete(decode(name, on_boundary.first(on_boundary.size() - inside)),
                              std::string(name) + " less " + std::to_string(inside));
        }
    }
}

// Every Ogg stream, of any codec, is held to its end-of-stream page and to pages whose
// checksums hold: FFmpeg's reader ends a cut stream early, and drops a damaged page, without
// an error. Junk after the last page makes no claim.
TEST_F(ContainerDamage, OggCutOrDamagedAnywhereIsIncomplete) {
    for (const char* name : {"vorbis.ogg", "oggenc.ogg", "flac.ogg", "flac.oga"}) {
        const auto whole = bytes(name);
        const std::string_view text(reinterpret_cast<const char*>(whole.data()), whole.size());
        const size_t last_page = text.rfind("OggS");
        ASSERT_NE(last_page, std::string_view::npos);
        const auto join = [](std::span<const uint8_t> a, std::span<const uint8_t> b) {
            std::vector<uint8_t> out(a.begin(), a.end());
            out.insert(out.end(), b.begin(), b.end());
            return out;
        };
        const auto first = [&](size_t n) { return std::span(whole).first(n); };
        const size_t middle = whole.size() / 2;
        auto exchanged = whole;
        std::swap_ranges(exchanged.begin() + std::ptrdiff_t(middle) - 5000,
                         exchanged.begin() + std::ptrdiff_t(middle),
                         exchanged.begin() + std::ptrdiff_t(middle));
        auto flipped = whole;
        flipped[middle] ^= 0x10;
        std::vector<uint8_t> tag(128, ' ');
        std::copy_n("TAG", 3, tag.begin());

        struct Case {
            const char* what;
            std::vector<uint8_t> data;
            bool complete;
        };
        const Case cases[] = {
            {"whole", whole, true},
            {"two links", join(whole, whole), true},
            {"a tag after the end", join(whole, tag), true},
            {"cut inside the last page", join(first(whole.size() - 100), {}), false},
            {"without its last page", join(first(last_page), {}), false},
            {"cut inside a page header", join(first(last_page + 10), {}), false},
            {"without its last page, a tag after", join(first(last_page), tag), false},
            {"two links, the second cut", join(whole, first(whole.size() - 100)), false},
            {"two links, the first cut inside a page", join(first(whole.size() - 100), whole),
             false},
            {"two links, the first without its last page", join(first(last_page), whole), false},
            {"5000-byte blocks exchanged", exchanged, false},
            {"one bit flipped", flipped, false},
        };
        for (const Case& c : cases) {
            const std::string what = std::string(name) + ", " + c.what;
            auto stream = decode(name, c.data);
            if (c.complete) {
                ASSERT_TRUE(stream) << what << ": " << stream.error().to_string();
            } else {
                expect_incomplete(stream, what);
            }
        }
    }
}

}  // namespace
}  // namespace quorvik
