/*
 * Implements the test helpers: a self-removing temporary directory, byte and text file I/O, WAV
 * writers, shell and direct program runs, and a fixture folder cache shared between processes. The
 * WAV writers build a 44-byte header with wav_header and append little-endian samples through
 * put_u16 and put_u32. shared_fixtures stages the inputs, hashes them with the commands into a
 * folder name, and under a file lock for that name either reuses the finished folder or runs the
 * commands and renames the staging folder into place.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string_view>

namespace quorvik::test {

namespace {

// Little-endian, the byte order of RIFF integers; only the low 16 bits of v are written.
void put_u16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Low half first, so 0x12345678 is written as 78 56 34 12.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    put_u16(out, v & 0xffff);
    put_u16(out, v >> 16);
}

void put_tag(std::vector<uint8_t>& out, const char* tag) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(tag[i]));
}

// One 16-byte fmt chunk and a data chunk header; for 16-bit stereo at 44100 Hz, block_align is 4
// and the byte rate 176400.
std::vector<uint8_t> wav_header(uint16_t format_tag, uint32_t sample_rate, uint16_t channels,
                                uint16_t bits, uint32_t data_bytes) {
    std::vector<uint8_t> out;
    // Bits are rounded up to whole bytes: 24 bits take 3 bytes, 12 bits take 2.
    const uint32_t block_align = channels * ((bits + 7u) / 8u);
    put_tag(out, "RIFF");
    // The RIFF size counts what follows this field: 36 header bytes from "WAVE" through the data
    // size field, plus the samples.
    put_u32(out, 36 + data_bytes);
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    put_u32(out, 16);
    put_u16(out, format_tag);
    put_u16(out, channels);
    put_u32(out, sample_rate);
    put_u32(out, sample_rate * block_align);
    put_u16(out, block_align);
    put_u16(out, bits);
    put_tag(out, "data");
    put_u32(out, data_bytes);
    return out;
}

}  // namespace

// A name that already exists makes create_directory return false, so another random name is tried,
// up to 100 times.
TempDir::TempDir() {
    std::random_device device;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("qk-test-" + std::to_string(device()));
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

// The error_code overload keeps the destructor from throwing when removal fails.
TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void write_bytes(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A file that failed to open leaves the stream failed too, so this one check covers both
    // opening and writing.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    write_bytes(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// A file that cannot be opened reads as an empty vector, with no error.
std::vector<uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_wav_pcm(const std::filesystem::path& path, uint32_t sample_rate, uint16_t channels,
                   uint16_t bits, std::span<const int32_t> interleaved) {
    const uint32_t bytes_per_sample = (bits + 7u) / 8u;
    auto out = wav_header(1, sample_rate, channels, bits,
                          static_cast<uint32_t>(interleaved.size() * bytes_per_sample));
    for (int32_t s : interleaved) {
        // 8-bit WAV samples are unsigned, so -128..127 is shifted to 0..255 (-1 becomes 127);
        // wider samples keep their two's-complement low bytes, so 24-bit -1 is ff ff ff.
        uint32_t v = bits == 8 ? static_cast<uint32_t>(s + 128) : static_cast<uint32_t>(s);
        for (uint32_t b = 0; b < bytes_per_sample; ++b)
            out.push_back(static_cast<uint8_t>(v >> (8 * b)));
    }
    write_bytes(path, out);
}

void write_wav_float(const std::filesystem::path& path, uint32_t sample_rate, uint16_t channels,
                     std::span<const float> interleaved) {
    auto out =
        wav_header(3, sample_rate, channels, 32, static_cast<uint32_t>(interleaved.size() * 4));
    for (float f : interleaved) {
        uint32_t v;
        static_assert(sizeof v == sizeof f);
        // Copies the float's bit pattern into an integer so that put_u32 writes its IEEE bytes.
        __builtin_memcpy(&v, &f, sizeof v);
        put_u32(out, v);
    }
    write_bytes(path, out);
}

int run_tool(const std::string& command_line) {
    const int status = std::system(command_line.c_str());
    // std::system returns -1 when no shell could be started; a command killed by a signal also
    // maps to -1.
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

ProgramRun run_program(const std::vector<std::string>& argv) {
    // The directory outlives the child and is removed, with both capture files, once their
    // contents have been read.
    TempDir dir;
    const auto out_path = dir.file("out");
    const auto err_path = dir.file("err");
    // The child takes stdin from /dev/null and sends stdout and stderr into the two files; execv
    // does no PATH search, so argv[0] must be a path.
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Exit code 127 tells the parent that setup or execv failed.
        if (in < 0 || out < 0 || err < 0) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    // The wait is retried until it succeeds, so an interrupted wait does not lose the child's
    // status.
    while (::waitpid(pid, &status, 0) < 0) {
    }
    ProgramRun run;
    // A child ended by a signal reports -1.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const auto out = read_bytes(out_path);
    const auto err = read_bytes(err_path);
    run.out.assign(out.begin(), out.end());
    run.err.assign(err.begin(), err.end());
    return run;
}

std::filesystem::path bin_dir() {
    const char* dir = std::getenv("QK_BIN_DIR");
    if (!dir) throw std::runtime_error("QK_BIN_DIR is not set");
    return dir;
}

// Each single quote closes the quoting, adds an escaped quote and reopens it: it's becomes
// 'it'\''s'.
std::string shell_quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::filesystem::path shared_fixtures(
    const std::vector<std::string>& commands,
    const std::function<void(const std::filesystem::path&)>& prepare) {
    namespace fs = std::filesystem;
    // Beside the build's bin directory, the cache is shared by every test process of that build;
    // without QK_BIN_DIR it falls back to the system temporary directory.
    const char* bin = std::getenv("QK_BIN_DIR");
    const fs::path root = bin != nullptr && *bin != '\0'
                              ? fs::path(bin).parent_path() / "test-fixtures"
                              : fs::temp_directory_path() / "qk-test-fixtures";
    std::error_code ignored;
    fs::create_directories(root, ignored);

    // The inputs go into a folder of this call's own, which becomes the fixture folder if the
    // commands are run in it.
    std::string staging_name = (root / "staging-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place; failure yields an empty path.
    if (::mkdtemp(staging_name.data()) == nullptr) return {};
    const fs::path staging = staging_name;
    if (prepare) prepare(staging);

    // FNV-1a of the commands and of every input's name and bytes names the folder.
    uint64_t hash = 0xcbf29ce484222325u;
    const auto add = [&hash](std::span<const char> bytes) {
        for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
    };
    // The newline after each command keeps {"ab","c"} and {"a","bc"} from hashing alike.
    for (const std::string& command : commands) add(std::string_view(command + '\n'));
    std::vector<fs::path> inputs;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(staging)) {
        if (entry.is_regular_file()) inputs.push_back(fs::relative(entry.path(), staging));
    }
    // Sorting makes the key independent of the order the directory iteration returns entries in.
    std::sort(inputs.begin(), inputs.end());
    for (const fs::path& input : inputs) {
        // NUL bytes end the name and the size, so that no two different sets of inputs give the
        // same byte sequence.
        add(std::string_view(input.string() + '\0'));
        const std::vector<uint8_t> bytes = read_bytes(staging / input);
        add(std::span(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        add(std::string_view(std::to_string(bytes.size()) + '\0'));
    }
    char name[17];
    // Sixteen hex digits plus the terminating NUL fill the 17 bytes.
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
    const fs::path folder = root / name;

    // The folder appears by a rename once it is complete; the lock keeps other processes from
    // making it a second time meanwhile.
    const int lock =
        ::open((root / (std::string(name) + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0) {
        fs::remove_all(staging, ignored);
        return {};
    }
    while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
    }
    fs::path result;
    // Another process finished the folder first: it is reused and this call's staging is discarded
    // below.
    if (fs::is_directory(folder)) {
        result = folder;
    } else {
        bool made = true;
        for (const std::string& command : commands) {
            // Each command runs inside the staging folder; the first failure stops the rest, the
            // staging folder is then removed and an empty path is returned.
            if (run_tool("cd " + shell_quote(staging.string()) + " && " + command) != 0) {
                made = false;
                break;
            }
        }
        if (made) {
            // Staging and folder share the root, so the finished folder appears in one step and
            // other processes never see it half made.
            fs::rename(staging, folder);
            result = folder;
        }
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    fs::remove_all(staging, ignored);  // already gone when it became the folder
    return result;
}

}  // namespace quorvik::test
