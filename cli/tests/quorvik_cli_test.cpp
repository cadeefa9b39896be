// End-to-end runs of the built quorvik program: exit codes and the exact bytes it writes.

#include <gtest/gtest.h>

#include "dsd/dsd_fixtures.h"
#include "support/test_support.h"

namespace quorvik::test {
namespace {

ProgramRun quorvik(std::vector<std::string> args) {
    args.insert(args.begin(), (bin_dir() / "quorvik").string());
    return run_program(args);
}

TEST(QuorvikCli, UsageAndFileErrors) {
    TempDir dir;
    const std::string missing = dir.file("missing.wav").string();
    const std::string folder = dir.path().string();
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{}, 2, "ERROR: usage: quorvik.exe [-verbose] <audio-file>\n"},
        {{"-verbose"}, 2, "ERROR: usage: quorvik.exe [-verbose] <audio-file>\n"},
        {{"a.wav", "b.wav"}, 2, "ERROR: expected one audio-file path, with optional -verbose\n"},
        {{missing}, 1, "ERROR: audio file not found: " + missing + "\n"},
        {{folder, "-VERBOSE"}, 1, "ERROR: audio file not found: " + folder + "\n"},
        {{"-VERBOSE", missing}, 1, "ERROR: audio file not found: " + missing + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ProgramRun run = quorvik(c.args);
        EXPECT_EQ(run.exit_code, c.code);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
}

TEST(QuorvikCli, AnalysisErrorPrintsOnlyTheErrorLine) {
    TempDir dir;
    const auto empty = dir.file("empty.wav");
    write_text(empty, "");
    for (const bool verbose : {false, true}) {
        std::vector<std::string> args = {empty.string()};
        if (verbose) args.push_back("-verbose");
        const ProgramRun run = quorvik(args);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.starts_with("ERROR: decode error: ")) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    }
}

}  // namespace
}  // namespace quorvik::test

namespace quorvik::test {
namespace {

// Ten seconds of stereo tones with tremolo over pink noise, encoded by ffmpeg's encoders and
// decoded back to 16-bit PCM: the lossless copy of a lossy file must read as transcoded.
class QuorvikTranscodes : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::vector<std::string> commands = {
            "sox -R -q -r 44100 -c 2 -n -b 16 original.wav synth 10 sine 220 sine 330 synth 10 "
            "sine mix 440 sine mix 587 synth 10 sine mix 880 sine mix 1320 synth 10 pinknoise mix "
            "pinknoise mix tremolo 5 40 vol 0.5"};
        for (const auto& [name, codec] : {std::pair{"mp3", "libmp3lame"}, {"m4a", "aac"}}) {
            const std::string encoded = std::string("lossy.") + name;
            commands.push_back("ffmpeg -nostdin -v error -y -i original.wav -c:a " +
                               std::string(codec) + " -b:a 128k " + encoded);
            commands.push_back("ffmpeg -nostdin -v error -y -i " + encoded +
                               " -c:a pcm_s16le from-" + name + ".wav");
        }
        dir_ = shared_fixtures(commands);
        ASSERT_FALSE(dir_.empty());
    }

    static std::string file(const std::string& name) { return (dir_ / name).string(); }

    static std::string detection(const std::string& name) {
        const ProgramRun run = run_program({(bin_dir() / "quorvik").string(), file(name)});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        return run.out;
    }

    static std::filesystem::path dir_;
};

std::filesystem::path QuorvikTranscodes::dir_;

TEST_F(QuorvikTranscodes, LosslessCopiesOfLossyFilesReadAsTranscoded) {
    EXPECT_EQ(detection("from-mp3.wav"), "Detection: Transcoded\n");
    EXPECT_EQ(detection("from-m4a.wav"), "Detection: Transcoded\n");
    EXPECT_NE(detection("original.wav"), "Detection: Transcoded\n");
}

TEST_F(QuorvikTranscodes, LossyFilesThemselvesAreNotSearched) {
    const ProgramRun run =
        run_program({(bin_dir() / "quorvik").string(), "-verbose", file("lossy.mp3")});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(run.out.ends_with("| Lattice: N/A\n")) << run.out;
}

TEST_F(QuorvikTranscodes, FailedWriteToStandardOutputIsAFault) {
    const std::string err = file("full.err");
    const std::string command = shell_quote((bin_dir() / "quorvik").string()) + " " +
                                shell_quote(file("original.wav")) + " > /dev/full 2> " +
                                shell_quote(err);
    EXPECT_EQ(run_tool(command), 101);
    const auto bytes = read_bytes(err);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "fatal error: failed printing to stdout\n");
}

}  // namespace
}  // namespace quorvik::test

namespace quorvik::test {
namespace {

TEST(QuorvikVerdicts, PaddedAndResampledFlacFiles) {
    TempDir dir;
    const auto file = [&](const char* name) { return shell_quote(dir.file(name).string()); };
    ASSERT_EQ(
        run_tool("sox -R -q -r 44100 -c 2 -n -b 16 " + file("s16.wav") +
                 " synth 3 pinknoise gain -6 && sox -R " + file("s16.wav") + " -b 24 " +
                 file("up24.flac") + " && sox -R -q -r 44100 -c 2 -n -b 24 " + file("s24.wav") +
                 " synth 3 pinknoise gain -6 && sox -R -D " + file("s24.wav") + " -r 96000 -b 24 " +
                 file("up96.flac") + " rate -v && sox -R -q -r 96000 -c 2 -n -b 24 " +
                 file("hi96.flac") + " synth 3 pinknoise gain -6"),
        0);
    struct Case {
        const char* name;
        std::string second_line;
    };
    const std::vector<Case> cases = {
        {"up24.flac",
         "Detection: Upscaled | 44.1 kHz | 16->24 bit | Cutoff 22.1 kHz | Lattice: Clean\n"},
        {"up96.flac",
         "Detection: Upsampled | 96.0 kHz | 24->24 bit | Cutoff 21.7 kHz | Lattice: N/A\n"},
        {"hi96.flac",
         "Detection: Clean | 96.0 kHz | 24->24 bit | Cutoff 48.0 kHz | Lattice: N/A\n"},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file(c.name).string();
        const ProgramRun run = run_program({(bin_dir() / "quorvik").string(), path, "-VERBOSE"});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, path + "\n" + c.second_line);
        EXPECT_EQ(run.err, "");
    }
}

}  // namespace
}  // namespace quorvik::test

namespace quorvik::test {
namespace {

TEST(QuorvikDsd, HeaderOnlyVerdictWithoutFfmpeg) {
    TempDir dir;
    const std::string dsf = dir.file("a.dsf").string();
    write_dsf(dsf, dsd64_multitone(20000.0, 2));
    const ProgramRun run = run_program({(bin_dir() / "quorvik").string(), "-verbose", dsf});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, dsf + "\nDetection: Clean | 2822.4 kHz | N/A | Cutoff N/A | Lattice: N/A\n");

    const std::string wav = dir.file("wav.dsf").string();
    write_wav_pcm(wav, 44100, 1, 16, std::vector<int32_t>(100, 0));
    const ProgramRun wrong = run_program({(bin_dir() / "quorvik").string(), wav});
    EXPECT_EQ(wrong.exit_code, 1);
    EXPECT_EQ(wrong.out, "");
    EXPECT_EQ(wrong.err, "ERROR: decode error: not a DSF/DFF file\n");
}

}  // namespace
}  // namespace quorvik::test
