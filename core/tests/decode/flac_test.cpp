/*
 * Tests the FLAC decoding route and the whole-file PCM decode against files built by the flac and
 * ffmpeg command-line tools and then damaged byte by byte. Helpers fill WAV input with
 * reproducible samples, using a hand-built 20-bit layout where needed, then encode it and patch
 * STREAMINFO fields at fixed offsets. Each test runs decode_flac_route, usually with MD5
 * verification on. Where relevant it also runs decode_flac_pcm on the same file and expects both
 * to fail with the same DecodeError. The last test checks flac_block_sample's indexing into a
 * block laid out channel after channel.
 */
#include "decode/flac.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <expected>
#include <string>
#include <vector>

#include "decode/flac_reader.h"
#include "foundation/file_watch.h"
#include "support/damaged_streams.h"
#include "support/test_support.h"
#include "support/whole_decodes.h"

namespace quorvik {
namespace {

using test::decode_flac_pcm;
using test::TempDir;

// STREAMINFO is the first metadata block: "fLaC", a 4-byte block header, then its 34 bytes.
constexpr size_t streaminfo_offset = 8;
// The 16-byte digest ends STREAMINFO, 18 bytes in, after the block sizes, the frame sizes and the
// packed rate, channels, sample size and total.
constexpr size_t md5_offset = streaminfo_offset + 18;

void put_le(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    // Writes little-endian, low byte first, and keeps only the low `bytes` bytes of value.
    for (int b = 0; b < bytes; ++b) out.push_back(static_cast<uint8_t>(value >> (8 * b)));
}

// WAVE_FORMAT_EXTENSIBLE with 20 valid bits in 24-bit containers: the only way the flac tool
// takes 20-bit input.
void write_wav_20_bit(const std::filesystem::path& path, uint32_t rate, uint16_t channels,
                      const std::vector<int32_t>& samples) {
    std::vector<uint8_t> data;
    // Shifting by 4 puts the 20 valid bits at the top of each 24-bit container and leaves the low
    // 4 bits zero; e.g. 1 is written as the bytes 10 00 00.
    for (int32_t s : samples) put_le(data, static_cast<uint32_t>(s) << 4, 3);
    std::vector<uint8_t> out;
    const auto tag = [&](const char* t) { out.insert(out.end(), t, t + 4); };
    tag("RIFF");
    // The RIFF size counts "WAVE", the 8-byte fmt header with its 40-byte body, the 8-byte data
    // header and the data itself.
    put_le(out, static_cast<uint32_t>(4 + 8 + 40 + 8 + data.size()), 4);
    tag("WAVE");
    tag("fmt ");
    put_le(out, 40, 4);
    put_le(out, 0xfffe, 2);
    put_le(out, channels, 2);
    put_le(out, rate, 4);
    // Byte rate and then block alignment, both derived from 3 bytes per sample per channel.
    put_le(out, rate * channels * 3, 4);
    put_le(out, channels * 3, 2);
    // Container bits come first, then the 22-byte size of the extension (2 valid-bit bytes, 4 mask
    // bytes, 16 sub-format bytes), then the 20 valid bits.
    put_le(out, 24, 2);
    put_le(out, 22, 2);
    put_le(out, 20, 2);
    // The channel mask is chosen by channel count, and every count other than one gets the same
    // mask.
    put_le(out, channels == 1 ? 0x4 : 0x3, 4);
    const uint8_t pcm_guid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                  0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
    out.insert(out.end(), pcm_guid, pcm_guid + 16);
    tag("data");
    put_le(out, static_cast<uint32_t>(data.size()), 4);
    out.insert(out.end(), data.begin(), data.end());
    test::write_bytes(path, out);
}

// Reproducible full-range samples that start with the extremes and -1 in every channel.
std::vector<int32_t> make_samples(uint32_t bits, uint16_t channels, size_t frames,
                                  uint32_t seed = 1) {
    // low and high are the two's-complement limits of a bits-wide sample, e.g. -128 and 127 for 8
    // bits. Using int64 keeps the 32-bit shift from overflowing.
    const int64_t low = -(int64_t{1} << (bits - 1));
    const int64_t high = (int64_t{1} << (bits - 1)) - 1;
    std::vector<int32_t> samples;
    uint32_t state = seed;
    for (size_t f = 0; f < frames; ++f) {
        for (uint16_t c = 0; c < channels; ++c) {
            // The generator advances once per sample, even in the first three frames, so the noise
            // depends only on the seed and the sample's position.
            state = state * 1664525u + 1013904223u;
            int64_t value;
            if (f == 0) {
                value = low;
            } else if (f == 1) {
                value = high;
            } else if (f == 2) {
                value = -1;
            } else {
                // The sine peaks at 0.6 and the noise spans ±0.3, so the sum stays within ±0.9 of
                // high and rounding never passes the limits. Each channel gets its own frequency
                // through c + 1.
                const double tone = 0.6 * std::sin(0.01 * static_cast<double>(f) * (c + 1));
                const double noise = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.6;
                value =
                    static_cast<int64_t>(std::lround((tone + noise) * static_cast<double>(high)));
            }
            samples.push_back(static_cast<int32_t>(value));
        }
    }
    return samples;
}

std::filesystem::path encode_flac(const TempDir& dir, const std::string& name, uint32_t rate,
                                  uint16_t channels, uint32_t bits,
                                  const std::vector<int32_t>& samples,
                                  const std::string& flac_options = "") {
    const auto wav = dir.file(name + ".wav");
    if (bits == 20) {
        write_wav_20_bit(wav, rate, channels, samples);
    } else {
        // Every width other than 20 goes through the ordinary PCM writer.
        test::write_wav_pcm(wav, rate, channels, static_cast<uint16_t>(bits), samples);
    }
    const auto flac = dir.file(name + ".flac");
    // -f lets the tool overwrite and -s silences it. Extra options are spliced in ahead of -o.
    const int status =
        test::run_tool("flac -s -f " + flac_options + " -o " + test::shell_quote(flac.string()) +
                       " " + test::shell_quote(wav.string()));
    // A failed encode is reported, but the path is still returned, so the caller's decode fails
    // next.
    EXPECT_EQ(status, 0) << "flac failed for " << name;
    return flac;
}

std::expected<FlacRouteResult, DecodeError> route(const std::filesystem::path& path,
                                                  bool verify = true) {
    // Every test here reads its file without a file watch.
    return decode_flac_route(path, verify, FileWatch::unwatched());
}

struct WidthCase {
    uint32_t bits;
    uint16_t channels;
    uint32_t rate;
};

class FlacWidths : public testing::TestWithParam<WidthCase> {};

TEST_P(FlacWidths, DecodesEverySampleAndMatchesTheStoredMd5) {
    const WidthCase c = GetParam();
    TempDir dir;
    constexpr size_t frames = 9000;  // three blocks, the last one short
    const auto samples = make_samples(c.bits, c.channels, frames);
    const auto path = encode_flac(dir, "in", c.rate, c.channels, c.bits, samples);

    auto result = route(path);
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(result->md5_check, FlacMd5Check::match());
    const DecodedStream& stream = result->stream;
    EXPECT_EQ(stream.format_label, "FLAC");
    EXPECT_EQ(stream.codec_label, std::nullopt);
    EXPECT_EQ(stream.bits_per_sample, c.bits);
    EXPECT_EQ(stream.channels, c.channels);
    EXPECT_EQ(stream.sample_rate, c.rate);
    // Duration is compared exactly as frames over rate, e.g. 9000 / 44100.
    EXPECT_EQ(stream.duration_s, static_cast<double>(frames) / c.rate);
    EXPECT_EQ(stream.analyzer.frames(), frames);
    EXPECT_EQ(stream.analyzer.channels(), c.channels);
    EXPECT_EQ(stream.analyzer.mask(), mask::all);

    auto pcm = decode_flac_pcm(path);
    ASSERT_TRUE(pcm) << pcm.error().to_string();
    EXPECT_EQ(pcm->channels, c.channels);
    EXPECT_EQ(pcm->sample_rate, c.rate);
    ASSERT_EQ(pcm->samples.size(), samples.size());
    // Expected values are the integer samples times 2^-(bits-1), e.g. 1/32768 for 16 bits,
    // computed the same way the decoder's output is compared.
    const float scale = std::ldexp(1.0f, -static_cast<int>(c.bits - 1));
    for (size_t i = 0; i < samples.size(); ++i) {
        ASSERT_EQ(pcm->samples[i], static_cast<float>(samples[i]) * scale) << "sample " << i;
    }
    // The first sample is the minimum, which scales to exactly -1.
    EXPECT_EQ(pcm->samples[0], -1.0f);
}

INSTANTIATE_TEST_SUITE_P(Flac, FlacWidths,
                         testing::Values(WidthCase{8, 1, 44100}, WidthCase{8, 2, 44100},
                                         WidthCase{16, 1, 44100}, WidthCase{16, 2, 48000},
                                         WidthCase{20, 1, 96000}, WidthCase{20, 2, 44100},
                                         WidthCase{24, 1, 44100}, WidthCase{24, 2, 96000},
                                         WidthCase{32, 2, 44100}),
                         [](const testing::TestParamInfo<WidthCase>& case_info) {
                             // Produces names such as 16bit_2ch_48000.
                             return std::to_string(case_info.param.bits) + "bit_" +
                                    std::to_string(case_info.param.channels) + "ch_" +
                                    std::to_string(case_info.param.rate);
                         });

TEST(FlacRoute, Md5CheckFollowsTheStoredDigestAndTheSwitch) {
    TempDir dir;
    const auto samples = make_samples(16, 2, 5000);
    const auto with_md5 = encode_flac(dir, "md5", 44100, 2, 16, samples);
    // --no-md5-sum makes the encoder store no digest, so there is nothing to compare against.
    const auto without_md5 = encode_flac(dir, "nomd5", 44100, 2, 16, samples, "--no-md5-sum");

    // With verification off, a file that does carry a digest reports not_checked but is still
    // measured in full.
    auto unchecked = route(with_md5, false);
    ASSERT_TRUE(unchecked);
    EXPECT_EQ(unchecked->md5_check, FlacMd5Check::not_checked());
    EXPECT_EQ(unchecked->stream.analyzer.frames(), 5000u);

    // With no stored digest, the result is no_reference whether or not verification was asked for.
    for (bool verify : {true, false}) {
        auto no_reference = route(without_md5, verify);
        ASSERT_TRUE(no_reference);
        EXPECT_EQ(no_reference->md5_check, FlacMd5Check::no_reference()) << verify;
    }
}

TEST(FlacRoute, DigestOfOtherAudioIsAMismatchButTheStreamIsStillMeasured) {
    TempDir dir;
    const auto samples = make_samples(24, 2, 5000);
    auto altered = samples;
    // Index 7001 is frame 3500 on the second channel (two samples per frame), so the two files'
    // audio and digests differ by this one step.
    altered[7001] += 1;
    const auto path = encode_flac(dir, "real", 44100, 2, 24, samples);
    const auto other = encode_flac(dir, "other", 44100, 2, 24, altered);

    // Every frame stays valid; only STREAMINFO speaks of other audio.
    auto bytes = test::read_bytes(path);
    const auto other_bytes = test::read_bytes(other);
    ASSERT_NE(std::vector(bytes.begin() + md5_offset, bytes.begin() + md5_offset + 16),
              std::vector(other_bytes.begin() + md5_offset, other_bytes.begin() + md5_offset + 16));
    // Splices the other file's digest over this one's and leaves every frame of the real audio
    // intact.
    std::copy_n(other_bytes.begin() + md5_offset, 16, bytes.begin() + md5_offset);
    test::write_bytes(path, bytes);

    auto result = route(path);
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(result->md5_check, FlacMd5Check::mismatch());
    EXPECT_EQ(result->stream.analyzer.frames(), 5000u);
    // With verification off, the wrong digest goes unnoticed.
    EXPECT_EQ(route(path, false)->md5_check, FlacMd5Check::not_checked());
}

TEST(FlacRoute, TruncatedFileIsAnIncompleteStream) {
    TempDir dir;
    const auto path = encode_flac(dir, "full", 44100, 2, 16, make_samples(16, 2, 40000));
    auto bytes = test::read_bytes(path);
    // Cuts the file to two thirds, which ends it in the middle of the frame data.
    bytes.resize(bytes.size() * 2 / 3);
    test::write_bytes(path, bytes);

    // Both decoders are expected to return this same error value.
    const auto incomplete = DecodeError::decode("incomplete audio stream");
    auto result = route(path);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), incomplete);
    EXPECT_EQ(result.error().to_string(), "decode error: incomplete audio stream");
    auto pcm = decode_flac_pcm(path);
    ASSERT_FALSE(pcm);
    EXPECT_EQ(pcm.error(), incomplete);
}

