// The pseudo console as a Windows pseudo console (ConPTY): two pipes, the console on their far
// ends, and the child attached to it through the process attribute list.

#include <windows.h>

#include <utility>

#include "pseudo_console.h"

namespace kavrist {

namespace {

using PseudoConsoleHandle = void*;
using CreatePseudoConsoleFn = HRESULT(WINAPI*)(COORD size, HANDLE input, HANDLE output, DWORD flags,
                                               PseudoConsoleHandle* console);
using ClosePseudoConsoleFn = void(WINAPI*)(PseudoConsoleHandle console);

// ProcThreadAttributeValue(22, FALSE, TRUE, FALSE): attaches the child to a pseudo console.
constexpr DWORD_PTR proc_thread_attribute_pseudoconsole = 0x20016;
constexpr DWORD creation_flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_NEW_PROCESS_GROUP;
static_assert(creation_flags == 0x80200);
static_assert(sizeof(STARTUPINFOEXW) == 112);
static_assert(sizeof(PseudoConsoleHandle) == 8);

CreatePseudoConsoleFn create_fn(const ConsoleApi& api) {
    return reinterpret_cast<CreatePseudoConsoleFn>(api.create_pseudo_console);
}

// An initialised process attribute list, deleted when its owner goes.
struct DeleteAttributeList {
    using Handle = LPPROC_THREAD_ATTRIBUTE_LIST;
    static constexpr Handle none = nullptr;
    bool operator()(Handle list) const noexcept {
        DeleteProcThreadAttributeList(list);
        return true;
    }
};

// Both ends of a new pipe; none when it cannot be made.
struct Pipe {
    WindowsHandle read;
    WindowsHandle write;
};

std::optional<Pipe> make_pipe() {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!CreatePipe(&read, &write, nullptr, 0)) return std::nullopt;
    return Pipe{WindowsHandle(read), WindowsHandle(write)};
}

}  // namespace

bool ConsoleRelease::operator()(Handle console) const noexcept {
    reinterpret_cast<ClosePseudoConsoleFn>(close_pseudo_console)(console);
    return true;
}

std::optional<ConsoleApi> load_console_api() {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return std::nullopt;
    ConsoleApi api;
    api.create_pseudo_console =
        reinterpret_cast<void*>(GetProcAddress(kernel, "CreatePseudoConsole"));
    api.close_pseudo_console =
        reinterpret_cast<void*>(GetProcAddress(kernel, "ClosePseudoConsole"));
    if (api.create_pseudo_console == nullptr || api.close_pseudo_console == nullptr) {
        return std::nullopt;
    }
    return api;
}

std::unique_ptr<PseudoConsole> PseudoConsole::start(const ConsoleApi& api,
                                                    const ChildLaunch& launch) {
    // Each step's owners release what it made, in the reverse order, when a later step fails.
    std::optional<Pipe> input = make_pipe();
    if (!input) return nullptr;
    std::optional<Pipe> output = make_pipe();
    if (!output) return nullptr;

    const COORD size{static_cast<SHORT>(launch.columns), static_cast<SHORT>(launch.rows)};
    PseudoConsoleHandle created = nullptr;
    if (FAILED(create_fn(api)(size, input->read.get(), output->write.get(), 0, &created))) {
        return nullptr;
    }
    HandleOwner<ConsoleRelease> pseudo_console(created, ConsoleRelease{api.close_pseudo_console});
    // The console holds its own ends now; the runner keeps the input write end and the
    // output read end.
    (void)output->write.reset();
    (void)input->read.reset();

    SIZE_T list_size = 0;
    (void)InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<std::byte> list_buffer(list_size);
    auto* list_memory = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_buffer.data());
    if (!InitializeProcThreadAttributeList(list_memory, 1, 0, &list_size)) return nullptr;
    HandleOwner<DeleteAttributeList> list(list_memory);
    if (!UpdateProcThreadAttribute(list.get(), 0, proc_thread_attribute_pseudoconsole,
                                   pseudo_console.get(), sizeof(PseudoConsoleHandle), nullptr,
                                   nullptr)) {
        return nullptr;
    }

    std::vector<wchar_t> command_line(launch.command_line.begin(), launch.command_line.end());
    command_line.push_back(L'\0');
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(STARTUPINFOEXW);
    startup.lpAttributeList = list.get();
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(
        nullptr, command_line.data(), nullptr, nullptr, FALSE, creation_flags, nullptr,
        launch.working_directory ? launch.working_directory->c_str() : nullptr,
        &startup.StartupInfo, &process);
    (void)list.reset();
    if (!started) return nullptr;

    // The child never receives input, but the input write end stays open until the console
    // is closed: some console hosts (Wine's) end the whole console as soon as their input
    // reaches its end, before the child's output has been forwarded.
    std::unique_ptr<PseudoConsole> console(new PseudoConsole());
    console->thread_ = WindowsHandle(process.hThread);
    console->process_ = WindowsHandle(process.hProcess);
    console->output_read_ = std::move(output->read);
    console->input_write_ = std::move(input->write);
    console->console_ = std::move(pseudo_console);
    return console;
}

std::size_t PseudoConsole::read(std::span<uint8_t> buffer) {
    DWORD got = 0;
    if (!ReadFile(output_read_.get(), buffer.data(), DWORD(buffer.size()), &got, nullptr)) return 0;
    return got;
}

bool PseudoConsole::wait_for_exit(std::chrono::milliseconds timeout) {
    return WaitForSingleObject(process_.get(), DWORD(timeout.count())) != WAIT_TIMEOUT;
}

uint32_t PseudoConsole::exit_code() {
    DWORD code = 0;
    (void)GetExitCodeProcess(process_.get(), &code);
    return code;
}

void PseudoConsole::close() {
    (void)console_.reset();
    (void)input_write_.reset();
}

}  // namespace kavrist
