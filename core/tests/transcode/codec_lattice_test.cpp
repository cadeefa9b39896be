#include "transcode/codec_lattice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "foundation/file_watch.h"
#include "support/damaged_streams.h"
#include "support/test_support.h"
#include "support/whole_decodes.h"

namespace quorvik {
namespace {

using test::second_decode;
using test::shell_quote;

class CodecLattice : public testing::Test {
  protected:
    // A 16-bit file of `channels` channels made by sox from `synth` (its effect chain).
    std::string make(const std::string& name, int channels, const std::string& synth,
                     int rate = 44100) {
        const auto path = dir_.file(name).string();
        const std::string command = "sox -R -q -r " + std::to_string(rate) + " -c " +
                                    std::to_string(channels) + " -n -b 16 " + shell_quote(path) +
                                    " " + synth;
        EXPECT_EQ(test::run_tool(command), 0) << command;
        return path;
    }

    test::TempDir dir_;
};

TEST_F(CodecLattice, LossyLabelsEndTheStepBeforeAnyDecoding) {
    for (const std::string label : {"MP3", "Vorbis", " aac\t"}) {
        const auto outcome =
            search_codec_lattice("/nonexistent/x.wav", label, 44100, FileWatch::unwatched());
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error(), LatticeSearchError::already_lossy(label));
    }
}

TEST_F(CodecLattice, FailuresFollowTheStepOrder) {
    const auto missing =
        search_codec_lattice("/nonexistent/x.wav", "PCM", 44100, FileWatch::unwatched());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), LatticeSearchError::Kind::SecondDecode);
    EXPECT_EQ(missing.error().text(), "io error: No such file or directory");

    const auto hires = search_codec_lattice(make("hi.wav", 2, "synth 0.5 whitenoise", 96000), "PCM",
                                            96000, FileWatch::unwatched());
    ASSERT_FALSE(hires.has_value());
    EXPECT_EQ(hires.error(), LatticeSearchError::unsupported_rate(96000));

    // A stream rate without band tables is refused before the file is decoded again: the
    // missing file is never opened.
    const auto refused =
        search_codec_lattice("/nonexistent/x.wav", "PCM", 16000, FileWatch::unwatched());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), LatticeSearchError::unsupported_rate(16000));

    // 10000 frames: too few for 8 AAC frames or 8 MP3 granules.
    const auto short_file = search_codec_lattice(make("short.wav", 1, "synth 10000s whitenoise"),
                                                 "PCM", 44100, FileWatch::unwatched());
    ASSERT_FALSE(short_file.has_value());
    EXPECT_EQ(short_file.error(), LatticeSearchError::too_short());
}

TEST_F(CodecLattice, SecondDecodeFallsBackToTheGeneralDecoderForFlacNames) {
    // An Ogg FLAC stream named .flac: libFLAC refuses it, the general decoder reads it.
    const auto ogg = make("a.wav", 2, "synth 4410s sine 440");
    const auto path = dir_.file("ogg.flac").string();
    ASSERT_EQ(test::run_tool("ffmpeg -v error -i " + shell_quote(ogg) + " -c:a flac -f ogg " +
                             shell_quote(path)),
              0);
    const auto pcm = second_decode(path);
    ASSERT_TRUE(pcm.has_value()) << pcm.error().to_string();
    EXPECT_EQ(pcm->channels, 2u);
    EXPECT_EQ(pcm->sample_rate, 44100u);
    EXPECT_EQ(pcm->samples.size(), 2u * 4410u);

    const auto native = second_decode(make("n.flac", 1, "synth 1000s sine 440"));
    ASSERT_TRUE(native.has_value());
    EXPECT_EQ(native->samples.size(), 1000u);
}

TEST_F(CodecLattice, SecondDecodeSkipsPacketsTheDecoderRejects) {
    // Cut inside the last sample frame: the decoder rejects the final packet, which ends the
    // analysis decode but only drops that packet here.
    const auto whole = make("whole.wav", 2, "synth 4410s sine 440");
    auto bytes = test::read_bytes(whole);
    bytes.erase(bytes.end() - 3, bytes.end());
    const auto cut = dir_.file("cut.wav").string();
    test::write_bytes(cut, bytes);

    const auto pcm = second_decode(cut);
    ASSERT_TRUE(pcm.has_value()) << pcm.error().to_string();
    EXPECT_EQ(pcm->channels, 2u);
    EXPECT_EQ(pcm->samples.size(), 2u * 4409u);
}