TEST(FlacRoute, TrailingBytesAfterTheLastFrameAreIgnored) {
    TempDir dir;
    const auto path = encode_flac(dir, "tagged", 44100, 2, 16, make_samples(16, 2, 5000));
    auto bytes = test::read_bytes(path);
    // An ID3v1 tag, as some taggers append to FLAC files.
    std::vector<uint8_t> tag(128, ' ');
    // Only the first 3 of the 128 bytes are set; the rest stay spaces.
    std::copy_n("TAG", 3, tag.begin());
    bytes.insert(bytes.end(), tag.begin(), tag.end());
    test::write_bytes(path, bytes);

    auto result = route(path);
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(result->md5_check, FlacMd5Check::match());
    EXPECT_EQ(result->stream.analyzer.frames(), 5000u);
}

TEST(FlacRoute, DamagedFrameFailsTheRoute) {
    TempDir dir;
    const auto path = encode_flac(dir, "damaged", 44100, 2, 16, make_samples(16, 2, 40000));
    auto bytes = test::read_bytes(path);
    // Overwrites 64 bytes with a fixed pattern in the middle of a 40000-frame file, which lands
    // inside the frame data.
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2), 64, uint8_t{0x5a});
    test::write_bytes(path, bytes);

    const std::string prefix = "flac decode error: FLAC__STREAM_DECODER_ERROR_STATUS_";
    auto result = route(path);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), DecodeError::Kind::Decode);
    // Only the prefix is checked, since the exact status depends on where the damage lands.
    EXPECT_EQ(result.error().text().substr(0, prefix.size()), prefix) << result.error().text();
    auto pcm = decode_flac_pcm(path);
    ASSERT_FALSE(pcm);
    EXPECT_EQ(pcm.error(), result.error());
}

