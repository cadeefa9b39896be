// Kavrist: runs one console program on a pseudo console and keeps a text snapshot of its screen
// up to date until it ends. Exits with the child's exit code, or 1 when set-up fails (on POSIX
// systems, with 128 plus the signal's number when SIGTERM or SIGHUP tells it to stop); prints
// nothing.

#include <array>
#include <chrono>
#include <cstdint>
#include <system_error>
#include <thread>

#include "command_line.h"
#include "entry.h"
#include "output_file.h"
#include "pseudo_console.h"
#include "screen.h"
#include "snapshot.h"

namespace kavrist {

namespace {

constexpr std::chrono::milliseconds snapshot_period{500};
constexpr std::size_t read_chunk_bytes = 4096;
constexpr int setup_failure = 1;

struct ReaderContext {
    PseudoConsole* console;
    Screen* screen;
};

// Feeds every chunk the console emits into the screen until the output ends.
uint32_t reader_thread(ReaderContext context) {
    std::array<uint8_t, read_chunk_bytes> buffer;
    for (;;) {
        const std::size_t got = context.console->read(buffer);
        if (got == 0) break;
        context.screen->feed(std::span<const uint8_t>(buffer.data(), got));
    }
    return 0;
}

// What the command line asks for, with the argument list already released.
struct Request {
    Invocation invocation;
    NativeString output_path;
    ChildLaunch launch;
};

std::optional<Request> read_request(int argc, char** argv) {
    const std::optional<std::vector<NativeString>> args = read_arguments(argc, argv);
    if (!args) return std::nullopt;
    const std::optional<Invocation> invocation = scan_options<NativeChar>(*args);
    if (!invocation) return std::nullopt;

    Request request{*invocation, (*args)[invocation->output], {}};
    const NativeString& program = (*args)[invocation->program];
    request.launch.arguments.assign(args->begin() + std::ptrdiff_t(invocation->program),
                                    args->begin() + std::ptrdiff_t(invocation->output));
    request.launch.command_line = build_command_line<NativeChar>(*args, invocation->program);
    request.launch.working_directory = working_directory<NativeChar>(program);
    request.launch.columns = console_columns;
    request.launch.rows = invocation->rows;
    return request;
}

int run(int argc, char** argv) {
    install_console_ctrl_handler();
    const std::optional<ConsoleApi> api = load_console_api();
    if (!api) return setup_failure;
    const std::optional<Request> request = read_request(argc, argv);
    if (!request) return setup_failure;

    std::optional<OutputFile> file = OutputFile::create(request->output_path);
    if (!file) return setup_failure;
    const std::unique_ptr<PseudoConsole> console = PseudoConsole::start(*api, request->launch);
    if (!console) return setup_failure;

    const bool color = request->invocation.color;
    Screen screen(console_columns, request->invocation.rows);
    std::thread reader;
    try {
        reader = std::thread(reader_thread, ReaderContext{console.get(), &screen});
    } catch (const std::system_error&) {
        // Nothing would read the console, and a child that fills it would never end: a failed
        // set-up step. The child and what it started are ended; the file stays as created.
        console->close();
        return setup_failure;
    }

    // Snapshot results are ignored: a failed one leaves the file as it was.
    (void)render_snapshot(screen, *file, color);
    for (;;) {
        const bool ended = console->wait_for_exit(snapshot_period);
        (void)render_snapshot(screen, *file, color);
        if (ended) break;
    }
    const uint32_t exit_code = console->exit_code();
    console->close();
    reader.join();
    (void)render_snapshot(screen, *file, color);
    return static_cast<int>(exit_code);
}

}  // namespace

}  // namespace kavrist

int main(int argc, char** argv) { return kavrist::run(argc, argv); }
