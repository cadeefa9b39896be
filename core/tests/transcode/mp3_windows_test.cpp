#include "transcode/mp3_windows.h"

#include <gtest/gtest.h>

namespace quorvik {
namespace {

TEST(Mp3Windows, LayerThreeWindowIdentities) {
    const Mp3Windows w;
    ASSERT_EQ(w.normal.size(), 36u);
    ASSERT_EQ(w.start.size(), 36u);
    ASSERT_EQ(w.stop.size(), 36u);
    ASSERT_EQ(w.short_window.size(), 12u);
    for (std::size_t i = 0; i < 18; ++i) {
        EXPECT_EQ(w.start[i], w.normal[i]) << i;
        EXPECT_EQ(w.stop[i + 18], w.normal[i + 18]) << i;
        // Princen-Bradley condition of the long and short sine windows.
        EXPECT_NEAR(w.normal[i] * w.normal[i] + w.normal[i + 18] * w.normal[i + 18], 1.0, 1e-15);
    }
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(
            w.short_window[i] * w.short_window[i] + w.short_window[i + 6] * w.short_window[i + 6],
            1.0, 1e-15);
        EXPECT_EQ(w.start[18 + i], 1.0);
        EXPECT_EQ(w.stop[12 + i], 1.0);
        EXPECT_EQ(w.start[30 + i], 0.0);
        EXPECT_EQ(w.stop[i], 0.0);
        // The transition halves are the falling and rising halves of the short window.
        EXPECT_EQ(w.start[24 + i], w.short_window[6 + i]);
        EXPECT_EQ(w.stop[6 + i], w.short_window[i]);
    }
    EXPECT_NEAR(w.normal[0], 0.043619387365336, 1e-15);  // sin(pi / 72)
}

}  // namespace
}  // namespace quorvik
