#pragma once
// The text type of command-line arguments and paths as the system hands them over: UTF-16 on
// Windows, bytes (normally UTF-8) elsewhere.

#include <string>
#include <string_view>

namespace kavrist {

#ifdef _WIN32
using NativeChar = wchar_t;
#else
using NativeChar = char;
#endif
using NativeString = std::basic_string<NativeChar>;
using NativeStringView = std::basic_string_view<NativeChar>;

}  // namespace kavrist
