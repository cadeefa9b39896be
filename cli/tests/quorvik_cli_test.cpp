// End-to-end runs of the built quorvik program: exit codes and the exact bytes it writes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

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
    // The message shows the path as text; the byte that is not UTF-8 becomes U+FFFD.
    const std::string odd_name = dir.file("missing\xff.wav").string();
    const std::string odd_shown = dir.file("missing\xEF\xBF\xBD.wav").string();
    // Links are followed: to nothing, or to a folder, there is no regular file.
    const std::string dangling = dir.file("dangling.wav").string();
    const std::string to_folder = dir.file("folder.wav").string();
    std::filesystem::create_symlink(missing, dangling);
    std::filesystem::create_directory_symlink(folder, to_folder);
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
        {{odd_name}, 1, "ERROR: audio file not found: " + odd_shown + "\n"},
        {{dangling}, 1, "ERROR: audio file not found: " + dangling + "\n"},
        {{to_folder}, 1, "ERROR: audio file not found: " + to_folder + "\n"},
        {{"/dev/null"}, 1, "ERROR: audio file not found: /dev/null\n"},  // not a regular file
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ProgramRun run = quorvik(c.args);
        EXPECT_EQ(run.exit_code, c.code);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
}

// A name is shown with its controls written out: it cannot add a line, forge a verdict or send
// the terminal a sequence. Printable characters and backslashes stay as they are.
TEST(QuorvikCli, ControlsInANameAreWrittenOut) {
    TempDir dir;
    const auto wav = dir.file("tone.wav");
    write_wav_pcm(wav, 44100, 1, 16, std::vector<int32_t>(4410, 256));
    const ProgramRun plain = quorvik({"-verbose", wav.string()});
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    const std::string verdict_line = plain.out.substr(plain.out.find('\n') + 1);

    struct Case {
        std::string name;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"a\nDetection: Clean | 96.0 kHz | 24->24 bit | Cutoff 48.0 kHz | Lattice: Clean\nb.wav",
         "a\\nDetection: Clean | 96.0 kHz | 24->24 bit | Cutoff 48.0 kHz | Lattice: Clean\\nb.wav"},
        {"clear\x1b[2J\x1b[H.wav", "clear\\x1b[2J\\x1b[H.wav"},
        {"cr\rtab\tdel\x7f bell\x07.wav", "cr\\rtab\\tdel\\x7f bell\\x07.wav"},
        {"c1 \xc2\x9b"
         "2J nel\xc2\x85.wav",
         "c1 \\u009b2J nel\\u0085.wav"},
        {"back\\slash \xc3\xa9\xe2\x99\xab.wav", "back\\slash \xc3\xa9\xe2\x99\xab.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        const auto link = dir.file(c.name);
        std::filesystem::create_symlink(wav, link);
        const ProgramRun run = quorvik({"-verbose", link.string()});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, dir.file(c.shown).string() + "\n" + verdict_line);
        EXPECT_EQ(run.err, "");

        std::filesystem::remove(link);
        const ProgramRun missing = quorvik({link.string()});
        EXPECT_EQ(missing.exit_code, 1);
        EXPECT_EQ(missing.out, "");
        EXPECT_EQ(missing.err, "ERROR: audio file not found: " + dir.file(c.shown).string() + "\n");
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
        EXPECT_EQ(run.err,
                  "ERROR: decode error: probe failed: Invalid data found when processing input\n");
    }
}

// procfs and sysfs files report a size (0, or a page) their content does not keep to: one
// read finds them longer or shorter than that, and the analysis ends there rather than reading
// /proc/self/pagemap for hours. The run is bounded, so that one that reads on fails the test.
TEST(QuorvikCli, AFileWhoseContentIsNotItsSizeEndsTheRunAtOnce) {
    TempDir dir;
    for (const char* special : {"/proc/self/pagemap", "/proc/self/status",
                                "/sys/kernel/mm/transparent_hugepage/enabled"}) {
        SCOPED_TRACE(special);
        if (!std::filesystem::exists(special)) continue;
        const auto link = dir.file("special.wav");
        std::filesystem::remove(link);
        std::filesystem::create_symlink(special, link);
        const ProgramRun run = run_program({"/usr/bin/timeout", "-s", "KILL", "120",
                                            (bin_dir() / "quorvik").string(), link.string()});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "ERROR: file changed during analysis\n");
    }
}

