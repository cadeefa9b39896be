/*
 * Checks that an Analyzer's measurements do not depend on how frames reach it. Single pushes,
 * ragged chunks, the room-and-commit interface and push_block must each give results bit-identical
 * to pushing one frame at a time, compared field by field in expect_same. A deterministic 16-bit
 * signal from make_signal feeds every case. Two further tests cover the feed's failure paths: a
 * sink exception raised on a worker is rethrown by finish, and a feed dropped without finish still
 * returns.
 */
#include "analysis/analyzer_feed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace quorvik {
namespace {

// Bit patterns, so that a NaN equals itself and -0 differs from 0.
template <typename T>
auto bits(const T& v) {
    // Floats and doubles compare by bit pattern, and optional<float> maps to an optional of its
    // bits; every other type compares by value.
    if constexpr (std::is_same_v<T, float>)
        return std::bit_cast<uint32_t>(v);
    else if constexpr (std::is_same_v<T, double>)
        return std::bit_cast<uint64_t>(v);
    else if constexpr (std::is_same_v<T, std::optional<float>>) {
        return v ? std::optional<uint32_t>(std::bit_cast<uint32_t>(*v)) : std::nullopt;
    } else
        return v;
}

// Stringizes the field name into the failure message; it relies on locals named a and b.
#define EXPECT_SAME(field) EXPECT_TRUE(bits(a.field) == bits(b.field)) << #field

void expect_same(const Measurements& a, const Measurements& b) {
    ASSERT_EQ(a.spectrum_db.size(), b.spectrum_db.size());
    // memcmp keeps the spectrum comparison bitwise as well. It is skipped when empty because an
    // empty vector's data() may be null.
    if (!a.spectrum_db.empty()) {
        EXPECT_EQ(0, std::memcmp(a.spectrum_db.data(), b.spectrum_db.data(),
                                 a.spectrum_db.size() * sizeof(float)));
    }
    EXPECT_SAME(bandwidth_hz);
    EXPECT_SAME(bandwidth_fraction);
    EXPECT_SAME(mdct_cutoff_fraction);
    EXPECT_SAME(mdct_level_above_cutoff_db);
    EXPECT_SAME(mdct_cutoff_share);
    EXPECT_SAME(effective_bits);
    EXPECT_SAME(bits_in_use);
    EXPECT_SAME(grid_below_bits_in_use);
    EXPECT_SAME(clipped_samples);
    EXPECT_SAME(clip_events);
    EXPECT_SAME(clipping_detected);
    EXPECT_SAME(sample_peak);
    EXPECT_SAME(sample_peak_dbfs);
    EXPECT_SAME(true_peak);
    EXPECT_SAME(true_peak_dbtp);
    EXPECT_SAME(crest_db);
    EXPECT_SAME(mono);
    EXPECT_SAME(correlation);
    EXPECT_SAME(phase_inverted);
    EXPECT_SAME(balance);
    EXPECT_SAME(hf_stereo);
    EXPECT_SAME(integrated_lufs);
    EXPECT_SAME(loudness_range_lu);
    EXPECT_SAME(loudness_peaks);
    EXPECT_SAME(dc_offsets);
    EXPECT_SAME(dc_offset_max);
    EXPECT_SAME(phase);
    EXPECT_SAME(discontinuities);
}

// Tones over noise at 16 bits, with a clipped run, a dropout and a click, so that every
// member has something to find; long enough to wrap the ring several times.
struct Signal {
    std::vector<float> values;
    std::vector<int32_t> ints;
};

// Interleaved frames with the channel index fastest; each channel gets its own tone pitch and
// phase.
Signal make_signal(size_t channels, uint32_t rate, size_t frames) {
    Signal s;
    uint32_t state = 12345;
    for (size_t f = 0; f < frames; ++f) {
        for (size_t c = 0; c < channels; ++c) {
            // A 32-bit linear congruential step through unsigned wraparound, seeded at 12345, so
            // every run produces the same noise.
            state = state * 1664525u + 1013904223u;
            // The top 24 bits are scaled to [0, 1), then centred and scaled to [-0.025, 0.025).
            const double noise = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.05;
            const double t = static_cast<double>(f) / rate;
            double v = 0.4 * std::sin(2 * std::numbers::pi * (440.0 + 110.0 * double(c)) * t) +
                       0.2 * std::sin(2 * std::numbers::pi * 7000.0 * t + double(c)) + noise;
            if (f >= 20000 && f < 20040) v = 1.0;  // clipped run
            if (f >= 50000 && f < 52000) v = 0.0;  // dropout
            if (f == 70000) v = -0.9;              // click
            // Clamping to 32767/32768 turns the clipped run's 1.0 into 32767 rather than 32768.
            // The float is rebuilt from the integer, so both views hold the same value.
            const auto i =
                static_cast<int32_t>(std::lround(std::clamp(v, -1.0, 32767.0 / 32768.0) * 32768.0));
            s.ints.push_back(i);
            s.values.push_back(static_cast<float>(i) * (1.0f / 32768.0f));
        }
    }
    return s;
}

// The reference: every frame pushed alone, with integers when the case has them.
Measurements serial(const Signal& s, size_t channels, uint32_t rate, bool with_ints,
                    AnalysisMask analyses = mask::all) {
    Analyzer analyzer(channels, rate, analyses);
    const size_t frames = s.values.size() / channels;
    for (size_t f = 0; f < frames; ++f) {
        const std::span<const float> frame(s.values.data() + f * channels, channels);
        std::optional<std::span<const int32_t>> ints;
        if (with_ints) ints = std::span<const int32_t>(s.ints.data() + f * channels, channels);
        analyzer.push_frame(frame, ints);
    }
    return std::move(analyzer).finish(rate, 16);
}

struct FeedCase {
    const char* name;
    size_t channels;
    uint32_t rate;
    bool with_ints;
    std::vector<size_t> chunks;  // repeated until the signal is used up
    AnalysisMask analyses = mask::all;
};

TEST(AnalyzerFeed, GivesTheMeasurementsOfFrameByFramePushingHoweverTheInputIsChunked) {
    // A chunk larger than the signal, as 1 << 30, is cut to what remains, so that case is one push
    // of everything.
    const std::vector<FeedCase> cases = {
        {"stereo, one push", 2, 44100, true, {1u << 30}},
        {"stereo, single frames", 2, 44100, true, {1}},
        {"stereo, ragged", 2, 44100, true, {1, 4095, 4097, 3, 10000, 577}},
        {"stereo float at 48 kHz", 2, 48000, false, {1152}},
        {"mono", 1, 44100, true, {4096}},
        {"six channels", 6, 32000, true, {1000, 7}},
        // Analyzers of a few units, down to the DC offset alone that the route's thread runs.
        {"the DSD route's analyses", 2, 88200, false, {4096}, mask::dsd},
        {"dynamics without clipping", 2, 44100, true, {3000}, mask::dynamics},
        {"bit depth alone", 1, 44100, true, {4096}, mask::bit_depth},
        {"stereo alone", 2, 48000, false, {1152}, mask::stereo},
        {"DC offset alone", 2, 44100, false, {5000}, 0},
    };
    for (const FeedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // 90000 frames, so the clipped run, dropout and click at frames 20000, 50000 and 70000 all
        // occur.
        const Signal s = make_signal(c.channels, c.rate, 90000);
        Analyzer analyzer(c.channels, c.rate, c.analyses);
        {
            // Scoped so the feed is destroyed after finish and before the analyzer's results are
            // read.
            AnalyzerFeed feed(analyzer);
            const size_t total = s.values.size() / c.channels;
            size_t done = 0;
            for (size_t k = 0; done < total; ++k) {
                // The chunk list cycles and the last chunk is shortened; for example {1000, 7}
                // alternates 1000 and 7 frames until 90000 are used.
                const size_t n = std::min(c.chunks[k % c.chunks.size()], total - done);
                const std::span<const float> values(s.values.data() + done * c.channels,
                                                    n * c.channels);
                std::optional<std::span<const int32_t>> ints;
                if (c.with_ints)
                    ints =
                        std::span<const int32_t>(s.ints.data() + done * c.channels, n * c.channels);
                feed.push(values, ints);
                done += n;
            }
            feed.finish();
        }
        // Every frame handed to the feed must have reached the analyzer.
        EXPECT_EQ(analyzer.frames(), s.values.size() / c.channels);
        expect_same(std::move(analyzer).finish(c.rate, 16),
                    serial(s, c.channels, c.rate, c.with_ints, c.analyses));
    }
}

TEST(Analyzer, PushBlockGivesTheMeasurementsOfFrameByFramePushing) {
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged);
        Signal s = make_signal(2, 44100, 90000);
        // A value that is not finite disqualifies some members in the middle of a block.
        if (damaged) s.values[2 * 40000 + 1] = std::numeric_limits<float>::infinity();
        Analyzer analyzer(2, 44100, mask::all);
        constexpr size_t block = 16384;
        // Blocks of 16384 frames leave a final block of 90000 - 81920 = 8080 frames.
        for (size_t f = 0; f < 90000; f += block) {
            const size_t n = std::min(block, 90000 - f);
            analyzer.push_block(FrameBlock{std::span<const float>(s.values).subspan(2 * f, 2 * n),
                                           std::span<const int32_t>(s.ints).subspan(2 * f, 2 * n),
                                           n});
        }
        EXPECT_EQ(analyzer.frames(), 90000u);
        expect_same(std::move(analyzer).finish(44100, 16), serial(s, 2, 44100, true));
    }
}

