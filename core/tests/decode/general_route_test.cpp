/*
 * Exercises the general decode route end to end, from real files to what the analyzer receives.
 * SetUpTestSuite writes integer and float WAV sources into one shared temporary directory. Tests
 * derive further files from them with the ffmpeg command-line tool and other encoders. Each file
 * goes through detail::decode_general_route with a callback that records every frame. The returned
 * stream's labels, width, rate and duration are then checked, and the recorded samples are
 * compared with the regenerated signal or with what ffmpeg itself decodes to f32. Every test
 * depends on the src*.wav files, and later tests may overwrite scratch files such as
 * reference.f32.
 */
#include "decode/general_route.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "foundation/file_watch.h"
#include "support/damaged_streams.h"
#include "support/test_support.h"

namespace quorvik {
namespace {

using test::TempDir;

// Every generated source uses this rate and frame count, so a complete decode is expected to
// report exactly 11025 / 44100 = 0.25 s.
constexpr uint32_t rate = 44100;
constexpr size_t frames = 11025;  // 0.25 s

// What the route fed its Analyzer, frame by frame.
struct Fed {
    // The route's return value. The other fields are filled by the callback while the route runs,
    // so they still hold whatever was delivered before a failure.
    std::expected<DecodedStream, DecodeError> stream;
    // Float samples of every frame, appended in call order; for these stereo files that is left,
    // right, left, right.
    std::vector<float> values;
    // Integer samples, appended only for frames that came with them; float, lossy, companded and
    // ADPCM streams leave this empty.
    std::vector<int32_t> ints;
    size_t frames = 0;
    // The lossless tests expect this to equal frames; the float and lossy tests expect zero.
    size_t frames_with_ints = 0;
};

// Runs the route on one file with a recording callback; the two trailing arguments are an empty
// value and an unwatched FileWatch, and the mask defaults to every analysis.
Fed decode(const std::string& path, AnalysisMask mask = mask::all) {
    // The placeholder error is replaced by the route's result on the next statement, so it never
    // reaches a test.
    Fed fed{std::unexpected(DecodeError::decode("not run")), {}, {}, 0, 0};
    fed.stream = detail::decode_general_route(
        path, mask,
        [&](std::span<const float> frame, std::optional<std::span<const int32_t>> ints) {
            // Incremented once per callback, so the count equals the number of frames delivered.
            ++fed.frames;
            fed.values.insert(fed.values.end(), frame.begin(), frame.end());
            if (ints) {
                ++fed.frames_with_ints;
                fed.ints.insert(fed.ints.end(), ints->begin(), ints->end());
            }
        },
        {}, FileWatch::unwatched());
    return fed;
}

// Stereo test signal of `bits` width: both extremes, zero, and noise over the full range.
std::vector<int32_t> signal(uint32_t bits) {
    // Seeding with the width makes the noise reproducible, so tests can call signal(bits) again to
    // rebuild exactly the samples the source file was written from.
    std::mt19937 random(bits);
    // Full signed range of the width: for 8 bits lo = -128 and hi = 127. The 64-bit arithmetic
    // keeps the 32-bit bounds from overflowing.
    const int64_t lo = -(int64_t{1} << (bits - 1));
    const int64_t hi = (int64_t{1} << (bits - 1)) - 1;
    std::uniform_int_distribution<int64_t> any(lo, hi);
    std::vector<int32_t> s(2 * frames);
    for (auto& v : s) v = static_cast<int32_t>(any(random));
    // Frame 0 holds both extremes and frame 1 holds 0 and -1, so the conversions are checked at
    // their edges whatever the noise draws.
    s[0] = static_cast<int32_t>(lo);
    s[1] = static_cast<int32_t>(hi);
    s[2] = 0;
    s[3] = -1;
    return s;
}

// Copies the file's bytes into floats, four bytes each; a trailing partial float is dropped.
std::vector<float> raw_floats(const std::filesystem::path& path) {
    const auto bytes = test::read_bytes(path);
    std::vector<float> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
}

// Static directory shared by every test in the suite, so files made by one test stay available to
// later ones in the same run.
class GeneralRoute : public ::testing::Test {
  protected:
    // Writes the 8, 16, 24 and 32-bit sources from signal(), then one float source; tests later
    // rebuild signal(bits) to compare against the integer sources.
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        for (uint32_t bits : {8u, 16u, 24u, 32u})
            test::write_wav_pcm(file("src" + std::to_string(bits) + ".wav"), rate, 2,
                                static_cast<uint16_t>(bits), signal(bits));
        // A 0.9-amplitude sine keeps the float source within full scale apart from the one sample
        // set below.
        std::vector<float> f(2 * frames);
        for (size_t i = 0; i < f.size(); ++i)
            f[i] = static_cast<float>(std::sin(0.01 * double(i)) * 0.9);
        f[0] = 1.5f;  // float PCM may exceed full scale
        test::write_wav_float(file("srcf32.wav"), rate, 2, f);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string file(const std::string& name) { return dir_->file(name).string(); }
    // Makes `out` from a source file with ffmpeg; returns its path.
    static std::string make(const std::string& source, const std::string& args,
                            const std::string& out) {
        // Both paths are shell-quoted, while args is inserted unquoted so that it can carry
        // several options.
        const int status =
            test::run_tool("ffmpeg -nostdin -v error -y -i " + test::shell_quote(file(source)) +
                           " " + args + " " + test::shell_quote(file(out)));
        // EXPECT rather than ASSERT because gtest's ASSERT cannot be used in a function returning
        // a value. The path is returned anyway, so a failed conversion surfaces later as a decode
        // failure in the calling test.
        EXPECT_EQ(status, 0) << out;
        return file(out);
    }
    // What the ffmpeg program decodes from the file, as f32.
    static std::vector<float> reference_f32(const std::string& path) {
        // Every call overwrites the same scratch file, so each result must be read before the next
        // call.
        const auto out = dir_->file("reference.f32");
        EXPECT_EQ(test::run_tool("ffmpeg -nostdin -v error -y -i " + test::shell_quote(path) +
                                 " -f f32le " + test::shell_quote(out.string())),
                  0);
        return raw_floats(out);
    }

