/*
 * Descriptor release: close(2), counted a success only when returning zero.
 */
#include <unistd.h>

#include "handle_owner.h"

namespace kavrist {

bool CloseDescriptor::operator()(int fd) const noexcept { return ::close(fd) == 0; }

}  // namespace kavrist
