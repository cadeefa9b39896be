// Files cut short or damaged where the container leaves the general route no frame count to
// hold them to, or where only some decoders were held to it: they end with "incomplete audio
// stream", and their whole originals decode in full.

#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <span>
#include <stdexcept>
#include <string_view>

#include "decode/general_route.h"
#include "foundation/file_watch.h"
#include "support/test_support.h"

namespace quorvik {
namespace {

using test::TempDir;

constexpr size_t frames = 88200;  // 2 s at 44.1 kHz, stereo
constexpr size_t pcm16_frame = 4;

uint32_t be32_at(std::span<const uint8_t> bytes, size_t at) {
    return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 |
           uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

void set_be32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (size_t b = 0; b < 4; ++b) bytes[at + b] = static_cast<uint8_t>(value >> (8 * (3 - b)));
}

// The offset of the first box of `type` among the boxes from `at` to `end`.
size_t find_box(std::span<const uint8_t> bytes, size_t at, size_t end, std::string_view type) {
    while (at + 8 <= end) {
        const uint32_t size = be32_at(bytes, at);
        if (std::string_view(reinterpret_cast<const char*>(bytes.data()) + at + 4, 4) == type)
            return at;
        if (size < 8) break;
        at += size;
    }
    throw std::runtime_error("no " + std::string(type) + " box");
}

// The file with a movie extends header (moov/mvex/mehd) that declares `seconds` in the movie's
// timescale, 64 bits wide in version 1, 32 in version 0, as the first box of moov/mvex.
std::vector<uint8_t> with_mehd(std::vector<uint8_t> bytes, uint32_t seconds, int version) {
    const size_t moov = find_box(bytes, 0, bytes.size(), "moov");
    const size_t moov_end = moov + be32_at(bytes, moov);
    const size_t mvhd = find_box(bytes, moov + 8, moov_end, "mvhd");
    const size_t mvex = find_box(bytes, moov + 8, moov_end, "mvex");
    const uint64_t duration = uint64_t{seconds} * be32_at(bytes, mvhd + 8 + 12);
    std::vector<uint8_t> mehd = {0, 0, 0, 0, 'm', 'e', 'h', 'd', static_cast<uint8_t>(version),
                                 0, 0, 0};
    for (int b = version == 1 ? 7 : 3; b >= 0; --b)
        mehd.push_back(static_cast<uint8_t>(duration >> (8 * b)));
    set_be32(mehd, 0, static_cast<uint32_t>(mehd.size()));
    set_be32(bytes, moov, static_cast<uint32_t>(be32_at(bytes, moov) + mehd.size()));
    set_be32(bytes, mvex, static_cast<uint32_t>(be32_at(bytes, mvex) + mehd.size()));
    bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(mvex + 8), mehd.begin(), mehd.end());
    return bytes;
}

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
            // Fragments of about 0.5 s, each a moof box with its mdat, after a moov box that
            // holds no samples; the data offsets count from each moof.
            ffmpeg + "-c:a alac -movflags +frag_keyframe+empty_moov+default_base_moof " +
                "-frag_duration 500000 frag.m4a",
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
        return detail::decode_general_route(dir_->file(name).string(), mask::dc_offset, {}, {},
                                            FileWatch::unwatched());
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

        // Less 1, 2 or 3 bytes of the last frame: less 2 leaves its left sample whole.
        for (size_t inside : {size_t{1}, size_t{2}, size_t{3}}) {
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

// A fragmented MP4 may declare its length in moov/mvex/mehd; lossless audio is held to it as to
// Matroska's Duration, since FFmpeg's reader counts only the fragments it finds. Without mehd a
// cut on a fragment boundary cannot show.
TEST_F(ContainerDamage, FragmentedMp4IsHeldToItsDeclaredDuration) {
    const auto plain = bytes("frag.m4a");
    const size_t moov = find_box(plain, 0, plain.size(), "moov");
    // The third fragment's moof: the first two fragments are left.
    size_t third = moov;
    for (int i = 0; i < 3; ++i)
        third = find_box(plain, third + be32_at(plain, third), plain.size(), "moof");
    const auto first = [](const std::vector<uint8_t>& data, size_t n) {
        return std::vector(data.begin(), data.begin() + static_cast<ptrdiff_t>(n));
    };
    const auto declared = with_mehd(plain, 2, 1);
    const size_t mehd_bytes = declared.size() - plain.size();
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        bool complete;
    };
    const Case cases[] = {
        {"whole, no mehd", plain, true},
        {"whole, mehd version 1", declared, true},
        {"whole, mehd version 0", with_mehd(plain, 2, 0), true},
        {"cut on a fragment boundary, no mehd", first(plain, third), true},
        {"cut on a fragment boundary, mehd", first(declared, third + mehd_bytes), false},
    };
    for (const Case& c : cases) {
        auto stream = decode("frag.m4a", c.data);
        if (!c.complete) {
            expect_incomplete(stream, c.what);
            continue;
        }
        ASSERT_TRUE(stream) << c.what << ": " << stream.error().to_string();
        EXPECT_EQ(stream->duration_s, static_cast<double>(stream->analyzer.frames()) / 44100)
            << c.what;
        if (c.data.size() >= plain.size()) {
            EXPECT_EQ(stream->analyzer.frames(), frames) << c.what;
        } else {
            EXPECT_LT(stream->analyzer.frames(), frames) << c.what;
        }
    }
}

}  // namespace
}  // namespace quorvik