TEST(AnalyzerFeed, FramesWithAndWithoutIntegersKeepTheirOrder) {
    // Integers for the first and last thirds only, written through the room interface.
    const Signal s = make_signal(2, 44100, 60000);
    // Frames 0..19999 and 40000..59999 carry integers; the middle third carries floats only.
    const auto with_ints_at = [](size_t f) { return f < 20000 || f >= 40000; };

    Analyzer reference(2, 44100, mask::all);
    for (size_t f = 0; f < 60000; ++f) {
        std::optional<std::span<const int32_t>> ints;
        if (with_ints_at(f)) ints = std::span<const int32_t>(s.ints.data() + 2 * f, 2);
        reference.push_frame(std::span<const float>(s.values.data() + 2 * f, 2), ints);
    }

    Analyzer analyzer(2, 44100, mask::all);
    {
        AnalyzerFeed feed(analyzer);
        for (size_t f = 0; f < 60000;) {
            const bool with_ints = with_ints_at(f);
            // The room offers space for up to room.frames frames, with integer space only when
            // asked for.
            const AnalyzerFeed::Room room = feed.room(with_ints);
            size_t n = 0;
            // At most 333 frames per commit, never across a change of with_ints, so each commit is
            // uniform. For example, a run stops at frame 20000 where the integers end.
            while (n < std::min<size_t>(room.frames, 333) && f + n < 60000 &&
                   with_ints_at(f + n) == with_ints) {
                ++n;
            }
            // Two channels, so n frames are 2n interleaved values.
            std::memcpy(room.samples.data(), s.values.data() + 2 * f, 2 * n * sizeof(float));
            if (with_ints)
                std::memcpy(room.ints.data(), s.ints.data() + 2 * f, 2 * n * sizeof(int32_t));
            feed.commit(n);
            f += n;
        }
        feed.finish();
    }
    expect_same(std::move(analyzer).finish(44100, 16), std::move(reference).finish(44100, 16));
}