    // Created in SetUpTestSuite and deleted in TearDownTestSuite; only valid between the two.
    static TempDir* dir_;
};

TempDir* GeneralRoute::dir_ = nullptr;

// Lossless and integer PCM files in WAV, AIFF, CAF, MP4, Ogg and Matroska must deliver the
// generated integers exactly and the matching floats bit for bit.
TEST_F(GeneralRoute, LosslessIntegerStreamsReachTheAnalyzerExactly) {
    struct Case {
        const char* out;
        uint32_t bits;
        const char* args;  // empty: the source itself
        std::optional<std::string_view> codec;
        std::string_view format;
    };
    const Case cases[] = {
        {"src8.wav", 8, "", "PCM", "WAV"},
        {"src16.wav", 16, "", "PCM", "WAV"},
        {"src24.wav", 24, "", "PCM", "WAV"},
        {"src32.wav", 32, "", "PCM", "WAV"},
        {"s24ext.wav", 24, "-c:a pcm_s24le", "PCM", "WAV"},
        {"s8.aiff", 8, "-c:a pcm_s8", "PCM", "AIFF"},
        {"s16.aiff", 16, "-c:a pcm_s16be", "PCM", "AIFF"},
        {"s24.aif", 24, "-c:a pcm_s24be", "PCM", "AIFF"},
        {"s32.aiff", 32, "-c:a pcm_s32be", "PCM", "AIFF"},
        {"sowt.aifc", 16, "-c:a pcm_s16le -f aiff", "PCM", "AIFF"},
        {"s16.caf", 16, "-c:a pcm_s16le", "PCM", "CAF"},
        {"s24.caf", 24, "-c:a pcm_s24be", "PCM", "CAF"},
        {"alac16.caf", 16, "-c:a alac", "ALAC", "CAF"},
        {"alac16.m4a", 16, "-c:a alac", "ALAC", "ALAC/MP4"},
        {"alac24.m4a", 24, "-c:a alac", "ALAC", "ALAC/MP4"},
        {"flac16.oga", 16, "-c:a flac", "FLAC", "OGG"},
        {"flac24.mka", 24, "-c:a flac", "FLAC", "MKA"},
        {"s24.mka", 24, "-c:a pcm_s24le", "PCM", "MKA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        const std::string source = "src" + std::to_string(c.bits) + ".wav";
        // A case with empty args decodes a fixture source directly. Otherwise ffmpeg converts the
        // source of the same width into the named file.
        const std::string path = *c.args ? make(source, c.args, c.out) : file(c.out);
        const Fed fed = decode(path);
        ASSERT_TRUE(fed.stream.has_value()) << fed.stream.error().to_string();
        const DecodedStream& s = *fed.stream;
        EXPECT_EQ(s.codec_label, c.codec);
        EXPECT_EQ(s.format_label, c.format);
        EXPECT_EQ(s.bits_per_sample, c.bits);
        EXPECT_EQ(s.channels, 2u);
        EXPECT_EQ(s.sample_rate, rate);
        // Exact equality holds because 0.25 is exactly representable and 11025 / 44100 divides to
        // it without rounding.
        EXPECT_EQ(s.duration_s, 0.25);
        EXPECT_EQ(s.analyzer.frames(), frames);

        const auto expected = signal(c.bits);
        EXPECT_EQ(fed.frames, frames);
        EXPECT_EQ(fed.frames_with_ints, frames);
        EXPECT_EQ(fed.ints, expected);
        // The float is the integer divided by 2^(bits-1). For 16 bits the scale is 1/32768, so
        // -32768 maps to -1.0 and 32767 to 32767/32768.
        const double scale = std::ldexp(1.0, -static_cast<int>(c.bits - 1));
        ASSERT_EQ(fed.values.size(), expected.size());
        // Mismatches are counted rather than checked one per sample, so a failure reports one
        // number instead of thousands of lines.
        size_t wrong = 0;
        for (size_t i = 0; i < expected.size(); ++i)
            wrong += fed.values[i] != static_cast<float>(expected[i] * scale);
        EXPECT_EQ(wrong, 0u);
    }
}

// A PCM file that ends inside a frame (its last packet no whole number of blocks) was cut,
// whatever part of the frame is left: the whole frames before the cut reach the analyzer, the
// partial one does not, and the stream is incomplete.
TEST_F(GeneralRoute, PcmCutInsideAFrameKeepsTheWholeFramesBeforeIt) {
    for (uint32_t bits : {8u, 16u, 24u, 32u}) {
        const std::string source = "src" + std::to_string(bits) + ".wav";
        const auto whole = test::read_bytes(file(source));
        const auto expected = signal(bits);
        // Bytes in one stereo frame: for 24 bits, 2 * 24 / 8 = 6.
        const size_t block = 2 * bits / 8;
        // left runs from 1 to block - 1, so every file ends strictly inside its last frame; left =
        // block would be the whole file.
        for (size_t left = 1; left < block; ++left) {
            SCOPED_TRACE(source + " with " + std::to_string(left) + " bytes of its last frame");
            test::write_bytes(dir_->file("cut_frame.wav"),
                              std::span(whole).first(whole.size() - block + left));
            const Fed fed = decode(file("cut_frame.wav"));
            ASSERT_FALSE(fed.stream.has_value());
            EXPECT_EQ(fed.stream.error().to_string(), "decode error: incomplete audio stream");
            // The frames before the cut still reached the callback even though the route then
            // returned an error.
            EXPECT_EQ(fed.frames, frames - 1);
            EXPECT_TRUE(std::ranges::equal(fed.ints, std::span(expected).first(2 * (frames - 1))));
        }
    }
}

TEST_F(GeneralRoute, FloatPcmIsCopiedWithoutIntegers) {
    // The reference is ffmpeg's f32 output of the float source, including the 1.5 sample, so every
    // variant must deliver those floats unchanged.
    const auto source = raw_floats(make("srcf32.wav", "-f f32le", "srcf32.raw"));
    for (const auto& [path, bits] :
         {std::pair{file("srcf32.wav"), 32u},
          std::pair{make("srcf32.wav", "-c:a pcm_f64le", "f64.wav"), 64u},
          std::pair{make("srcf32.wav", "-c:a pcm_f32be -f aiff", "fl32.aifc"), 32u}}) {
        SCOPED_TRACE(path);
        const Fed fed = decode(path);
        ASSERT_TRUE(fed.stream.has_value()) << fed.stream.error().to_string();
        EXPECT_EQ(fed.stream->codec_label, "PCM");
        EXPECT_EQ(fed.stream->bits_per_sample, bits);  // 64 is no integer width, but floats pass
        EXPECT_EQ(fed.stream->duration_s, 0.25);
        // Float PCM gives the bit-depth capture no integers.
        EXPECT_EQ(fed.frames_with_ints, 0u);
        EXPECT_EQ(fed.values, source);
    }
}

// Companded and ADPCM files must report no codec label and no width, yet still deliver ffmpeg's
// floats and keep both channels.
TEST_F(GeneralRoute, CompandedAndAdpcmStreamsCarryNoLabelOrWidth) {
    struct Case {
        const char* out;
        const char* args;
    };
    const Case cases[] = {
        {"alaw.wav", "-c:a pcm_alaw"},           {"mulaw.wav", "-c:a pcm_mulaw"},
        {"ulaw.aifc", "-c:a pcm_mulaw -f aiff"}, {"msadpcm.wav", "-c:a adpcm_ms"},
        {"ima.wav", "-c:a adpcm_ima_wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        const std::string path = make("src16.wav", c.args, c.out);
        const Fed fed = decode(path);
        ASSERT_TRUE(fed.stream.has_value()) << fed.stream.error().to_string();
        EXPECT_EQ(fed.stream->codec_label, std::nullopt);
        EXPECT_EQ(fed.stream->bits_per_sample, std::nullopt);
        EXPECT_EQ(fed.stream->channels, 2u);
        EXPECT_EQ(fed.frames_with_ints, 0u);
        // 16-bit decoder output, s / 32768: the same values the ffmpeg program decodes.
        EXPECT_EQ(fed.values, reference_f32(path));
        EXPECT_GE(fed.frames, frames);  // ADPCM decodes whole blocks
    }
}

// Lossy files must carry their codec and container labels, no width and no integers, and must
// match ffmpeg's floats. Only the MP3, whose LAME tag makes the decode gapless, has its frame
// count pinned.
TEST_F(GeneralRoute, LossyStreamsAreFloatWithTheirCodecLabel) {
    const std::string src = test::shell_quote(file("src16.wav"));
    // LAME's own tag carries the encoder delay and padding, so that decode is gapless.
    ASSERT_EQ(test::run_tool("lame --quiet --add-id3v2 --tt Title " + src + " " +
                             test::shell_quote(file("id3.mp3"))),
              0);
    ASSERT_EQ(
        test::run_tool("oggenc --quiet -o " + test::shell_quote(file("vorbis.ogg")) + " " + src),
        0);
    // Called only to create the files; each case below opens its file by name.
    make("src16.wav", "-c:a mp2 -b:a 192k", "layer2.mp2");
    make("src16.wav", "-c:a aac -b:a 128k -f adts", "adts.aac");
    make("src16.wav", "-c:a aac -b:a 128k", "aac.m4a");
    make("src16.wav", "-c:a libvorbis", "vorbis.webm");

    struct Case {
        const char* name;
        std::string_view codec;
        std::string_view format;
        // Checked only when set; the other cases are held to the duration bound and the reference
        // comparison.
        std::optional<size_t> frames;
    };
    const Case cases[] = {
        {"id3.mp3", "MP3", "MP3", frames},
        {"layer2.mp2", "MP2", "MP2", std::nullopt},
        {"adts.aac", "AAC", "AAC", std::nullopt},
        {"aac.m4a", "AAC", "AAC/MP4", std::nullopt},
        {"vorbis.ogg", "Vorbis", "OGG", std::nullopt},
        {"vorbis.webm", "Vorbis", "WEBM", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = file(c.name);
        const Fed fed = decode(path);
        ASSERT_TRUE(fed.stream.has_value()) << fed.stream.error().to_string();
        EXPECT_EQ(fed.stream->codec_label, c.codec);
        EXPECT_EQ(fed.stream->format_label, c.format);
        EXPECT_EQ(fed.stream->bits_per_sample, std::nullopt);
        EXPECT_EQ(fed.stream->channels, 2u);
        EXPECT_EQ(fed.stream->sample_rate, rate);
        EXPECT_EQ(fed.frames_with_ints, 0u);
        if (c.frames) {
            EXPECT_EQ(fed.frames, *c.frames);
        }
        // A lower bound instead of 0.25, since these lossy files are not held to the source's
        // exact length.
        EXPECT_GT(fed.stream->duration_s, 0.24);
        EXPECT_EQ(fed.values, reference_f32(path));
    }
}

TEST_F(GeneralRoute, DecodesOnlyTheDefaultTrack) {
    // Track 0: 44.1 kHz stereo; track 1 (the default): 22.05 kHz mono. Decoding a packet of the
    // other track would change the rate mid-stream.
    const std::string path = file("two.mka");
    ASSERT_EQ(
        test::run_tool("ffmpeg -nostdin -v error -y -i " + test::shell_quote(file("src16.wav")) +
                       " -f lavfi -i sine=f=880:r=22050:d=0.5 -map 0 -map 1 -c:a pcm_s16le"
                       " -disposition:a:0 0 -disposition:a:1 default " +
                       test::shell_quote(path)),
        0);
    const Fed fed = decode(path);
    ASSERT_TRUE(fed.stream.has_value()) << fed.stream.error().to_string();
    // The default disposition, not track order, picks the track: 22050 Hz mono for 0.5 s gives
    // 22050 * 0.5 = 11025 frames.
    EXPECT_EQ(fed.stream->sample_rate, 22050u);
    EXPECT_EQ(fed.stream->channels, 1u);
    EXPECT_EQ(fed.frames, 11025u);
}

// FFmpeg's FLAC decoder checks frame CRCs only when asked to: a damaged frame in the middle of
// the stream fails the route wherever the stream sits, and the same stream intact decodes.
TEST_F(GeneralRoute, DamagedFlacFrameFailsInEveryContainer) {
    // The intact encode from the flac tool is the baseline; the damaged file is run through the
    // same containers and renames.
    ASSERT_EQ(test::run_tool("flac -s -f -o " + test::shell_quote(file("intact.flac")) + " " +
                             test::shell_quote(file("src16.wav"))),
              0);
    test::write_flac_with_damaged_frame(file("src16.wav"), file("damaged.flac"));
    // -c copy remuxes the FLAC frames without re-encoding; MP4 is given -strict -2 so that ffmpeg
    // accepts FLAC in that container.
    const std::pair<const char*, const char*> carriers[] = {
        {"mka", "-c copy"}, {"mp4", "-c copy -strict -2"}, {"oga", "-c copy"}};
    for (const char* state : {"intact", "damaged"}) {
        const std::string flac = file(std::string(state) + ".flac");
        std::vector<std::string> paths = {flac};
        for (const auto& [extension, args] : carriers)
            paths.push_back(
                make(std::string(state) + ".flac", args, std::string(state) + "." + extension));
        // The content decides the reader whatever the name says.
        for (const char* name : {".wav", ""}) {
            paths.push_back(file(std::string(state) + "-renamed" + name));
            // std::filesystem::copy_file throws if the target already exists, so each state writes
            // under its own names.
            std::filesystem::copy_file(flac, paths.back());
        }
        for (const auto& path : paths) {
            const Fed fed = decode(path);
            if (std::string(state) == "intact") {
                ASSERT_TRUE(fed.stream.has_value())
                    << path << ": " << fed.stream.error().to_string();
                EXPECT_EQ(fed.frames, frames) << path;
            } else {
                ASSERT_FALSE(fed.stream.has_value()) << path;
                EXPECT_EQ(fed.stream.error().to_string(),
                          "decode error: decode error: Invalid data found when processing input")
                    << path;
            }
        }
    }
}

// The public overload takes neither a mask nor a callback, yet its analyzer must have every
// analysis enabled and have seen every frame.
TEST_F(GeneralRoute, PublicRouteRequestsEveryAnalysis) {
    auto stream = decode_general_route(file("src16.wav"), {}, FileWatch::unwatched());
    ASSERT_TRUE(stream.has_value());
    EXPECT_EQ(stream->analyzer.mask(), mask::all);
    EXPECT_EQ(stream->analyzer.frames(), frames);
    EXPECT_EQ(stream->analyzer.channels(), 2u);
}

// A minimal WAV: fmt (PCM or float), an optional fact chunk, and a data chunk whose declared
// size may exceed the bytes that follow it.
std::vector<uint8_t> wav_bytes(uint16_t tag, uint16_t bits, std::optional<uint32_t> fact_frames,
                               const std::vector<uint8_t>& data, uint32_t declared_data) {
    std::vector<uint8_t> out;
    // Little-endian field writers, as the RIFF layout stores its integers.
    auto u16 = [&](uint32_t v) {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xffff);
        u16(v >> 16);
    };
    auto tag4 = [&](const char* t) {
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(t[i]));
    };
    // Always stereo at 8000 Hz. block is the byte size of one frame; 16 bits gives 2 * 16 / 8 = 4.
    const uint16_t channels = 2, block = uint16_t(channels * bits / 8);
    tag4("RIFF");
    // Placeholder for the RIFF size, written once the total length is known.
    u32(0);
    tag4("WAVE");
    tag4("fmt ");
    u32(16);
    u16(tag);
    u16(channels);
    u32(8000);
    u32(8000u * block);
    u16(block);
    u16(bits);
    if (fact_frames) {
        tag4("fact");
        u32(4);
        u32(*fact_frames);
    }
    tag4("data");
    // declared_data may exceed data.size(), which models a data chunk cut short.
    u32(declared_data);
    out.insert(out.end(), data.begin(), data.end());
    // The RIFF size counts everything after the 8 bytes of the RIFF tag and size field.
    const uint32_t riff = uint32_t(out.size() - 8);
    std::memcpy(out.data() + 4, &riff, 4);
    return out;
}

// Each crafted or converted file must fail with exactly the paired error text.
TEST_F(GeneralRoute, FailuresCarryTheirTexts) {
    std::mt19937 random(7);
    std::vector<uint8_t> noise(100000);
    for (auto& b : noise) b = static_cast<uint8_t>(random());
    test::write_bytes(dir_->file("noise.wav"), noise);
    test::write_bytes(dir_->file("empty.wav"), {});

    // 1000 frames of 16-bit stereo where fact and data declare 2000.
    std::vector<uint8_t> pcm(4000, 0x11);
    // Tag 1 is integer PCM. fact and the data size both promise 2000 frames (8000 bytes), but only
    // 4000 bytes follow.
    test::write_bytes(dir_->file("short.wav"), wav_bytes(1, 16, 2000, pcm, 8000));
    std::vector<uint8_t> doubles;
    // 1e300 fits a double but not a float, so the route must report a non-finite sample.
    for (double d : {0.5, 1e300, 0.25, -0.25}) {
        doubles.resize(doubles.size() + 8);
        std::memcpy(doubles.data() + doubles.size() - 8, &d, 8);
    }
    test::write_bytes(dir_->file("huge.wav"),
                      wav_bytes(3, 64, std::nullopt, doubles, uint32_t(doubles.size())));
    // 64-bit integer PCM: no integer width the bit-depth capture can take.
    test::write_bytes(dir_->file("s64.wav"),
                      wav_bytes(1, 64, std::nullopt, std::vector<uint8_t>(64, 1), 64));
    // A valid header with a zero-byte data chunk, so probing succeeds but no audio is decoded.
    test::write_bytes(dir_->file("no_data.wav"), wav_bytes(1, 16, std::nullopt, {}, 0));
    make("src16.wav", "-c:a libopus", "opus.ogg");
    make("src16.wav", "-c:a libopus", "opus.webm");
    // MPEG audio whose rate changes from 44.1 to 48 kHz within the one stream.
    const std::string first = make("src16.wav", "-c:a libmp3lame -write_xing 0 -f mp3", "a44.mp3");
    ASSERT_EQ(
        test::run_tool(
            "ffmpeg -nostdin -v error -y -f lavfi -i sine=r=48000:d=0.3 -ac 2 -c:a libmp3lame "
            "-write_xing 0 " +
            test::shell_quote(file("a48.mp3"))),
        0);
    {
        // Appending the 48 kHz frames after the 44.1 kHz ones gives one stream whose rate changes
        // midway.
        auto bytes = test::read_bytes(first);
        const auto second = test::read_bytes(file("a48.mp3"));
        bytes.insert(bytes.end(), second.begin(), second.end());
        test::write_bytes(dir_->file("chained.mp3"), bytes);
    }
    // 40 channels of 16-bit PCM: more than a 32-bit channel mask can describe.
    {
        auto bytes = wav_bytes(1, 16, std::nullopt, std::vector<uint8_t>(8000, 0), 8000);
        const uint16_t channels = 40, block = channels * 2;
        const uint32_t byte_rate = 8000u * block;
        // Offsets 22, 28 and 32 are the channel count, byte rate and block align in the fixed
        // layout wav_bytes writes; 40 channels of 16 bits give a block of 80 bytes.
        std::memcpy(bytes.data() + 22, &channels, 2);
        std::memcpy(bytes.data() + 28, &byte_rate, 4);
        std::memcpy(bytes.data() + 32, &block, 2);
        test::write_bytes(dir_->file("wide.wav"), bytes);
    }
    // A format tag no decoder of the library knows.
    test::write_bytes(dir_->file("unknown.wav"),
                      wav_bytes(0x1234, 16, std::nullopt, std::vector<uint8_t>(8000, 0), 8000));
    // A WAV cut inside a sample block.
    {
        auto bytes = test::read_bytes(file("src16.wav"));
        // Removing 3 bytes from the 4-byte last frame leaves one byte of it.
        bytes.resize(bytes.size() - 3);
        test::write_bytes(dir_->file("cut.wav"), bytes);
    }

    // Reader failures in the middle of the stream: new codec parameters, a parameter change,
    // and an I/O error.
    test::write_flv_with_second_aac_config(dir_->file("new_config.flv"));
    test::write_flv_with_rate_change(dir_->file("rate_change.flv"));
    test::write_caf_with_overlong_last_packet(dir_->file("overlong.caf"));

    // missing.wav is never written, so it must fail as an I/O error before any probing.
    const std::pair<const char*, std::string> cases[] = {
        {"missing.wav", "io error: No such file or directory"},
        {"noise.wav", "decode error: probe failed: Invalid data found when processing input"},
        {"empty.wav", "decode error: probe failed: Invalid data found when processing input"},
        {"opus.ogg", "decode error: Opus decoding is not supported yet"},
        {"opus.webm", "decode error: Opus decoding is not supported yet"},
        {"short.wav", "decode error: incomplete audio stream"},
        {"huge.wav", "decode error: non-finite PCM sample"},
        {"s64.wav", "decode error: invalid integer sample width"},
        {"no_data.wav", "decode error: no audio data decoded"},
        {"chained.mp3", "decode error: stream changed during decoding"},
        {"cut.wav", "decode error: incomplete audio stream"},
        {"wide.wav", "decode error: missing channel layout"},
        {"unknown.wav", "decode error: no decoder: Decoder not found"},
        {"new_config.flv", "decode error: stream changed during analysis"},
        {"rate_change.flv", "decode error: stream changed during analysis"},
        {"overlong.caf", "decode error: packet error: Input/output error"},
    };
    // Only the text is compared, so these messages must stay exactly as written.
    for (const auto& [name, text] : cases) {
        const Fed fed = decode(file(name));
        ASSERT_FALSE(fed.stream.has_value()) << name;
        EXPECT_EQ(fed.stream.error().to_string(), text) << name;
    }
}

}  // namespace
}  // namespace quorvik
