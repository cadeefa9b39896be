/*
 * Kernel handle release: CloseHandle, a success when it returns nonzero.
 */
#include <windows.h>

#include "handle_owner.h"

namespace kavrist {

bool CloseWindowsHandle::operator()(void* handle) const noexcept {
    return CloseHandle(handle) != 0;
}

}  // namespace kavrist