TEST(AnalyzerFeed, AFaultOnAWorkerReachesTheRoutesThread) {
    const Signal s = make_signal(2, 44100, 40000);
    Analyzer analyzer(2, 44100, mask::all);
    size_t blocks = 0;
    // The sink's third block throws.
    AnalyzerFeed feed(analyzer, [&](const FrameBlock&) {
        if (++blocks == 3) throw std::runtime_error("sink failed");
    });
    // One push of the whole 40000-frame signal.
    feed.push(s.values, std::span<const int32_t>(s.ints));
    EXPECT_THROW(
        {
            try {
                // The inner catch checks the message and rethrows, so EXPECT_THROW still sees a
                // runtime_error.
                feed.finish();
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "sink failed");
                throw;
            }
        },
        std::runtime_error);
}

TEST(AnalyzerFeed, DroppedWithoutFinishingStopsItsWorkers) {
    // More blocks than the ring holds are handed over; the feed is then released mid-stream,
    // as a route does on an error, and must neither hang nor fault.
    const Signal s = make_signal(2, 44100, 50000);
    Analyzer analyzer(2, 44100, mask::all);
    {
        AnalyzerFeed feed(analyzer);
        // The feed is destroyed at the closing brace without finish.
        feed.push(s.values, std::span<const int32_t>(s.ints));
    }
    // Reaching this line is the check: the feed's destructor returned.
    SUCCEED();
}

}  // namespace
}  // namespace quorvik
