/*
 * Reads a Screen back for the tests and gives them scratch files. row_text and screen_text turn
 * the grid into trimmed UTF-8 strings, so expectations can be short vectors; expect_same_screen
 * compares every observable part of two screens; TempDir makes a uniquely named directory that is
 * deleted on destruction.
 */
#include "screen_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "utf16.h"

namespace kavrist::test {

std::string row_text(const Screen& screen, int32_t row) {
    std::span<const char16_t> chars = screen.row_chars(row);
    while (!chars.empty() && chars.back() == u' ') chars = chars.first(chars.size() - 1);
    std::string text;
    append_utf8(text, chars);
    return text;
}

std::vector<std::string> screen_text(const Screen& screen) {
    std::vector<std::string> rows;
    for (int32_t r = 0; r < screen.rows(); ++r) rows.push_back(row_text(screen, r));
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

void expect_same_screen(const Screen& expected, const Screen& actual, const std::string& context) {
    SCOPED_TRACE(context);
    // ASSERT returns from this function, so screens of different sizes are not compared row by
    // row.
    ASSERT_EQ(expected.rows(), actual.rows());
    ASSERT_EQ(expected.cols(), actual.cols());
    for (int32_t r = 0; r < expected.rows(); ++r) {
        const bool same_chars = std::ranges::equal(expected.row_chars(r), actual.row_chars(r));
        const bool same_colors = std::ranges::equal(expected.row_colors(r), actual.row_colors(r));
        EXPECT_TRUE(same_chars) << "characters of row " << r << ": \"" << row_text(expected, r)
                                << "\" vs \"" << row_text(actual, r) << "\"";
        EXPECT_TRUE(same_colors) << "colours of row " << r;
    }
    EXPECT_EQ(expected.cursor_row(), actual.cursor_row());
    EXPECT_EQ(expected.cursor_col(), actual.cursor_col());
    EXPECT_EQ(expected.saved_row(), actual.saved_row());
    EXPECT_EQ(expected.saved_col(), actual.saved_col());
    EXPECT_EQ(expected.top_margin(), actual.top_margin());
    EXPECT_EQ(expected.bottom_margin(), actual.bottom_margin());
    EXPECT_EQ(expected.pen(), actual.pen());
    EXPECT_EQ(expected.wrap_pending(), actual.wrap_pending());
    EXPECT_EQ(expected.state(), actual.state());
    EXPECT_EQ(expected.csi_params(), actual.csi_params());
    EXPECT_EQ(expected.utf8_code_point(), actual.utf8_code_point());
    EXPECT_EQ(expected.utf8_pending(), actual.utf8_pending());
}

TempDir::TempDir() {
    std::random_device seed;
    std::mt19937_64 pick(seed());
    for (;;) {
        path_ = std::filesystem::temp_directory_path() /
                ("kavrist-test-" + std::to_string(pick() % 1000000000));
        // create_directory returns false when the name already exists; the loop then draws another
        // name below 1000000000.
        if (std::filesystem::create_directory(path_)) break;
    }
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    // The binary mode keeps the bytes exactly as stored.
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace kavrist::test