TEST_F(CodecLattice, SecondDecodePassesOverADamagedFlacFrameInEveryContainer) {
    // The general route fails at this frame; the second decode loses that frame alone, wherever
    // the stream sits (libFLAC refuses the .flac file, which the general decoder then reads).
    const auto wav = make("src.wav", 2, "synth 2 sine 440 vol 0.5");
    const auto intact = dir_.file("intact.flac").string();
    ASSERT_EQ(test::run_tool("flac -s -f -o " + shell_quote(intact) + " " + shell_quote(wav)), 0);
    const auto damaged = dir_.file("damaged.flac").string();
    test::write_flac_with_damaged_frame(wav, damaged);
    for (const std::string extension : {"flac", "mka", "oga"}) {
        std::string whole = intact;
        std::string path = damaged;
        if (extension != "flac") {
            whole = dir_.file("intact." + extension).string();
            path = dir_.file("damaged." + extension).string();
            for (const auto& [from, to] : {std::pair(intact, whole), std::pair(damaged, path)})
                ASSERT_EQ(test::run_tool("ffmpeg -nostdin -v error -y -i " + shell_quote(from) +
                                         " -c copy " + shell_quote(to)),
                          0)
                    << to;
        }
        const auto all = second_decode(whole);
        ASSERT_TRUE(all.has_value()) << whole << ": " << all.error().to_string();
        EXPECT_EQ(all->samples.size(), 2u * 88200u) << whole;
        const auto pcm = second_decode(path);
        ASSERT_TRUE(pcm.has_value()) << path << ": " << pcm.error().to_string();
        // The flac tool's blocks at 44.1 kHz hold 4096 frames.
        EXPECT_EQ(pcm->samples.size(), 2u * (88200u - 4096u)) << path;
        EXPECT_EQ(pcm->channels, 2u) << path;
    }
}

TEST_F(CodecLattice, StoppedDecodeEndsAtTheNextBlock) {
    // Asks for the stop as the first block arrives.
    struct StoppingSink final : PcmSink {
        std::stop_source stop;
        int begins = 0;
        int pushes = 0;
        void begin(uint64_t, uint32_t) override { ++begins; }
        void push(std::span<const float>) override {
            ++pushes;
            stop.request_stop();
        }
    };
    // libFLAC's decode, which does not hand over to the general decoder once stopped, and the
    // general decoder's.
    for (const auto& path :
         {make("n.flac", 2, "synth 3 whitenoise"), make("w.wav", 2, "synth 3 whitenoise")}) {
        StoppingSink sink;
        EXPECT_TRUE(stream_second_decode(path, sink, sink.stop.get_token(), FileWatch::unwatched()))
            << path;
        EXPECT_EQ(sink.begins, 1) << path;
        EXPECT_EQ(sink.pushes, 1) << path;
    }

    // A search stopped before it begins gives nothing, not an outcome of part of the file.
    std::stop_source stopped;
    stopped.request_stop();
    const auto given_up = search_codec_lattice(make("s.wav", 2, "synth 1 whitenoise"), std::nullopt,
                                               44100, stopped.get_token(), FileWatch::unwatched());
    EXPECT_FALSE(given_up.has_value());
}

TEST_F(CodecLattice, UntouchedNoiseShowsNoLattice) {
    const auto outcome = search_codec_lattice(make("noise.wav", 2, "synth 3 whitenoise vol 0.5"),
                                              "PCM", 44100, FileWatch::unwatched());
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    EXPECT_NE(outcome->state, LatticeState::Evidence);
    EXPECT_NE(outcome->state, LatticeState::NotRun);
    EXPECT_LE(outcome->score, 0.031);
}

TEST_F(CodecLattice, SecondDecodeFailureTexts) {
    const auto new_config = dir_.file("new_config.flv");
    test::write_flv_with_second_aac_config(new_config);
    const auto rate_change = dir_.file("rate_change.flv");
    test::write_flv_with_rate_change(rate_change);
    const auto overlong = dir_.file("overlong.caf");
    test::write_caf_with_overlong_last_packet(overlong);
    // A data chunk of no frames.
    const auto no_data = dir_.file("no_data.wav");
    test::write_wav_pcm(no_data, 44100, 2, 16, {});
    const auto infinite = dir_.file("infinite.wav");
    test::write_wav_float(infinite, 44100, 2, std::vector<float>{0.5f, 0.25f, INFINITY, 0.0f});
    // MPEG audio whose rate changes from 44.1 to 48 kHz within the one stream.
    const auto chained = dir_.file("chained.mp3");
    {
        const auto a44 = make("a44.wav", 2, "synth 0.3 sine 440 vol 0.5");
        const auto a48 = make("a48.wav", 2, "synth 0.3 sine 440 vol 0.5", 48000);
        std::vector<uint8_t> bytes;
        for (const auto& source : {a44, a48}) {
            const auto mp3 = source + ".mp3";
            ASSERT_EQ(test::run_tool("ffmpeg -nostdin -v error -y -i " + shell_quote(source) +
                                     " -c:a libmp3lame -write_xing 0 " + shell_quote(mp3)),
                      0);
            const auto part = test::read_bytes(mp3);
            bytes.insert(bytes.end(), part.begin(), part.end());
        }
        test::write_bytes(chained, bytes);
    }
    // 40 channels: more than a 32-bit channel mask can describe.
    const std::pair<std::string, std::string> cases[] = {
        {make("wide.wav", 40, "synth 1000s sine 440", 8000),
         "decode error: missing channel layout"},
        {"/nonexistent/x.wav", "io error: No such file or directory"},
        {new_config.string(), "decode error: stream changed during playback"},
        {rate_change.string(), "decode error: stream changed during playback"},
        {overlong.string(), "decode error: packet error: Input/output error"},
        {no_data.string(), "decode error: no audio data decoded"},
        {infinite.string(), "decode error: non-finite PCM sample"},
        {chained.string(), "decode error: stream changed during decoding"},
    };
    for (const auto& [path, text] : cases) {
        const auto pcm = second_decode(path);
        ASSERT_FALSE(pcm.has_value()) << path;
        EXPECT_EQ(pcm.error().to_string(), text) << path;
    }
}

}  // namespace
}  // namespace quorvik
