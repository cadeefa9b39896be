/*
 * Checks open_and_probe, make_decoder and codec_label against fixtures that SetUpTestSuite builds
 * once: a synthetic 16-bit stereo WAV, ffmpeg encodes of it, and blocks of zeros under several
 * names. Each test opens a path with an unwatched FileWatch and checks either the probed codec
 * parameters or the exact error text. The shared TempDir lives from SetUpTestSuite to
 * TearDownTestSuite, so every test reads the same files. The last test needs no files: it feeds
 * bare CodecParams to codec_label.
 */
#include "decode/open_probe.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "decode/decoder.h"
#include "foundation/file_watch.h"
#include "support/test_support.h"

namespace quorvik {
namespace {

using test::TempDir;

class OpenProbe : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        // Interleaved stereo: 8820 values make 4410 frames, the frame_count
        // DescribesTheDefaultTrack expects (0.1 s at 44100 Hz).
        std::vector<int32_t> samples(2 * 4410);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int32_t>((i * 7919) % 60000) - 30000;
        test::write_wav_pcm(file("s16.wav"), 44100, 2, 16, samples);
        // The encodes of the same source are made once per test run and copied in.
        std::vector<std::string> commands;
        for (const auto& [args, out] : {std::pair{"-c:a pcm_s24le", "s24.wav"},
                                        {"-c:a adpcm_ima_wav", "ima.wav"},
                                        {"-c:a libopus", "opus.ogg"},
                                        {"-c:a libmp3lame", "lame.mp3"},
                                        {"-c:a flac", "dot.flac"}}) {
            commands.push_back(std::string("ffmpeg -nostdin -v error -y -i s16.wav ") + args + " " +
                               out);
        }
        // The lambda copies the source WAV into the folder where the relative file names in the
        // commands are resolved; an empty path is treated as failure below.
        const std::filesystem::path encoded =
            test::shared_fixtures(commands, [&](const std::filesystem::path& at) {
                std::filesystem::copy_file(file("s16.wav"), at / "s16.wav");
            });
        // An ASSERT here returns only from SetUpTestSuite, so the fixtures copied after this point
        // would be missing.
        ASSERT_FALSE(encoded.empty());
        for (const char* name : {"s24.wav", "ima.wav", "opus.ogg", "lame.mp3", "dot.flac"})
            std::filesystem::copy_file(encoded / name, file(name));
        // A copy whose only dot leads its name, so it gets no extension hint;
        // TheExtensionSteersTheProbe opens it to show that content alone picks FLAC.
        std::filesystem::copy_file(file("dot.flac"), file(".flac"));

        // Zeros match no reader by content; only an extension hint can pick one.
        const std::vector<uint8_t> zeros(65536, 0);
        // The subfolder lets z/.flac give a leading-dot name that still sits under a path
        // containing other dots.
        std::filesystem::create_directory(dir_->file("z"));
        for (const char* name : {"zeros.flac", "zeros.FLAC", "z/.flac", "zeros.bin"})
            test::write_bytes(file(name), zeros);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string file(const std::string& name) { return dir_->file(name).string(); }
    // Encodes the suite's s16.wav into out with the given arguments; a nonzero exit fails the
    // assertion and prints out.
    static void ffmpeg(const std::string& args, const std::string& out) {
        ASSERT_EQ(
            test::run_tool("ffmpeg -nostdin -v error -y -i " + test::shell_quote(file("s16.wav")) +
                           " " + args + " " + test::shell_quote(file(out))),
            0)
            << out;
    }

    // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite. It is static
    // because both hooks are static.
    static TempDir* dir_;
};

TempDir* OpenProbe::dir_ = nullptr;

TEST_F(OpenProbe, DescribesTheDefaultTrack) {
    auto s16 = open_and_probe(file("s16.wav"), FileWatch::unwatched());
    ASSERT_TRUE(s16.has_value()) << s16.error().to_string();
    EXPECT_EQ(s16->codec_params.codec, AV_CODEC_ID_PCM_S16LE);
    EXPECT_EQ(s16->codec_params.sample_rate, 44100u);
    EXPECT_EQ(s16->codec_params.frame_count, 4410u);
    EXPECT_EQ(s16->codec_params.bits_per_sample, 16u);
    // Two channels with no named layout set the two lowest bits: 0b11.
    EXPECT_EQ(s16->codec_params.channel_mask, 0x3u);  // a count-only layout takes the lowest bits
    // A WAV holds a single stream, which is track 0.
    EXPECT_EQ(s16->track_id, 0u);

    auto s24 = open_and_probe(file("s24.wav"), FileWatch::unwatched());
    ASSERT_TRUE(s24.has_value());
    EXPECT_EQ(s24->codec_params.bits_per_sample, 24u);

    // IMA ADPCM gets a decoder but no declared sample width.
    auto ima = open_and_probe(file("ima.wav"), FileWatch::unwatched());
    ASSERT_TRUE(ima.has_value());
    EXPECT_EQ(ima->codec_params.bits_per_sample, std::nullopt);
    // A missing sample width does not prevent building a decoder.
    EXPECT_TRUE(make_decoder(*ima).has_value());

    auto mp3 = open_and_probe(file("lame.mp3"), FileWatch::unwatched());
    ASSERT_TRUE(mp3.has_value());
    EXPECT_EQ(mp3->codec_params.bits_per_sample, std::nullopt);
    EXPECT_EQ(mp3->codec_params.channel_mask, 0x3u);
}

TEST_F(OpenProbe, RefusesOpusWithItsSentence) {
    auto opus = open_and_probe(file("opus.ogg"), FileWatch::unwatched());
    ASSERT_TRUE(opus.has_value());
    EXPECT_EQ(codec_label(opus->codec_params), "Opus");
    auto decoder = make_decoder(*opus);
    ASSERT_FALSE(decoder.has_value());
    // Probing succeeded above; the refusal comes only from make_decoder, together with this exact
    // sentence.
    EXPECT_EQ(decoder.error().to_string(), "decode error: Opus decoding is not supported yet");
}

TEST_F(OpenProbe, ReportsOpenAndProbeFailures) {
    auto missing = open_and_probe(file("missing.wav"), FileWatch::unwatched());
    ASSERT_FALSE(missing.has_value());
    // A path that cannot be opened is an io error that carries the system's message.
    EXPECT_EQ(missing.error(), DecodeError::io("No such file or directory"));
    auto directory = open_and_probe(dir_->path().string(), FileWatch::unwatched());
    ASSERT_FALSE(directory.has_value());
    // A directory gets past the open step, so the failure is of the Decode kind, not io.
    EXPECT_EQ(directory.error().kind(), DecodeError::Kind::Decode);  // opens, then reading fails
}

TEST_F(OpenProbe, ReadsNoFileButTheOneOpened) {
    // A concat list naming a decodable sibling must not reach it.
    test::write_text(dir_->file("list.ffconcat"), "ffconcat version 1.0\nfile s16.wav\n");
    auto opened = open_and_probe(file("list.ffconcat"), FileWatch::unwatched());
    ASSERT_FALSE(opened.has_value());
    // The concat demuxer is refused at probe time, so s16.wav, which the list names, is never
    // opened through it.
    EXPECT_EQ(opened.error().to_string(), "decode error: probe failed: Invalid argument");
}

TEST_F(OpenProbe, TheExtensionSteersTheProbe) {
    // The FLAC reader takes zeros only when the extension suggests it (the hint keeps its
    // letter case, and a name whose only dot leads it gives no hint), but finds no stream in
    // them: that too is a probe failure.
    const std::pair<const char*, const char*> cases[] = {
        {"zeros.flac", "decode error: probe failed: Invalid data found when processing input"},
        {"zeros.FLAC", "decode error: probe failed: Invalid data found when processing input"},
        {"z/.flac", "decode error: probe failed: Invalid data found when processing input"},
        {"zeros.bin", "decode error: probe failed: Invalid data found when processing input"},
    };
    // All four names, whether the extension is hinted or not, end in the same probe-failure text.
    for (const auto& [name, text] : cases) {
        auto opened = open_and_probe(file(name), FileWatch::unwatched());
        ASSERT_FALSE(opened.has_value()) << name;
        EXPECT_EQ(opened.error().to_string(), text) << name;
    }
    // Content decides where it is clear: FLAC named ".flac" opens as FLAC.
    auto flac = open_and_probe(file(".flac"), FileWatch::unwatched());
    ASSERT_TRUE(flac.has_value());
    EXPECT_EQ(codec_label(flac->codec_params), "FLAC");
}

TEST(CodecLabel, FollowsTheCodecTable) {
    // The listed PCM ids map to "PCM" for signed, 8-bit unsigned and float variants; unsigned ids
    // wider than 8 bits, A-law, mu-law, ADPCM, planar and WavPack map to nullopt.
    const std::pair<AVCodecID, std::optional<std::string_view>> cases[] = {
        {AV_CODEC_ID_VORBIS, "Vorbis"},
        {AV_CODEC_ID_MP1, "MP1"},
        {AV_CODEC_ID_MP2, "MP2"},
        {AV_CODEC_ID_MP3, "MP3"},
        {AV_CODEC_ID_AAC, "AAC"},
        {AV_CODEC_ID_OPUS, "Opus"},
        {AV_CODEC_ID_FLAC, "FLAC"},
        {AV_CODEC_ID_ALAC, "ALAC"},
        {AV_CODEC_ID_PCM_S32LE, "PCM"},
        {AV_CODEC_ID_PCM_S32BE, "PCM"},
        {AV_CODEC_ID_PCM_S24LE, "PCM"},
        {AV_CODEC_ID_PCM_S24BE, "PCM"},
        {AV_CODEC_ID_PCM_S16LE, "PCM"},
        {AV_CODEC_ID_PCM_S16BE, "PCM"},
        {AV_CODEC_ID_PCM_S8, "PCM"},
        {AV_CODEC_ID_PCM_U8, "PCM"},
        {AV_CODEC_ID_PCM_F32LE, "PCM"},
        {AV_CODEC_ID_PCM_F32BE, "PCM"},
        {AV_CODEC_ID_PCM_F64LE, "PCM"},
        {AV_CODEC_ID_PCM_F64BE, "PCM"},
        {AV_CODEC_ID_PCM_U16LE, std::nullopt},
        {AV_CODEC_ID_PCM_U24BE, std::nullopt},
        {AV_CODEC_ID_PCM_U32LE, std::nullopt},
        {AV_CODEC_ID_PCM_ALAW, std::nullopt},
        {AV_CODEC_ID_PCM_MULAW, std::nullopt},
        {AV_CODEC_ID_ADPCM_MS, std::nullopt},
        {AV_CODEC_ID_ADPCM_IMA_WAV, std::nullopt},
        {AV_CODEC_ID_PCM_S16LE_PLANAR, std::nullopt},
        {AV_CODEC_ID_WAVPACK, std::nullopt},
    };
    for (const auto& [id, label] : cases) {
        // Only codec is set, so for each id in the table the label is decided by the codec id
        // alone.
        CodecParams params;
        params.codec = id;
        EXPECT_EQ(codec_label(params), label) << id;
    }
}

}  // namespace
}  // namespace quorvik
