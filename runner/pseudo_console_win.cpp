// The pseudo console as a Windows pseudo console (ConPTY): two pipes, the console on their far
// ends, and the child attached to it through the process attribute list.

#include <windows.h>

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

void close_handle(void*& handle) {
    if (handle != nullptr) CloseHandle(handle);
    handle = nullptr;
}

CreatePseudoConsoleFn create_fn(const ConsoleApi& api) {
    return reinterpret_cast<CreatePseudoConsoleFn>(api.create_pseudo_console);
}

ClosePseudoConsoleFn close_fn(const ConsoleApi& api) {
    return reinterpret_cast<ClosePseudoConsoleFn>(api.close_pseudo_console);
}

}  // namespace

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
    HANDLE input_read = nullptr;
    HANDLE input_write = nullptr;
    if (!CreatePipe(&input_read, &input_write, nullptr, 0)) return nullptr;
    HANDLE output_read = nullptr;
    HANDLE output_write = nullptr;
    if (!CreatePipe(&output_read, &output_write, nullptr, 0)) {
        CloseHandle(input_write);
        CloseHandle(input_read);
        return nullptr;
    }

    const COORD size{static_cast<SHORT>(launch.columns), static_cast<SHORT>(launch.rows)};
    PseudoConsoleHandle pseudo_console = nullptr;
    if (FAILED(create_fn(api)(size, input_read, output_write, 0, &pseudo_console))) {
        CloseHandle(output_write);
        CloseHandle(output_read);
        CloseHandle(input_write);
        CloseHandle(input_read);
        return nullptr;
    }
    // The console holds its own ends now; the runner keeps the input write end and the
    // output read end.
    CloseHandle(output_write);
    CloseHandle(input_read);

    const auto fail = [&] {
        close_fn(api)(pseudo_console);
        CloseHandle(input_write);
        CloseHandle(output_read);
        return nullptr;
    };

    SIZE_T list_size = 0;
    (void)InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<std::byte> list_buffer(list_size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_buffer.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size)) return fail();
    if (!UpdateProcThreadAttribute(list, 0, proc_thread_attribute_pseudoconsole, pseudo_console,
                                   sizeof(PseudoConsoleHandle), nullptr, nullptr)) {
        DeleteProcThreadAttributeList(list);
        return fail();
    }

    std::vector<wchar_t> command_line(launch.command_line.begin(), launch.command_line.end());
    command_line.push_back(L'\0');
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(STARTUPINFOEXW);
    startup.lpAttributeList = list;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(
        nullptr, command_line.data(), nullptr, nullptr, FALSE, creation_flags, nullptr,
        launch.working_directory ? launch.working_directory->c_str() : nullptr,
        &startup.StartupInfo, &process);
    DeleteProcThreadAttributeList(list);
    if (!started) return fail();

    // The child never receives input, but the input write end stays open until the console
    // is closed: some console hosts (Wine's) end the whole console as soon as their input
    // reaches its end, before the child's output has been forwarded.
    std::unique_ptr<PseudoConsole> console(new PseudoConsole());
    console->api_ = api;
    console->console_ = pseudo_console;
    console->input_write_ = input_write;
    console->output_read_ = output_read;
    console->process_ = process.hProcess;
    console->thread_ = process.hThread;
    return console;
}

PseudoConsole::~PseudoConsole() {
    if (console_ != nullptr) close_fn(api_)(console_);
    close_handle(input_write_);
    close_handle(output_read_);
    close_handle(process_);
    close_handle(thread_);
}

std::size_t PseudoConsole::read(std::span<uint8_t> buffer) {
    DWORD got = 0;
    if (!ReadFile(output_read_, buffer.data(), DWORD(buffer.size()), &got, nullptr)) return 0;
    return got;
}

bool PseudoConsole::wait_for_exit(std::chrono::milliseconds timeout) {
    return WaitForSingleObject(process_, DWORD(timeout.count())) != WAIT_TIMEOUT;
}

uint32_t PseudoConsole::exit_code() {
    DWORD code = 0;
    (void)GetExitCodeProcess(process_, &code);
    return code;
}

void PseudoConsole::close() {
    close_fn(api_)(console_);
    console_ = nullptr;
    close_handle(input_write_);
}

}  // namespace kavrist
