// windows.h first: shellapi.h needs its definitions.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "entry.h"

namespace kavrist {

namespace {

BOOL WINAPI ignore_console_ctrl(DWORD) { return TRUE; }

}  // namespace

void install_console_ctrl_handler() { (void)SetConsoleCtrlHandler(ignore_console_ctrl, TRUE); }

std::optional<std::vector<NativeString>> read_arguments(int, char**) {
    int count = 0;
    LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
    if (list == nullptr) return std::nullopt;
    std::vector<NativeString> args(list, list + count);
    LocalFree(list);
    return args;
}

}  // namespace kavrist
