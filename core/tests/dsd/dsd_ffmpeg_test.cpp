/*
 * Tests the DSD path that runs ffmpeg as a child and reads its f32le output. The F32FrameCutter
 * tests feed little-endian float bytes split at arbitrary points and check the frames it emits,
 * the bytes it carries and where it stops on a non-finite sample. The DsdFfmpeg tests run shell
 * scripts in ffmpeg's place to pin down the exact arguments, the null standard streams, each
 * failure text, and the killing and reaping of the child. The last tests use the real ffmpeg on
 * DSF and DFF fixtures, on relative names holding colons, and with SIGCHLD ignored.
 */
#include "dsd/dsd_ffmpeg.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <limits>

#include "dsd/child_process.h"
#include "dsd/dsd_fixtures.h"
#include "dsd/dsd_pcm_frames.h"
#include "support/test_support.h"

namespace quorvik {
namespace {

// Copies each float's bits through memcpy and emits them low byte first, so the bytes are
// little-endian whatever the host order is.
std::vector<uint8_t> f32le(const std::vector<float>& values) {
    std::vector<uint8_t> out;
    for (float v : values) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    }
    return out;
}

// Feeds the bytes as two pieces cut at `split`, where either piece may be empty. On the first
// failing feed it records the error text and stops, so frames emitted before the failure are still
// returned.
std::vector<std::vector<float>> cut(F32FrameCutter& cutter, const std::vector<uint8_t>& bytes,
                                    size_t split, std::string* error = nullptr) {
    std::vector<std::vector<float>> frames;
    const auto sink = [&](std::span<const float> f) { frames.emplace_back(f.begin(), f.end()); };
    const std::span<const uint8_t> all(bytes);
    for (auto piece : {all.first(split), all.subspan(split)}) {
        if (auto ok = cutter.feed(piece, sink); !ok) {
            if (error) *error = ok.error().to_string();
            break;
        }
    }
    return frames;
}

TEST(F32FrameCutter, FramesDoNotDependOnWhereTheStreamIsSplit) {
    const std::vector<float> values = {0.5f, -0.25f, 1.0f, -1.0f, 0.0f, 0.125f, 3.0f, -7.5f, 1e-3f};
    const auto bytes = f32le(values);
    const std::vector<std::vector<float>> expected = {
        {0.5f, -0.25f, 1.0f}, {-1.0f, 0.0f, 0.125f}, {3.0f, -7.5f, 1e-3f}};
    // Every split from 0 to 36 inclusive is tried, including cuts in the middle of a float. Nine
    // floats make three 12-byte frames, so nothing is left carried.
    for (size_t split = 0; split <= bytes.size(); ++split) {
        F32FrameCutter cutter(3);
        EXPECT_EQ(cut(cutter, bytes, split), expected) << split;
        EXPECT_EQ(cutter.carried_bytes(), 0u);
    }
    // One byte at a time, and a tail that never completes a frame.
    F32FrameCutter cutter(3);
    std::vector<std::vector<float>> frames;
    for (uint8_t b : bytes) {
        ASSERT_TRUE(cutter.feed(std::span(&b, 1), [&](std::span<const float> f) {
            frames.emplace_back(f.begin(), f.end());
        }));
    }
    EXPECT_EQ(frames, expected);
    // Five bytes are fewer than one 12-byte frame, so no frame is emitted and all five stay
    // carried.
    ASSERT_TRUE(cutter.feed(std::span(bytes).first(5), [](std::span<const float>) {}));
    EXPECT_EQ(cutter.carried_bytes(), 5u);
}

TEST(F32FrameCutter, StopsAtTheFirstNonFiniteValue) {
    for (float bad :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
          -std::numeric_limits<float>::infinity()}) {
        const auto bytes = f32le({0.5f, 0.5f, 0.25f, bad, 1.0f, 1.0f});
        // A split at 10 bytes falls inside the second frame, which holds the bad value, so the
        // check has to work across a piece boundary. Only {0.5, 0.5} comes out, and {1, 1} is
        // never reached.
        for (size_t split : {size_t{0}, size_t{10}, bytes.size()}) {
            F32FrameCutter cutter(2);
            std::string error;
            const auto frames = cut(cutter, bytes, split, &error);
            EXPECT_EQ(frames, (std::vector<std::vector<float>>{{0.5f, 0.5f}})) << split;
            EXPECT_EQ(error, "decode error: non-finite PCM sample");
        }
    }
    // The largest finite value passes.
    F32FrameCutter cutter(1);
    EXPECT_TRUE(
        cutter.feed(f32le({std::numeric_limits<float>::max()}), [](std::span<const float>) {}));
}