// A stream written to a pipe declares no total and no MD5: nothing but the frames themselves
// tells a damaged last frame from a whole one.
TEST(FlacRoute, DamageInTheLastFrameFailsWithoutTotalOrMd5) {
    TempDir dir;
    const auto wav = dir.file("src.wav");
    test::write_wav_pcm(wav, 44100, 2, 16, make_samples(16, 2, 40000));
    const auto piped = dir.file("piped.flac");
    // -nostdin keeps ffmpeg from reading the test's standard input.
    ASSERT_EQ(test::run_tool("ffmpeg -nostdin -v error -i " + test::shell_quote(wav.string()) +
                             " -f flac - > " + test::shell_quote(piped.string())),
              0);
    const auto clean = test::read_bytes(piped);
    auto whole = route(piped);
    ASSERT_TRUE(whole) << whole.error().to_string();
    // The undamaged piped stream must decode whole first, so each failure below comes from the
    // bytes that were changed.
    ASSERT_EQ(whole->md5_check, FlacMd5Check::no_reference());
    ASSERT_EQ(whole->stream.analyzer.frames(), 40000u);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool fails;
    };
    auto damaged = clean;
    // Four bytes 300 from the end overwrite part of the last frame.
    std::fill_n(damaged.end() - 300, 4, uint8_t{0x55});
    auto zero_padded = clean;
    // Appends 3000 zero bytes after the stream.
    zero_padded.resize(clean.size() + 3000, 0);
    auto id3v1 = clean;
    id3v1.insert(id3v1.end(), {'T', 'A', 'G'});
    // resize pads the three-letter tag with spaces to the tag's 128 bytes.
    id3v1.resize(clean.size() + 128, ' ');
    auto junk = clean;
    // Appends non-zero bytes after the last frame that form no tag. Unlike zero padding or an
    // ID3v1 tag, these must fail the decode.
    junk.insert(junk.end(), {'j', 'u', 'n', 'k', 0x12, 0x34});
    const Case cases[] = {
        {"damaged", damaged, true},
        {"junk after the last frame", junk, true},
        {"zero padding", zero_padded, false},
        {"ID3v1 tag", id3v1, false},
    };
    const std::string prefix = "flac decode error: FLAC__STREAM_DECODER_ERROR_STATUS_";
    for (const auto& c : cases) {
        // Every case reuses one path, which is overwritten each time.
        const auto path = dir.file("case.flac");
        test::write_bytes(path, c.bytes);
        auto result = route(path);
        auto pcm = decode_flac_pcm(path);
        if (c.fails) {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().text().substr(0, prefix.size()), prefix) << c.name;
            ASSERT_FALSE(pcm) << c.name;
            EXPECT_EQ(pcm.error(), result.error()) << c.name;
        } else {
            ASSERT_TRUE(result) << c.name << ": " << result.error().to_string();
            EXPECT_EQ(result->stream.analyzer.frames(), 40000u) << c.name;
            EXPECT_TRUE(pcm) << c.name;
        }
    }
}

