#include "handle_owner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

namespace kavrist {
namespace {

// A handle kind that records every release in a log; handle 13 fails to release.
struct LoggedRelease {
    using Handle = int;
    static constexpr Handle none = 0;
    std::vector<int>* log = nullptr;
    bool operator()(Handle handle) const noexcept {
        log->push_back(handle);
        return handle != 13;
    }
};
using Logged = HandleOwner<LoggedRelease>;

TEST(HandleOwnerTest, OwnersReleaseOnceEachInTheReverseOrderOfTheirMaking) {
    std::vector<int> log;
    {
        const Logged first(1, {&log});
        const Logged second(2, {&log});
        const Logged empty;
        const Logged third(3, {&log});
    }
    EXPECT_EQ(log, (std::vector<int>{3, 2, 1}));
}

TEST(HandleOwnerTest, MovesHandOverTheHandleAndReleaseWhatTheTargetHeld) {
    std::vector<int> log;
    {
        Logged a(1, {&log});
        Logged b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b.get(), 1);
        EXPECT_TRUE(log.empty());

        Logged c(2, {&log});
        c = std::move(b);  // c's own handle goes first
        EXPECT_EQ(log, (std::vector<int>{2}));
        EXPECT_EQ(c.get(), 1);

        Logged& same = c;
        c = std::move(same);  // moving onto itself keeps the handle
        EXPECT_EQ(c.get(), 1);
        EXPECT_EQ(log, (std::vector<int>{2}));

        Logged later;
        later = std::move(c);  // the release travels with the handle
    }
    EXPECT_EQ(log, (std::vector<int>{2, 1}));
}

TEST(HandleOwnerTest, ResetReleasesNowAndSaysWhetherTheReleaseSucceeded) {
    std::vector<int> log;
    Logged good(7, {&log});
    Logged bad(13, {&log});
    Logged empty;
    EXPECT_TRUE(good.reset());
    EXPECT_FALSE(bad.reset());
    EXPECT_TRUE(empty.reset());
    EXPECT_TRUE(good.reset());  // released already: nothing more
    EXPECT_FALSE(good);
    EXPECT_EQ(log, (std::vector<int>{7, 13}));
}

// A descriptor's owner closes it: the reader of a pipe sees the end once the writer's owner goes.
TEST(HandleOwnerTest, DescriptorOwnerClosesTheDescriptor) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_NONBLOCK), 0);
    const Descriptor read_end(ends[0]);
    {
        const Descriptor write_end(ends[1]);
        ASSERT_EQ(::write(write_end.get(), "x", 1), 1);
    }
    char byte = 0;
    EXPECT_EQ(::read(read_end.get(), &byte, 1), 1);
    EXPECT_EQ(::read(read_end.get(), &byte, 1), 0);  // -1 (EAGAIN) while the write end is open
}

}  // namespace
}  // namespace kavrist
