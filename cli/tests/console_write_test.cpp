#include "console_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace quorvik::cli {
namespace {

// What write_all throws for `stream` while its descriptor points at /dev/full, which takes no
// byte. The descriptor, the buffer and the error flag are put back afterwards.
std::string failure_text(std::FILE* stream) {
    const int fd = ::fileno(stream);
    std::fflush(stream);
    const int saved = ::dup(fd);
    const int full = ::open("/dev/full", O_WRONLY);
    ::dup2(full, fd);
    ::close(full);
    std::string what = "(nothing thrown)";
    try {
        write_all(stream, "Detection: Clean\n");
    } catch (const std::runtime_error& e) {
        what = e.what();
    }
    __fpurge(stream);
    std::clearerr(stream);
    ::dup2(saved, fd);
    ::close(saved);
    return what;
}

// Standard output is buffered here (a pipe or a file under the test runner), so its failure
// shows at the flush; standard error is unbuffered and fails at the write itself.
TEST(ConsoleWrite, FailedWriteNamesTheStream) {
    EXPECT_EQ(failure_text(stdout), "failed printing to stdout");
    EXPECT_EQ(failure_text(stderr), "failed printing to stderr");
}

}  // namespace
}  // namespace quorvik::cli
