/*
 * Exercises FileWatch, which holds the FileIdentity of a path (device, inode, size, and
 * modification seconds and nanoseconds) and checks opens and reads against it. An open succeeds
 * only while the path still has that identity. Reads through the watch end at the recorded size
 * and fail with EIO when the file proves longer or shorter. changed() looks at the path again and
 * also reports a change an open or read already met, even after the file is put back. The
 * unwatched watch makes none of these checks, and the last tests run every reader and decoder
 * through a watch.
 */
#include "foundation/file_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "decode/flac.h"
#include "decode/flac_reader.h"
#include "decode/general_route.h"
#include "decode/labels.h"
#include "decode/open_probe.h"
#include "dsd/dsd_fixtures.h"
#include "dsd/dsd_route.h"
#include "fingerprints.h"
#include "support/test_support.h"
#include "transcode/codec_lattice.h"

namespace quorvik {
namespace {

// The path must exist, because the identity is dereferenced without a check.
FileWatch watch_of(const std::filesystem::path& path) {
    return FileWatch(*identity_of_path(path.string()));
}

// Byte i holds i * 7 + 1 truncated to eight bits, so every position has a known value. For
// example, byte 99 is 694 mod 256, which is 182.
std::vector<uint8_t> bytes_of(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    return bytes;
}

// The whole file is rewritten with n extra 0x55 bytes, so its size grows by exactly n.
void append(const std::filesystem::path& path, size_t n) {
    auto bytes = test::read_bytes(path);
    bytes.resize(bytes.size() + n, 0x55);
    test::write_bytes(path, bytes);
}

// Puts back the bytes and the modification time the file had (the inode is the same), so that
// the path shows no change: only a watch that recorded one still knows of it.
void put_back(const std::filesystem::path& path, const std::vector<uint8_t>& bytes,
              const FileIdentity& identity) {
    test::write_bytes(path, bytes);
    // UTIME_OMIT keeps the access time, and the modification time is set back to the recorded
    // seconds and nanoseconds.
    const timespec times[2] = {{0, UTIME_OMIT}, {identity.modified_s, identity.modified_ns}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    // The path now shows the recorded identity, so a later true from changed() can come only from
    // what the watch remembered.
    ASSERT_EQ(identity_of_path(path.string()), identity);
}

TEST(FileWatch, ReadsEndAtTheSizeTheFileHad) {
    test::TempDir dir;
    const auto path = dir.file("f");
    test::write_bytes(path, bytes_of(100));
    const FileWatch watch = watch_of(path);
    const auto fd = watch.open(path.string());
    ASSERT_TRUE(fd.has_value()) << fd.error().text();
    std::array<uint8_t, 64> buffer{};
    // The 100-byte file read through a 64-byte buffer gives 64, then the remaining 36, then 0 at
    // the recorded end.
    EXPECT_EQ(watch.read(fd->get(), buffer), 64);
    EXPECT_EQ(watch.read(fd->get(), buffer), 36);
    // The last byte of the second read is byte 99 of the file.
    EXPECT_EQ(buffer[35], bytes_of(100)[99]);
    EXPECT_EQ(watch.read(fd->get(), buffer), 0);
    // A read from offset 90 gives the last 10 bytes. A read at the end, past the end, or into an
    // empty buffer gives 0 and is not a change.
    EXPECT_EQ(watch.read_at(fd->get(), 90, buffer), 10);
    EXPECT_EQ(watch.read_at(fd->get(), 100, buffer), 0);
    EXPECT_EQ(watch.read_at(fd->get(), 1000, buffer), 0);
    EXPECT_EQ(watch.read_at(fd->get(), 0, std::span(buffer).first(0)), 0);
    // size_of reports the recorded size.
    EXPECT_EQ(watch.size_of(fd->get()), 100u);
    // Reads that found the file as recorded leave changed() false.
    EXPECT_FALSE(watch.changed(path.string()));
}

// Bytes at or past the size, or the end before it: the read fails and the change stays known
// after the file is put back as it was.
TEST(FileWatch, ReadsThatFindTheFileLongerOrShorterAreChanges) {
    // Each case changes the file after the open, and then the one read must give -1 with errno set
    // to EIO.
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> change;
        std::function<ssize_t(const FileWatch&, int)> read;
    };
    // The read lambdas capture this 64-byte buffer by reference.
    std::array<uint8_t, 64> buffer{};
    // A grown file shows a byte at or past the recorded end of 100. A file cut to 50 is read at
    // 60, before that end, and a file cut to 0 is read from its start.
    const std::vector<Case> cases = {
        {"grown, read at the end", [](const auto& p) { append(p, 1); },
         [&](const FileWatch& w, int fd) { return w.read_at(fd, 100, buffer); }},
        {"grown, read past the end", [](const auto& p) { append(p, 200); },
         [&](const FileWatch& w, int fd) { return w.read_at(fd, 150, buffer); }},
        {"grown, read on to the end", [](const auto& p) { append(p, 1); },
         [&](const FileWatch& w, int fd) {
             ssize_t got;
             // The loop reads until a read gives 0 or -1. The grown file must end with -1 and not
             // with 0, so the last result is returned.
             while ((got = w.read(fd, buffer)) > 0) {
             }
             return got;
         }},
        {"cut", [](const auto& p) { std::filesystem::resize_file(p, 50); },
         [&](const FileWatch& w, int fd) { return w.read_at(fd, 60, buffer); }},
        {"cut, read on", [](const auto& p) { std::filesystem::resize_file(p, 0); },
         [&](const FileWatch& w, int fd) { return w.read(fd, buffer); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto path = dir.file("f");
        test::write_bytes(path, bytes_of(100));
        const FileIdentity identity = *identity_of_path(path.string());
        const FileWatch watch(identity);
        const auto fd = watch.open(path.string());
        ASSERT_TRUE(fd.has_value());
        c.change(path);
        // errno is cleared so that the EIO can only come from the failing read.
        errno = 0;
        EXPECT_EQ(c.read(watch, fd->get()), -1);
        EXPECT_EQ(errno, EIO);
        // Once the path matches the identity again, changed() must still be true from the failure
        // it remembered.
        put_back(path, bytes_of(100), identity);
        EXPECT_TRUE(watch.changed(path.string()));
    }
}

TEST(FileWatch, AnOpenMustFindTheSameFile) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> change;
    };
    // A renamed-over copy has another inode, and the grown and cut files have another size. The
    // rewritten file keeps its size but gets a new modification time.
    const std::vector<Case> cases = {
        {"renamed over by a copy",
         [](const auto& p) {
             const auto copy = p.parent_path() / "copy";
             std::filesystem::copy_file(p, copy);
             std::filesystem::rename(copy, p);
         }},
        {"grown", [](const auto& p) { append(p, 1); }},
        {"cut", [](const auto& p) { std::filesystem::resize_file(p, 99); }},
        {"rewritten later",
         [](const auto& p) {
             // Only the modification time is set to now, and the access time is kept.
             const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
             ::utimensat(AT_FDCWD, p.c_str(), times, 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto path = dir.file("f");
        test::write_bytes(path, bytes_of(100));
        // A time long past, so that "now" differs from it.
        const timespec past[2] = {{0, UTIME_OMIT}, {1000000000, 5}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), past, 0), 0);
        const FileWatch watch = watch_of(path);
        c.change(path);
        // The open comes after the change, so the watch must refuse it.
        const auto fd = watch.open(path.string());
        ASSERT_FALSE(fd.has_value());
        // The refusal is an io error with this exact text.
        EXPECT_EQ(fd.error(), DecodeError::io("file changed during analysis"));
        // The refused open also makes changed() true.
        EXPECT_TRUE(watch.changed(path.string()));
    }
}

// After the last read, what only the look at the path can find: the file renamed over by a copy
// with its bytes and times (only the inode differs), or rewritten in place at the same size
// within the same second (only the nanoseconds of its modification time differ).
TEST(FileWatch, TheLastLookAtThePathFindsWhatNoReadCould) {
    // The fields are read in the order device, inode, size, seconds and nanoseconds. The indexes 1
    // and 4 in the cases therefore mean the inode and the nanoseconds.
    const auto fields = [](const FileIdentity& i) {
        return std::array<uint64_t, 5>{i.device, i.inode, i.size,
                                       static_cast<uint64_t>(i.modified_s),
                                       static_cast<uint64_t>(i.modified_ns)};
    };
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&, const FileIdentity&)> change;
        size_t differing;  // the one field of the identity that tells, in the order above
    };
    const std::vector<Case> cases = {
        {"renamed over by a copy with its times",
         [](const auto& p, const FileIdentity& was) {
             const auto copy = p.parent_path() / "copy";
             test::write_bytes(copy, bytes_of(100));
             // The copy has the same 100 bytes and gets the original's modification time, so only
             // its inode differs.
             const timespec times[2] = {{0, UTIME_OMIT}, {was.modified_s, was.modified_ns}};
             ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
             std::filesystem::rename(copy, p);
         },
         1},
        {"rewritten in place within the same second",
         [](const auto& p, const FileIdentity& was) {
             auto bytes = bytes_of(100);
             // Flipping one byte keeps the size at 100. XOR with 1 changes only the lowest bit of
             // the nanoseconds, so the seconds stay the same.
             bytes[50] ^= 0xff;
             test::write_bytes(p, bytes);
             const timespec times[2] = {{0, UTIME_OMIT}, {was.modified_s, was.modified_ns ^ 1}};
             ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
         },
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto path = dir.file("f");
        test::write_bytes(path, bytes_of(100));
        const FileIdentity identity = *identity_of_path(path.string());
        const FileWatch watch(identity);
        {
            // The file is opened and read to its end inside a scope, and the reads give 100 and
            // then 0. The reads therefore see nothing, and the descriptor is closed before the
            // change.
            const auto fd = watch.open(path.string());
            ASSERT_TRUE(fd.has_value());
            std::array<uint8_t, 256> buffer{};
            EXPECT_EQ(watch.read(fd->get(), buffer), 100);
            EXPECT_EQ(watch.read(fd->get(), buffer), 0);
        }
        // changed() is false before the change, so the true that follows comes from the look at
        // the path.
        ASSERT_FALSE(watch.changed(path.string()));
        c.change(path, identity);
        const auto was = fields(identity);
        const auto now = fields(*identity_of_path(path.string()));
        // The change must alter exactly the named field, which shows that changed() compares that
        // field.
        for (size_t i = 0; i < was.size(); ++i) ASSERT_EQ(was[i] != now[i], i == c.differing) << i;
        EXPECT_TRUE(watch.changed(path.string()));
    }
}

// A FIFO put in the file's place is another file, found at once: the open does not wait for a
// writer that never comes. The child that opens it ends itself after a minute.
TEST(FileWatch, AFifoInTheFilesPlaceIsAChangeNotAWait) {
    test::TempDir dir;
    const auto path = dir.file("f");
    test::write_bytes(path, bytes_of(100));
    const FileWatch watch = watch_of(path);
    // The FIFO at the same path is a new file, so its identity no longer matches.
    std::filesystem::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // The open runs in a child process, so a blocking open would hang only the child. The alarm
    // ends a hanging child by a signal, which the WIFEXITED assertion then reports.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::alarm(60);
        const auto fd = watch.open(path.string());
        ::_exit(!fd && fd.error() == DecodeError::io("file changed during analysis") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(FileWatch, TheUnwatchedTakeTheFileAsItComes) {
    test::TempDir dir;
    const auto path = dir.file("f");
    test::write_bytes(path, bytes_of(100));
    // unwatched() returns a watch shared by reference.
    const FileWatch& watch = FileWatch::unwatched();
    const auto fd = watch.open(path.string());
    ASSERT_TRUE(fd.has_value());
    // The 20 bytes added after the open are still read. One 256-byte read gives all 120 bytes, and
    // size_of follows the file as it is now.
    append(path, 20);
    std::array<uint8_t, 256> buffer{};
    EXPECT_EQ(watch.read(fd->get(), buffer), 120);
    EXPECT_EQ(watch.size_of(fd->get()), 120u);
    std::filesystem::resize_file(path, 10);
    // After a cut to 10 bytes, a read at 50 simply gives 0, with no error.
    EXPECT_EQ(watch.read_at(fd->get(), 50, buffer), 0);
    EXPECT_FALSE(watch.changed(path.string()));
    // A missing path gives an io error with the system's message.
    EXPECT_EQ(watch.open(dir.file("missing").string()).error(),
              DecodeError::io("No such file or directory"));
}

// Every reader of an analysis opens the path through its watch: each opens a copy renamed over
// the file, and the file is back in place before the watch is asked.
TEST(FileWatch, EveryReaderOpensThroughTheWatch) {
    test::TempDir dir;
    const auto wav = dir.file("tone.wav");
    std::vector<int32_t> samples(2 * 44100);
    // Two seconds of stereo 16-bit samples, each between -1000 and 1000. The FLAC file is encoded
    // from this WAV by the flac tool, and the DSF file is written from a DSD64 fixture.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int32_t>(i * 37 % 2001) - 1000;
    test::write_wav_pcm(wav, 44100, 2, 16, samples);
    const auto flac = dir.file("tone.flac");
    ASSERT_EQ(test::run_tool("flac -s -f -o " + test::shell_quote(flac.string()) + " " +
                             test::shell_quote(wav.string())),
              0);
    const auto dsf = dir.file("tone.dsf");
    test::write_dsf(dsf, test::dsd64_multitone(20000.0, 2));

    using Reader = std::function<void(const std::string&, const FileWatch&)>;
    struct Case {
        const char* name;
        std::filesystem::path file;
        Reader read;
    };
    // Each reader gets a path and a watch. Their results are thrown away, because only the opens
    // through the watch matter here.
    const std::vector<Case> cases = {
        {"fingerprints", wav,
         [](const auto& p, const auto& w) { (void)compute_file_fingerprints(p, w); }},
        {"general route", wav,
         [](const auto& p, const auto& w) { (void)decode_general_route(p, {}, w); }},
        {"FLAC route", flac,
         [](const auto& p, const auto& w) { (void)decode_flac_route(p, true, mask::all, {}, w); }},
        {"lattice search of a FLAC file", flac,
         [](const auto& p, const auto& w) {
             (void)search_codec_lattice(p, std::nullopt, 44100, {}, w);
         }},
        {"lattice search of another file", wav,
         [](const auto& p, const auto& w) { (void)search_codec_lattice(p, "PCM", 44100, {}, w); }},
        {"content label", wav,
         [](const auto& p, const auto& w) { (void)format_from_content(p, w); }},
        {"DSD route", dsf,
         [](const auto& p, const auto& w) {
             AnalysisReport report;
             analyze_dsd_route(p, AnalyzeOptions{}, report, w);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.file.string();
        const FileIdentity identity = *identity_of_path(path);
        const FileWatch watch(identity);
        const auto kept = dir.file("kept");
        const auto copy = dir.file("copy");
        // The original is moved aside and a copy takes its place, so the path names another inode
        // with the same bytes while the reader runs.
        std::filesystem::copy_file(c.file, copy);
        std::filesystem::rename(c.file, kept);
        std::filesystem::rename(copy, c.file);
        c.read(path, watch);
        // The original is moved back, and its identity is asserted unchanged. A true from
        // changed() can then only come from the reader having opened through the watch.
        std::filesystem::rename(kept, c.file);
        ASSERT_EQ(identity_of_path(path), identity);
        EXPECT_TRUE(watch.changed(path));
    }
}

// The decoders read through the watch: a file cut, or one that goes on, while it is decoded
// fails the decode, and the change stays known once the file is as it was.
TEST(FileWatch, DecodersStopWhereTheFileNoLongerIsWhatItWas) {
    test::TempDir dir;
    const auto wav = dir.file("noise.wav");
    const auto flac = dir.file("noise.flac");
    // The shell command makes 10 seconds of 44.1 kHz stereo 16-bit noise with sox and encodes it
    // to FLAC. Both commands must succeed.
    ASSERT_EQ(
        test::run_tool("sox -R -q -r 44100 -c 2 -n -b 16 " + test::shell_quote(wav.string()) +
                       " synth 10 whitenoise vol 0.5 && flac -s -f -o " +
                       test::shell_quote(flac.string()) + " " + test::shell_quote(wav.string())),
        0);
    // cut halves the file's size, and grow adds 100000 bytes.
    const auto cut = [](const std::filesystem::path& p) {
        std::filesystem::resize_file(p, std::filesystem::file_size(p) / 2);
    };
    const auto grow = [](const std::filesystem::path& p) { append(p, 100000); };

    struct Case {
        const char* name;
        std::filesystem::path file;
        std::function<void(const std::filesystem::path&)> change;
    };
    const std::vector<Case> cases = {
        {"FLAC cut", flac, cut},
        {"FLAC grown", flac, grow},
        {"WAV cut", wav, cut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.file.string();
        // The original bytes are kept so put_back can restore them.
        const auto bytes = test::read_bytes(c.file);
        const FileIdentity identity = *identity_of_path(path);
        const FileWatch watch(identity);
        bool failed = false;
        // The FLAC file is read block by block through open_flac_reader, and the other file packet
        // by packet through open_and_probe. Each reader is opened before the change, so only its
        // reads can meet the change.
        if (c.file.extension() == ".flac") {
            auto reader = open_flac_reader(c.file, watch);
            ASSERT_TRUE(reader.has_value()) << reader.error().to_string();
            c.change(c.file);
            for (;;) {
                auto block = reader->next_block();
                // An error result means the decode failed, while an empty block ends the stream
                // without a failure.
                if (!block || !*block) {
                    failed = !block;
                    break;
                }
            }
        } else {
            auto opened = open_and_probe(path, watch);
            ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
            c.change(c.file);
            Packet packet;
            for (;;) {
                auto next = opened->reader.next_packet(packet);
                if (!next) {
                    // Any reader error other than the end of the stream counts as a failure.
                    failed = next.error().kind != ReaderError::Kind::EndOfStream;
                    break;
                }
            }
        }
        EXPECT_TRUE(failed);
        // With the file as it was, changed() must still report the change the decoder met.
        put_back(c.file, bytes, identity);
        EXPECT_TRUE(watch.changed(path));
    }
}

}  // namespace
}  // namespace quorvik
