#pragma once
// Helpers for the engine's tests: a temporary directory that removes itself, file writers,
// and a small WAV writer for synthetic fixtures.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace quorvik::test {

// A fresh directory under the system's temporary directory, removed with everything in it
// when the object goes out of scope.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path file(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

void write_bytes(const std::filesystem::path& path, std::span<const uint8_t> bytes);
void write_text(const std::filesystem::path& path, const std::string& text);
std::vector<uint8_t> read_bytes(const std::filesystem::path& path);

// Writes a canonical PCM WAV (format tag 1) of interleaved integer samples of the given width
// (8, 16, 24 or 32 bits; 8-bit samples are given signed and stored offset by 128).
void write_wav_pcm(const std::filesystem::path& path, uint32_t sample_rate, uint16_t channels,
                   uint16_t bits, std::span<const int32_t> interleaved);

// Writes an IEEE-float WAV (format tag 3) of 32-bit samples.
void write_wav_float(const std::filesystem::path& path, uint32_t sample_rate, uint16_t channels,
                     std::span<const float> interleaved);

// Runs a command through the shell and returns its exit status (-1 when it could not run).
// For fixture tools such as ffmpeg, sox and flac only.
int run_tool(const std::string& command_line);

struct ProgramRun {
    int exit_code = -1;  // -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs a program directly (no shell) with standard input on /dev/null and returns its exit
// code and everything it wrote to standard output and standard error.
ProgramRun run_program(const std::vector<std::string>& argv);

// The directory of the built programs (from QK_BIN_DIR).
std::filesystem::path bin_dir();

// Quotes a text for the POSIX shell.
std::string shell_quote(const std::string& text);

// A folder of fixture files made by running `commands` in it through the shell, once per CTest
// run for each distinct list of commands and inputs (under test-fixtures beside QK_BIN_DIR) and
// shared by the test processes, which wait while another makes it. `prepare` writes the
// commands' inputs into the folder first; it runs on every call, since the names and bytes of
// what it writes are part of the key. Empty when a command fails.
std::filesystem::path shared_fixtures(
    const std::vector<std::string>& commands,
    const std::function<void(const std::filesystem::path&)>& prepare = {});

}  // namespace quorvik::test
