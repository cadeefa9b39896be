#include "foundation/decode_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string_view>

namespace quorvik {

TEST(DecodeError, RendersEachKindWithItsPrefix) {
    EXPECT_EQ(DecodeError::decode("no default track").to_string(),
              "decode error: no default track");
    EXPECT_EQ(DecodeError::io("No such file or directory").to_string(),
              "io error: No such file or directory");
    EXPECT_EQ(DecodeError::from_errno(ENOENT).to_string(), "io error: No such file or directory");
    EXPECT_EQ(DecodeError::from_errno(ENOENT).kind(), DecodeError::Kind::Io);
}

// A sentence and a stage's prefix make a Decode error with the text as written; no two failures
// share a text, so that a copied row cannot make one failure read as another.
TEST(DecodeError, NamedSentencesAndStagesKeepTheirTexts) {
    EXPECT_EQ(DecodeError::decode(DecodeSentence::IncompleteStream),
              DecodeError::decode("incomplete audio stream"));
    EXPECT_EQ(DecodeError::decode(DecodeStage::Probe, "End of file").to_string(),
              "decode error: probe failed: End of file");
    EXPECT_EQ(DecodeError::decode(DecodeStage::Decoder, "Invalid data").to_string(),
              "decode error: decode error: Invalid data");

    std::set<std::string_view> texts;
    for (const auto& row : decode_sentences) {
        EXPECT_FALSE(row.text.empty());
        EXPECT_TRUE(texts.insert(row.text).second) << row.text;
    }
    for (const auto& row : decode_stage_prefixes) {
        EXPECT_TRUE(row.text.ends_with(": ")) << row.text;
        EXPECT_TRUE(texts.insert(row.text).second) << row.text;
    }
}

}  // namespace quorvik
