/*
 * Checks the command-line rules of scan_options, parse_decimal, build_command_line and
 * working_directory, running each typed test once with char strings and once with wchar_t strings.
 * The fixture widens ASCII text one byte per character, so one table of cases serves both. The
 * cases fix the layout the scanner reports: options first, then the program, its arguments, and
 * the output file as the last argument.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace kavrist {
namespace {

// The rules are the same for the byte arguments of POSIX systems and the UTF-16 arguments of
// Windows; every test runs on both.
template <class Char>
class RunnerCommandLineTest : public testing::Test {
  protected:
    using String = std::basic_string<Char>;

    // Each ASCII byte becomes one character of the target type, so the cases must hold ASCII only.
    static String text(std::string_view ascii) { return String(ascii.begin(), ascii.end()); }

    static std::vector<String> args(std::initializer_list<std::string_view> list) {
        std::vector<String> out;
        for (std::string_view a : list) out.push_back(text(a));
        return out;
    }

    // The vector is held in a local because the span only views it while scan_options reads it.
    static std::optional<Invocation> scan(std::initializer_list<std::string_view> list) {
        const std::vector<String> all = args(list);
        return scan_options<Char>(std::span<const String>(all));
    }

    // first is the index of the program; the last element is left out as the output file, as the
    // BuildCommandLine cases show.
    static String joined(std::initializer_list<std::string_view> list, std::size_t first = 1) {
        const std::vector<String> all = args(list);
        return build_command_line<Char>(std::span<const String>(all), first);
    }

    static std::optional<String> directory(std::string_view program) {
        const String p = text(program);
        return working_directory<Char>(std::basic_string_view<Char>(p));
    }
};

using CharTypes = testing::Types<char, wchar_t>;
TYPED_TEST_SUITE(RunnerCommandLineTest, CharTypes);

// Each of these lacks a program or an output file after the options: in the third, prog would be
// the output file and no program is left.
TYPED_TEST(RunnerCommandLineTest, TooFewArgumentsGiveNothing) {
    EXPECT_FALSE(this->scan({"kavrist"}));
    EXPECT_FALSE(this->scan({"kavrist", "-color", "-rows=5"}));
    EXPECT_FALSE(this->scan({"kavrist", "-rows=40", "prog"}));
    EXPECT_FALSE(this->scan({"kavrist", "prog"}));
}

TYPED_TEST(RunnerCommandLineTest, OptionScan) {
    struct Case {
        std::vector<std::string_view> args;
        Invocation expected;
    };
    // Invocation reads as {rows, color, index of the program, index of the output file}. Option
    // names match in any case. A rows value that parses to zero or less is ignored, so the default
    // 100 or an earlier value stays. Values above 32767 are cut to it, and "12abc" gives 12 as
    // parse_decimal reads it. A later -rows wins. -rows without '=', -colors and -colo are the
    // program, and options after the program are its arguments.
    const std::vector<Case> cases = {
        {{"k", "prog", "out"}, {100, false, 1, 2}},
        {{"k", "prog", "a", "b", "out"}, {100, false, 1, 4}},
        {{"k", "-rows=40", "-color", "prog", "out"}, {40, true, 3, 4}},
        {{"k", "-ROWS=40", "-CoLoR", "prog", "out"}, {40, true, 3, 4}},
        {{"k", "-rows=0", "prog", "out"}, {100, false, 2, 3}},
        {{"k", "-rows=-5", "prog", "out"}, {100, false, 2, 3}},
        {{"k", "-rows=abc", "prog", "out"}, {100, false, 2, 3}},
        {{"k", "-rows=", "prog", "out"}, {100, false, 2, 3}},
        {{"k", "-rows=99999", "prog", "out"}, {32767, false, 2, 3}},
        {{"k", "-rows=32767", "prog", "out"}, {32767, false, 2, 3}},
        {{"k", "-rows=1", "prog", "out"}, {1, false, 2, 3}},
        {{"k", "-rows=12abc", "prog", "out"}, {12, false, 2, 3}},
        {{"k", "-rows= 7", "prog", "out"}, {7, false, 2, 3}},
        {{"k", "-rows=10", "-rows=20", "prog", "out"}, {20, false, 3, 4}},
        {{"k", "-rows=10", "-rows=0", "prog", "out"}, {10, false, 3, 4}},
        {{"k", "-rows", "40", "out"}, {100, false, 1, 3}},
        {{"k", "-colors", "prog", "out"}, {100, false, 1, 3}},
        {{"k", "-colo", "prog", "out"}, {100, false, 1, 3}},
        {{"k", "prog", "-color", "-rows=5", "out"}, {100, false, 1, 4}},
        {{"k", "-color", "-color", "p", "out"}, {100, true, 3, 4}},
    };
    for (const Case& c : cases) {
        std::vector<typename TestFixture::String> all;
        for (std::string_view a : c.args) all.push_back(this->text(a));
        const std::optional<Invocation> found =
            scan_options<TypeParam>(std::span<const typename TestFixture::String>(all));
        ASSERT_TRUE(found) << c.args[1];
        EXPECT_EQ(*found, c.expected) << c.args[1] << " " << c.args[2];
    }
}

// Read as the C runtime reads a decimal: leading white space, one optional sign, then digits up to
// the first other character. A sign followed by a space gives 0, and values out of range stop at
// the int32 limits.
TYPED_TEST(RunnerCommandLineTest, DecimalValueLikeTheCRuntime) {
    struct Case {
        std::string_view text;
        int32_t value;
    };
    const std::vector<Case> cases = {
        {"", 0},
        {"abc", 0},
        {"42", 42},
        {"+42", 42},
        {"-42", -42},
        {" \t42", 42},
        {"12ab", 12},
        {"0042", 42},
        {"- 4", 0},
        {"4 2", 4},
        {"2147483647", std::numeric_limits<int32_t>::max()},
        {"99999999999", std::numeric_limits<int32_t>::max()},
        {"-99999999999", std::numeric_limits<int32_t>::min()},
    };
    for (const Case& c : cases) {
        const auto t = this->text(c.text);
        EXPECT_EQ(parse_decimal<TypeParam>(t), c.value) << c.text;
    }
}

TYPED_TEST(RunnerCommandLineTest, BuildCommandLine) {
    struct Case {
        std::vector<std::string_view> args;
        std::string_view expected;
    };
    // The program and its arguments are joined with single spaces. One that holds a space or tab
    // is wrapped in double quotes unless it already starts and ends with one, and nothing inside
    // it is escaped. An empty argument adds nothing between its spaces, and trailing backslashes
    // are kept.
    const std::vector<Case> cases = {
        {{"k", "prog", "out"}, "prog"},
        {{"k", "prog", "a", "b", "out"}, "prog a b"},
        {{"k", "prog", "a b", "out"}, "prog \"a b\""},
        {{"k", "prog", "\"a b\"", "out"}, "prog \"a b\""},
        {{"k", "prog", "a\tb", "out"}, "prog \"a\tb\""},
        {{"k", "prog", "", "x", "out"}, "prog  x"},
        {{"k", "prog", "", "out"}, "prog "},
        {{"k", "prog", "\"a b", "out"}, "prog \"\"a b\""},
        {{"k", "prog", "say \"hi\" now", "out"}, "prog \"say \"hi\" now\""},
        {{"k", "prog", "C:\\dir\\", "\"x\"", "out"}, "prog C:\\dir\\ \"x\""},
        {{"k", "C:\\Program Files\\app.exe", "out"}, "\"C:\\Program Files\\app.exe\""},
    };
    for (const Case& c : cases) {
        std::vector<typename TestFixture::String> all;
        for (std::string_view a : c.args) all.push_back(this->text(a));
        EXPECT_EQ(
            build_command_line<TypeParam>(std::span<const typename TestFixture::String>(all), 1),
            this->text(c.expected))
            << c.expected;
    }
    // The output file is never part of it, and options before the program are not either.
    EXPECT_EQ(this->joined({"k", "-color", "prog", "x", "out"}, 2), this->text("prog x"));
}

// The directory is everything before the later of the last '/' and the last '\'. There is none
// when there is no separator, when that separator is the first character, or when the text is
// empty; "dir/" gives "dir".
TYPED_TEST(RunnerCommandLineTest, WorkingDirectory) {
    EXPECT_EQ(this->directory("C:\\tools\\app.exe"), this->text("C:\\tools"));
    EXPECT_EQ(this->directory("/usr/bin/env"), this->text("/usr/bin"));
    EXPECT_EQ(this->directory("a/b\\c"), this->text("a/b"));
    EXPECT_EQ(this->directory("a\\b/c"), this->text("a\\b"));
    EXPECT_EQ(this->directory("./run"), this->text("."));
    EXPECT_EQ(this->directory("dir/"), this->text("dir"));
    EXPECT_FALSE(this->directory("app.exe"));
    EXPECT_FALSE(this->directory("\\app.exe"));
    EXPECT_FALSE(this->directory("/app"));
    EXPECT_FALSE(this->directory(""));
}

TYPED_TEST(RunnerCommandLineTest, DecimalSkipsTheCSpacesOnly) {
    // Tab to carriage return and the space are skipped; the bytes just outside that run end
    // the number before it starts.
    struct Case {
        std::string_view text;
        int32_t value;
    };
    const std::vector<Case> cases = {
        {"\t7", 7},
        {"\n7", 7},
        {"\v7", 7},
        {"\f7", 7},
        {"\r7", 7},
        {" 7", 7},
        {"\b7", 0},
        {"\x0e"
         "7",
         0},
        {"\x1f"
         "7",
         0},
    };
    for (const Case& c : cases) {
        const auto t = this->text(c.text);
        // A failing case prints its first byte as a number, since the byte itself may not print.
        EXPECT_EQ(parse_decimal<TypeParam>(t), c.value) << int(c.text[0]);
    }
}

}  // namespace
}  // namespace kavrist