// Stand-in programs for ffmpeg, written by the tests.
class DsdFfmpeg : public ::testing::Test {
  protected:
    std::string script(const std::string& name, const std::string& body) {
        const auto path = dir_.file(name);
        test::write_script(path, body);
        return path.string();
    }
    // The script ignores x.dsf, which is never created. Success is turned into "(decoded)" so that
    // a single string comparison covers both outcomes.
    std::string error_of(const std::string& program, uint64_t channels = 2) {
        auto result =
            decode_dsd_with_ffmpeg(program, dir_.file("x.dsf").string(), channels, 352800);
        return result ? "(decoded)" : result.error().to_string();
    }
    test::TempDir dir_;
};

// One stereo frame of two 0.5 values, as printf octal escapes.
constexpr const char* half_frame_pair = "\\000\\000\\000\\077\\000\\000\\000\\077";

TEST_F(DsdFfmpeg, PassesTheNineArgumentsAndNullStandardStreams) {
    const auto log = dir_.file("args.txt").string();
    // The script logs one argument per line, then the targets of its stdin and stderr descriptors.
    // It then writes 2822400 zero bytes, which at 2 channels × 4 bytes is 352800 frames, or
    // exactly 1.0 s at 352800 Hz.
    const auto program = script("ffmpeg", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                              log + "'\nreadlink /proc/$$/fd/0 /proc/$$/fd/2 >> '" +
                                              log + "'\nhead -c 2822400 /dev/zero\n");
    // The space, the semicolon and the $(x) must reach the child unexpanded, as part of a single
    // argument.
    const std::string path = dir_.file("my file; $(x).dsf").string();
    auto stream = decode_dsd_with_ffmpeg(program, path, 2, 352800);
    ASSERT_TRUE(stream) << stream.error().to_string();
    std::ifstream in(log);
    const std::string logged{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(logged, "-protocol_whitelist\nfile,pipe\n-v\nerror\n-i\nfile:" + path +
                          "\n-f\nf32le\n-\n/dev/null\n/dev/null\n");

    EXPECT_EQ(stream->format_label, "DSD");
    EXPECT_EQ(stream->codec_label, std::nullopt);
    EXPECT_EQ(stream->bits_per_sample, std::nullopt);
    EXPECT_EQ(stream->channels, 2u);
    EXPECT_EQ(stream->sample_rate, 352800u);
    EXPECT_EQ(stream->duration_s, 1.0);
    EXPECT_EQ(stream->analyzer.frames(), 352800u);
    EXPECT_EQ(stream->analyzer.mask(), mask::dsd);
    EXPECT_EQ(stream->analyzer.channels(), 2u);
}

TEST_F(DsdFfmpeg, FailureTexts) {
    struct Case {
        const char* name;
        std::string body;
        std::string error;
    };
    const Case cases[] = {
        {"frames then exit 1",
         std::string("printf '") + half_frame_pair + half_frame_pair + "'\nexit 1\n",
         "decode error: ffmpeg could not decode this DSD file"},
        {"nothing, exit 0", "exit 0\n", "decode error: ffmpeg could not decode this DSD file"},
        {"partial frame", std::string("printf '") + half_frame_pair + "\\000\\000\\000\\077'\n",
         "decode error: incomplete FFmpeg PCM frame"},
        {"NaN",
         std::string("printf '") + half_frame_pair + "\\000\\000\\300\\177\\000\\000\\000\\077'\n",
         "decode error: non-finite PCM sample"},
        {"killed by a signal", std::string("printf '") + half_frame_pair + "'\nkill -9 $$\n",
         "decode error: ffmpeg could not decode this DSD file"},
    };
    int i = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(script("stand-in-" + std::to_string(i++), c.body)), c.error) << c.name;
    }
}

TEST_F(DsdFfmpeg, NothingRunnableFailsToSpawn) {
    // The error text comes from errno: ENOENT for an absent path or an unfound bare name, and
    // EACCES for a file without execute permission.
    EXPECT_EQ(error_of(dir_.file("missing").string()),
              "decode error: ffmpeg spawn failed: No such file or directory");
    EXPECT_EQ(error_of("qk-no-such-program-anywhere"),
              "decode error: ffmpeg spawn failed: No such file or directory");
    const auto not_executable = dir_.file("plain.txt");
    test::write_text(not_executable, "just text\n");
    EXPECT_EQ(error_of(not_executable.string()),
              "decode error: ffmpeg spawn failed: Permission denied");
}