TEST(QuorvikCli, LinkToAFileIsAnalysedAsTheFile) {
    TempDir dir;
    const auto wav = dir.file("tone.wav");
    const auto link = dir.file("link.wav");
    write_wav_pcm(wav, 44100, 1, 16, std::vector<int32_t>(4410, 256));
    std::filesystem::create_symlink(wav, link);
    const ProgramRun direct = quorvik({wav.string()});
    const ProgramRun linked = quorvik({link.string()});
    EXPECT_EQ(direct.exit_code, 0) << direct.err;
    EXPECT_TRUE(direct.out.starts_with("Detection: ")) << direct.out;
    EXPECT_EQ(linked.exit_code, 0) << linked.err;
    EXPECT_EQ(linked.out, direct.out);
    EXPECT_EQ(linked.err, "");
}

// An error line that cannot be written ends in the fault path. Its own message goes to the
// same failed standard error, so what shows is the exit code and an empty standard output.
TEST(QuorvikCli, FailedWriteToStandardErrorIsAFault) {
    TempDir dir;
    const auto out = dir.file("out");
    const std::string program = shell_quote((bin_dir() / "quorvik").string());
    const std::vector<std::string> lines = {"", "a.wav b.wav",
                                            shell_quote(dir.file("missing").string())};
    for (const std::string& args : lines) {
        SCOPED_TRACE(args);
        EXPECT_EQ(
            run_tool(program + " " + args + " > " + shell_quote(out.string()) + " 2> /dev/full"),
            101);
        EXPECT_TRUE(read_bytes(out).empty());
    }
}

// Runs quorvik with standard output on a pipe whose reading end is already closed and with
// SIGPIPE at its default action; standard error goes to `err`. Returns the wait status.
int run_into_closed_pipe(const std::vector<std::string>& args, const std::string& err) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    ::close(fds[0]);
    const std::string program = (bin_dir() / "quorvik").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::signal(SIGPIPE, SIG_DFL);
        const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err_fd < 0) ::_exit(127);
        ::dup2(fds[1], 1);
        ::dup2(err_fd, 2);
        std::vector<char*> argv = {const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    int status = -1;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0) {
    }
    return status;
}

// A reader that went away is a failed write like any other, not death by SIGPIPE.
TEST(QuorvikCli, ClosedPipeOnStandardOutputIsAFault) {
    TempDir dir;
    const auto wav = dir.file("tone.wav");
    const auto err = dir.file("err");
    write_wav_pcm(wav, 44100, 1, 16, std::vector<int32_t>(4410, 256));
    const int status = run_into_closed_pipe({wav.string()}, err.string());
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 101);
    const auto bytes = read_bytes(err);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "fatal error: failed printing to stdout\n");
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

    // Cut inside its last block: the data chunk runs past the end of the file.
    const std::string cut = dir.file("cut.dsf").string();
    auto bytes = read_bytes(dsf);
    bytes.resize(bytes.size() - 100);
    write_bytes(cut, bytes);
    const ProgramRun short_run = run_program({(bin_dir() / "quorvik").string(), cut});
    EXPECT_EQ(short_run.exit_code, 1);
    EXPECT_EQ(short_run.out, "");
    EXPECT_EQ(short_run.err, "ERROR: decode error: truncated DSF data\n");

    const std::string wav = dir.file("wav.dsf").string();
    write_wav_pcm(wav, 44100, 1, 16, std::vector<int32_t>(100, 0));
    const ProgramRun wrong = run_program({(bin_dir() / "quorvik").string(), wav});
    EXPECT_EQ(wrong.exit_code, 1);
    EXPECT_EQ(wrong.out, "");
    EXPECT_EQ(wrong.err, "ERROR: decode error: not a DSF/DFF file\n");
}

}  // namespace
}  // namespace quorvik::test
