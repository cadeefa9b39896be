#include "foundation/decode_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace quorvik {

TEST(DecodeError, RendersEachKindWithItsPrefix) {
    EXPECT_EQ(DecodeError::decode("no default track").to_string(),
              "decode error: no default track");
    EXPECT_EQ(DecodeError::io("No such file or directory").to_string(),
              "io error: No such file or directory");
    EXPECT_EQ(DecodeError::from_errno(ENOENT).to_string(), "io error: No such file or directory");
    EXPECT_EQ(DecodeError::from_errno(ENOENT).kind(), DecodeError::Kind::Io);
}

}  // namespace quorvik