TEST_F(DsdFfmpeg, InvalidChannelCountsStartNothing) {
    const auto marker = dir_.file("started");
    const auto program = script("ffmpeg", "touch '" + marker.string() + "'\n");
    // Counts 0 and 9 are rejected before any spawn. The marker file shows the script never ran.
    EXPECT_EQ(error_of(program, 0), "decode error: DSD: invalid stream parameters");
    EXPECT_EQ(error_of(program, 9), "decode error: DSD: invalid stream parameters");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(DsdFfmpeg, AChildStillRunningAfterAFailureIsKilledAndReaped) {
    const auto pid_file = dir_.file("pid");
    // The script writes its pid, then the non-finite frame, then execs sleep so the same pid stays
    // alive after the decode has failed.
    const auto program = script(
        "ffmpeg", "echo $$ > '" + pid_file.string() +
                      "'\nprintf '\\000\\000\\300\\177\\000\\000\\000\\000'\nexec sleep 1000\n");
    EXPECT_EQ(error_of(program), "decode error: non-finite PCM sample");
    std::ifstream in(pid_file);
    pid_t pid = 0;
    in >> pid;
    ASSERT_GT(pid, 0);
    // kill with signal 0 still succeeds on an unreaped zombie, so ESRCH shows the child was both
    // killed and waited for.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

// This test needs a runnable ffmpeg on the search path.
TEST_F(DsdFfmpeg, RealFfmpegDecodesDsfAndDff) {
    const auto channels = test::dsd64_multitone(20000.0, 2);
    for (const char* name : {"x.dsf", "x.dff"}) {
        const auto path = dir_.file(name);
        if (path.extension() == ".dsf")
            test::write_dsf(path, channels);
        else
            test::write_dff(path, channels);
        auto stream = decode_dsd_with_ffmpeg("ffmpeg", path.string(), 2, 352800);
        ASSERT_TRUE(stream) << name << ": " << stream.error().to_string();
        // One PCM frame per byte of each channel's 1-bit stream.
        EXPECT_EQ(stream->analyzer.frames(), 2u * 65536u / 8u) << name;
        EXPECT_EQ(stream->duration_s, 16384.0 / 352800.0) << name;
    }
}

// Names that ffmpeg would read as URLs: "a:b.dsf" names a protocol "a", and "file:x.dsf"
// the file x.dsf. The child gets an absolute file: URL and reads exactly the named file.
TEST_F(DsdFfmpeg, RelativeNamesWithColonsReadExactlyTheNamedFile) {
    const auto one_period = test::dsd64_multitone(20000.0, 1);
    test::write_dsf(dir_.file("a:b.dsf"), one_period);
    test::write_dsf(dir_.file("file:x.dsf"), one_period);
    test::write_dsf(dir_.file("x.dsf"), test::dsd64_multitone(20000.0, 3));

    const auto previous = std::filesystem::current_path();
    // The names are relative, so the working directory is switched only around the two decodes. It
    // is restored before any ASSERT can return early.
    std::filesystem::current_path(dir_.path());
    auto ab = decode_dsd_with_ffmpeg("ffmpeg", "a:b.dsf", 2, 352800);
    auto file_x = decode_dsd_with_ffmpeg("ffmpeg", "file:x.dsf", 2, 352800);
    std::filesystem::current_path(previous);

    ASSERT_TRUE(ab) << ab.error().to_string();
    EXPECT_EQ(ab->analyzer.frames(), 65536u / 8u);
    ASSERT_TRUE(file_x) << file_x.error().to_string();
    // x.dsf holds three periods, or 24576 frames, so getting 8192 frames shows that the one-period
    // file named "file:x.dsf" was the one read.
    EXPECT_EQ(file_x->analyzer.frames(), 65536u / 8u);  // not the three periods of x.dsf
}

// A parent may leave SIGCHLD ignored: the kernel then reaps the child itself and the wait
// finds no child. The guard must not signal the released id; the program restores the
// default at its start, after which the decode works.
TEST_F(DsdFfmpeg, IgnoredChildSignalIsRestoredAndAReapedChildIsLeftAlone) {
    const auto program = script("ffmpeg", std::string("printf '") + half_frame_pair + "'\n");
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &before), 0);

    // With SIGCHLD ignored the kernel reaps the script, so the decoder's wait reports ECHILD.
    EXPECT_EQ(error_of(program), "decode error: ffmpeg wait failed: No child processes");
    {
        auto child = spawn_with_piped_stdout(program, {});
        ASSERT_TRUE(child);
        PipeReader& out = child->output();
        std::vector<uint8_t> sink(64);
        // Drains the output until EOF; a read error also ends the loop because value_or turns it
        // into 0.
        while (out.read(sink).value_or(0) > 0) {
        }
        EXPECT_EQ(child->wait(), std::unexpected(ECHILD));
        // The guard now holds a released id: its end neither signals nor waits for it.
    }

    restore_default_child_signal();
    struct sigaction now {};
    ASSERT_EQ(::sigaction(SIGCHLD, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    // Puts back the caller's SIGCHLD disposition so that later tests see it unchanged.
    EXPECT_EQ(error_of(program), "(decoded)");
    ::sigaction(SIGCHLD, &before, nullptr);
}

}  // namespace
}  // namespace quorvik
