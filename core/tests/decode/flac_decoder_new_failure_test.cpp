// libFLAC's decoder constructor fails only when memory runs out. This test binary is linked
// with --wrap=FLAC__stream_decoder_new, so that every construction in it fails, to show where
// that failure ends up.

#include <FLAC/stream_decoder.h>
#include <gtest/gtest.h>

#include "decode/flac_reader.h"
#include "driver.h"
#include "foundation/file_watch.h"
#include "support/test_support.h"

extern "C" FLAC__StreamDecoder* __wrap_FLAC__stream_decoder_new() { return nullptr; }

namespace quorvik {
namespace {

TEST(FlacDecoderNewFailure, FailsTheFlacRouteAndTheGeneralRouteMeasures) {
    test::TempDir dir;
    const auto path = dir.file("a.flac");
    ASSERT_EQ(test::run_tool("sox -R -q -n -r 44100 -c 2 -b 16 " +
                             test::shell_quote(path.string()) + " synth 1 whitenoise vol 0.5"),
              0);
    const std::string text = "decode error: flac open failed: FLAC__stream_decoder_new failed";
    const auto reader = open_flac_reader(path, FileWatch::unwatched());
    ASSERT_FALSE(reader.has_value());
    EXPECT_EQ(reader.error().to_string(), text);

    const AnalysisReport r = analyze_file(path.string(), AnalyzeOptions{});
    EXPECT_EQ(r.flac_md5, FlacMd5Check::route_failed(text));
    EXPECT_FALSE(r.error.has_value()) << *r.error;
    EXPECT_EQ(r.sample_rate, 44100u);
    EXPECT_EQ(r.bits_per_sample, 16u);
    EXPECT_DOUBLE_EQ(r.duration_s, 1.0);
}

}  // namespace
}  // namespace quorvik
