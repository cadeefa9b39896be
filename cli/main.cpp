// Quorvik: analyses one audio file and prints its authenticity verdict.

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"
#include "console_write.h"
#include "driver.h"
#include "dsd/child_process.h"
#include "output.h"
#include "runtime_entry.h"
#include "terminal_text.h"

namespace {

using quorvik::cli::write_all;

// One line: what the message holds from outside (a path, a library's text) shows its controls
// written out.
void print_error(const std::string& message) {
    write_all(stderr, "ERROR: " + quorvik::cli::terminal_text(message) + "\n");
}

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int quorvik_main(const std::vector<std::string>& args) {
    const auto line = quorvik::cli::parse_command_line(args);
    if (!line) {
        print_error(line.error());
        return 2;
    }
    if (!is_regular_file(line->path)) {
        print_error("audio file not found: " + line->path);
        return 1;
    }

    const quorvik::AnalyzeOptions options{.ffmpeg_path = std::nullopt, .verify_flac_md5 = true};
    const quorvik::AnalysisReport report = quorvik::analyze_file(line->path, options);
    if (report.error) {
        print_error(*report.error);
        return 1;
    }
    write_all(stdout, quorvik::cli::render_report(report, line->verbose));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // An inherited "ignore SIGCHLD" would let the kernel reap the ffmpeg child unasked.
    quorvik::restore_default_child_signal();
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return quorvik::cli::run_with_fault_handling([&] { return quorvik_main(args); });
}
