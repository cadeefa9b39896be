// The engine's folders are layers that include one way: foundation, then analysis, then decode,
// then dsd and transcode side by side, then the root of the sources. These tests read every
// include of the sources and fail on one that reaches a layer above the file's own.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_support.h"

namespace quorvik {
namespace {

namespace fs = std::filesystem;

struct Layer {
    std::string_view folder;  // first component below the source root; empty for the root
    int height;               // a file may include its own folder and any lower height
};

constexpr Layer layers[] = {
    {"foundation", 0}, {"analysis", 1}, {"decode", 2}, {"dsd", 3}, {"transcode", 3}, {"", 4},
};

// Root headers a lower folder may include: the DSD route fills the report it is given.
struct Allowance {
    std::string_view folder;
    std::string_view header;
};

constexpr Allowance allowances[] = {
    {"dsd", "analysis_report.h"},
    {"dsd", "report_measurements.h"},
    {"dsd", "authenticity_verdict.h"},
};

// The folder of a path relative to the source root: its first component, or empty for a file
// at the root.
std::string folder_of(const fs::path& relative) {
    const auto first = relative.begin();
    if (std::next(first) == relative.end()) return {};
    return first->string();
}

std::optional<Layer> layer_of(std::string_view folder) {
    for (const Layer& layer : layers) {
        if (layer.folder == folder) return layer;
    }
    return std::nullopt;
}

bool allowed(const fs::path& from, const fs::path& header) {
    const std::string from_folder = folder_of(from);
    const std::string to_folder = folder_of(header);
    if (from_folder == to_folder) return true;
    for (const Allowance& a : allowances) {
        if (a.folder == from_folder && header == fs::path(a.header)) return true;
    }
    const auto from_layer = layer_of(from_folder);
    const auto to_layer = layer_of(to_folder);
    return from_layer && to_layer && to_layer->height < from_layer->height;
}

// The header an include names, relative to the root, as the compiler finds it: beside the
// including file first, then from the root (the engine's include path). None for a header that
// is not one of the sources.
std::optional<fs::path> resolve(const fs::path& root, const fs::path& from,
                                const std::string& name) {
    for (const fs::path& base : {root / from.parent_path(), root}) {
        const fs::path candidate = base / name;
        if (!fs::is_regular_file(candidate)) continue;
        const fs::path relative =
            fs::weakly_canonical(candidate).lexically_relative(fs::weakly_canonical(root));
        if (relative.empty() || *relative.begin() == "..") return std::nullopt;
        return relative;
    }
    return std::nullopt;
}

// The name a `#include "..."` or `#include <...>` line gives, spaces allowed around the `#`.
std::optional<std::string> included_name(std::string_view line) {
    const auto skip_spaces = [&line] {
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
    };
    skip_spaces();
    if (!line.starts_with('#')) return std::nullopt;
    line.remove_prefix(1);
    skip_spaces();
    if (!line.starts_with("include")) return std::nullopt;
    line.remove_prefix(7);
    skip_spaces();
    if (line.empty() || (line.front() != '"' && line.front() != '<')) return std::nullopt;
    const char close = line.front() == '"' ? '"' : '>';
    line.remove_prefix(1);
    const size_t end = line.find(close);
    if (end == std::string_view::npos || end == 0) return std::nullopt;
    return std::string(line.substr(0, end));
}

struct Reading {
    std::vector<std::string> violations;  // "from includes header"
    size_t files = 0;
    size_t project_includes = 0;
};

// Every source under `root` and each include of one of the sources that its folder may not
// make, or that comes from a folder that is no layer.
Reading read_includes(const fs::path& root) {
    Reading reading;
    std::vector<fs::path> sources;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const fs::path& p = entry.path();
        if (entry.is_regular_file() && (p.extension() == ".h" || p.extension() == ".cpp"))
            sources.push_back(p.lexically_relative(root));
    }
    std::sort(sources.begin(), sources.end());
    for (const fs::path& from : sources) {
        ++reading.files;
        if (!layer_of(folder_of(from))) {
            reading.violations.push_back(from.string() + " is in no layer");
            continue;
        }
        std::ifstream in(root / from);
        std::string line;
        while (std::getline(in, line)) {
            const auto name = included_name(line);
            if (!name) continue;
            const auto header = resolve(root, from, *name);
            if (!header) continue;
            ++reading.project_includes;
            if (!allowed(from, *header))
                reading.violations.push_back(from.string() + " includes " + header->string());
        }
    }
    return reading;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

TEST(Layers, EngineSourcesIncludeOnlyTheirOwnOrLowerLayers) {
    const fs::path root = QK_CORE_SOURCE_DIR;
    const Reading reading = read_includes(root);
    EXPECT_EQ(reading.violations, std::vector<std::string>{}) << joined(reading.violations);
    // The walk found the tree: every layer holds sources, and they include each other.
    for (const Layer& layer : layers) {
        if (layer.folder.empty()) continue;
        EXPECT_TRUE(fs::is_directory(root / layer.folder)) << layer.folder;
    }
    EXPECT_GT(reading.files, 100u);
    EXPECT_GT(reading.project_includes, 200u);
}

struct TreeCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // path, content
    std::vector<std::string> violations;
};

TEST(Layers, ReadingFlagsEveryIncludeOfAHigherOrSideLayer) {
    const std::vector<TreeCase> cases = {
        {"downward includes pass",
         {{"foundation/a.h", ""},
          {"analysis/b.h", "#include \"foundation/a.h\"\n"},
          {"decode/c.cpp", "#include \"analysis/b.h\"\n#include <vector>\n"},
          {"transcode/d.h", "#include \"decode/c.cpp\"\n"},
          {"e.h", "#include \"transcode/d.h\"\n#include \"foundation/a.h\"\n"},
          {"f.cpp", "#include \"e.h\"\n"}},
         {}},
        {"a lower layer including the root",
         {{"e.h", ""}, {"analysis/b.h", "#include \"e.h\"\n"}},
         {"analysis/b.h includes e.h"}},
        {"an include reaching up, spaced, in angle brackets, or beside the file",
         {{"decode/c.h", ""},
          {"dsd/g.h", ""},
          {"analysis/b.cpp", "  #  include <decode/c.h>\n"},
          {"foundation/a.h", "#include \"../dsd/g.h\"\n"}},
         {"analysis/b.cpp includes decode/c.h", "foundation/a.h includes dsd/g.h"}},
        {"a nested folder belongs to its top folder",
         {{"analysis/inner/x.h", "#include \"decode/c.h\"\n#include \"analysis/y.h\"\n"},
          {"analysis/y.h", "#include \"inner/x.h\"\n"},
          {"decode/c.h", ""}},
         {"analysis/inner/x.h includes decode/c.h"}},
        {"dsd and transcode do not include each other",
         {{"dsd/g.h", "#include \"transcode/d.h\"\n"}, {"transcode/d.h", "#include \"dsd/g.h\"\n"}},
         {"dsd/g.h includes transcode/d.h", "transcode/d.h includes dsd/g.h"}},
        {"the DSD route takes the report record, its measurements and verdict, nothing else",
         {{"analysis_report.h", ""},
          {"report_measurements.h", ""},
          {"authenticity_verdict.h", ""},
          {"verdict.h", ""},
          {"dsd/route.cpp",
           "#include \"analysis_report.h\"\n#include \"report_measurements.h\"\n"
           "#include \"authenticity_verdict.h\"\n#include \"verdict.h\"\n"},
          {"transcode/d.h", "#include \"analysis_report.h\"\n"}},
         {"dsd/route.cpp includes verdict.h", "transcode/d.h includes analysis_report.h"}},
        {"a folder that is no layer",
         {{"misc/z.h", ""}, {"e.h", "#include \"misc/z.h\"\n"}},
         {"e.h includes misc/z.h", "misc/z.h is in no layer"}},
    };
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        for (const auto& [path, content] : c.files) {
            fs::create_directories((dir.path() / path).parent_path());
            test::write_text(dir.path() / path, content);
        }
        EXPECT_EQ(read_includes(dir.path()).violations, c.violations);
    }
}

}  // namespace
}  // namespace quorvik