TEST(FlacRoute, FilesThatAreNotFlacFailToOpen) {
    TempDir dir;
    std::vector<uint8_t> noise(4096);
    uint32_t state = 7;
    // Each byte takes the top 8 bits of the next generator state.
    for (auto& b : noise) b = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
    test::write_bytes(dir.file("noise.flac"), noise);
    test::write_bytes(dir.file("empty.flac"), {});
    // A valid WAV under a .flac name, so the name alone does not get it decoded.
    test::write_wav_pcm(dir.file("wave.flac"), 44100, 1, 16, make_samples(16, 1, 1000));

    const std::string prefix = "flac open failed: ";
    // missing.flac is never written, and opening it must fail with the same prefix as the others.
    for (const char* name : {"noise.flac", "empty.flac", "wave.flac", "missing.flac"}) {
        auto result = route(dir.file(name));
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error().kind(), DecodeError::Kind::Decode) << name;
        EXPECT_EQ(result.error().text().substr(0, prefix.size()), prefix)
            << name << ": " << result.error().text();
        auto pcm = decode_flac_pcm(dir.file(name));
        ASSERT_FALSE(pcm) << name;
        EXPECT_EQ(pcm.error(), result.error()) << name;
    }
}

TEST(FlacRoute, StreamInfoWithoutRateIsInvalid) {
    TempDir dir;
    const auto path = encode_flac(dir, "rate", 44100, 2, 16, make_samples(16, 2, 1000));
    auto bytes = test::read_bytes(path);
    // The 20-bit sample rate: two bytes and the high nibble of the third.
    bytes[streaminfo_offset + 10] = 0;
    bytes[streaminfo_offset + 11] = 0;
    // The mask keeps the low nibble, which holds the channel count and the top bit of the sample
    // size.
    bytes[streaminfo_offset + 12] &= 0x0f;
    test::write_bytes(path, bytes);

    auto result = route(path);
    ASSERT_FALSE(result);
    // A rate of zero is refused as invalid stream info.
    EXPECT_EQ(result.error(), DecodeError::decode("invalid FLAC stream info"));
}

