#pragma once
// Helpers for the runner's suites: reading a Screen back as text, comparing two screens whole,
// and temporary files.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "screen.h"

namespace kavrist::test {

// One row as UTF-8 with its trailing spaces cut.
std::string row_text(const Screen& screen, int32_t row);

// Every row's text, up to the last row that holds any.
std::vector<std::string> screen_text(const Screen& screen);

// A new screen of the given size fed the bytes in one chunk.
struct FedScreen {
    FedScreen(int32_t cols, int32_t rows, std::string_view bytes) : screen(cols, rows) {
        screen.feed(bytes);
    }
    Screen screen;
};

// Adds a failure naming context for every difference in cells, colours, cursor, saved cursor,
// margins, pen, wrap flag and parser state.
void expect_same_screen(const Screen& expected, const Screen& actual, const std::string& context);

// A fresh directory, removed with its contents when the object goes out of scope.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::filesystem::path file(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);

}  // namespace kavrist::test