TEST(FlacRoute, UndeclaredTotalTakesTheDurationFromTheDecodedFrames) {
    TempDir dir;
    const auto path = encode_flac(dir, "nototal", 48000, 1, 16, make_samples(16, 1, 6000));
    auto bytes = test::read_bytes(path);
    // The 36-bit total: the low nibble of byte 13 and bytes 14 to 17.
    bytes[streaminfo_offset + 13] &= 0xf0;
    std::fill_n(bytes.begin() + streaminfo_offset + 14, 4, uint8_t{0});
    test::write_bytes(path, bytes);

    auto result = route(path);
    ASSERT_TRUE(result) << result.error().to_string();
    // 6000 frames at 48 kHz give 0.125 s, counted from the frames that were decoded.
    EXPECT_EQ(result->stream.duration_s, 6000.0 / 48000.0);
    // The digest is still stored, and it matches.
    EXPECT_EQ(result->md5_check, FlacMd5Check::match());
}

// libFLAC takes frames of another channel count without complaint; the route does not.
TEST(FlacRoute, ChannelCountChangeFailsTheRoute) {
    TempDir dir;
    const auto stereo = encode_flac(dir, "stereo", 44100, 2, 16, make_samples(16, 2, 5000));
    const auto mono = encode_flac(dir, "mono", 44100, 1, 16, make_samples(16, 1, 5000));
    auto bytes = test::read_bytes(stereo);
    const auto mono_bytes = test::read_bytes(mono);
    // Skip the mono file's header: "fLaC", then metadata blocks up to the one flagged last.
    size_t offset = 4;
    for (;;) {
        // Each metadata block header carries a last-block flag in its top bit and then a 24-bit
        // big-endian length. The offset jumps over the header and its body.
        const bool last = (mono_bytes[offset] & 0x80) != 0;
        offset += 4 + ((size_t{mono_bytes[offset + 1]} << 16) |
                       (size_t{mono_bytes[offset + 2]} << 8) | mono_bytes[offset + 3]);
        if (last) break;
    }
    // The mono frames are appended right after the stereo frames.
    bytes.insert(bytes.end(), mono_bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                 mono_bytes.end());
    test::write_bytes(stereo, bytes);

    const auto changed = DecodeError::decode("FLAC channel count changed during decoding");
    auto result = route(stereo);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), changed);
    auto pcm = decode_flac_pcm(stereo);
    ASSERT_FALSE(pcm);
    EXPECT_EQ(pcm.error(), changed);
}

// libFLAC decodes each frame at the sample size and rate of its own header, whatever STREAMINFO
// says: measured at STREAMINFO's scale, 16-bit frames declared as 24-bit would read 48 dB low,
// declared as 8-bit 48 dB over full scale; 44.1 kHz frames declared at 96 kHz would pass for
// high-resolution audio.
TEST(FlacRoute, FramesThatStreamInfoMisstatesFailTheRoute) {
    TempDir dir;
    const auto wav = dir.file("src.wav");
    test::write_wav_pcm(wav, 44100, 2, 16, make_samples(16, 2, 9000));
    const auto bits = DecodeError::decode("FLAC bits per sample changed during decoding");
    const auto rate = DecodeError::decode("FLAC sample rate changed during decoding");
    struct Case {
        const char* name;
        test::DeclaredFlacFormat declared;
        DecodeError error;
    };
    const Case cases[] = {
        {"24 bits", {.bits_per_sample = 24, .sample_rate = std::nullopt}, bits},
        {"8 bits", {.bits_per_sample = 8, .sample_rate = std::nullopt}, bits},
        {"96 kHz", {.bits_per_sample = std::nullopt, .sample_rate = 96000}, rate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.file("declared.flac");
        test::write_flac_declaring(wav, path, c.declared);
        auto opened = open_flac_reader(path, FileWatch::unwatched());
        ASSERT_TRUE(opened) << opened.error().to_string();
        // The opener reports what STREAMINFO declares, falling back to the source's 16 bits and
        // 44.1 kHz where nothing is overridden.
        EXPECT_EQ(opened->stream_info().bits_per_sample, c.declared.bits_per_sample.value_or(16));
        EXPECT_EQ(opened->stream_info().sample_rate, c.declared.sample_rate.value_or(44100));

        // The opener accepts the file, so the mismatch only shows once the frames are decoded.
        auto result = route(path);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        auto pcm = decode_flac_pcm(path);
        ASSERT_FALSE(pcm);
        EXPECT_EQ(pcm.error(), c.error);
    }
}

TEST(FlacBlockSample, ReadsChannelAfterChannelAndRejectsWhatTheBlockDoesNotHold) {
    const std::vector<int32_t> samples = {10, 11, 12, 20, 21, 22};
    // Three frames of two channels. Samples are stored channel after channel, so channel 1 index 0
    // is element 3 (1 × 3 + 0).
    const FlacBlock block{3, 2, 16, 44100, samples};
    struct Row {
        uint64_t channel;
        uint64_t index;
        std::expected<int32_t, DecodeError> expected;
    };
    // A channel past the count fails first, whatever the index, as {2, 5} shows. An index equal to
    // the frame count fails as an incomplete block.
    const Row rows[] = {
        {0, 0, 10},
        {0, 2, 12},
        {1, 0, 20},
        {1, 2, 22},
        {2, 0, std::unexpected(DecodeError::decode("invalid FLAC channel index"))},
        {2, 5, std::unexpected(DecodeError::decode("invalid FLAC channel index"))},
        {1, 3, std::unexpected(DecodeError::decode("incomplete FLAC block"))},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(flac_block_sample(block, row.channel, row.index), row.expected)
            << row.channel << "," << row.index;
    }
}

}  // namespace
}  // namespace quorvik
