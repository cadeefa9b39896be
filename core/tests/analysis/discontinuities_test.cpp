#include "analysis/discontinuities/discontinuities.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/discontinuities/event_log.h"

namespace quorvik {

void PrintTo(const DiscontinuityEvent& e, std::ostream* os) {
    *os << "{" << e.start_s << " s, " << e.duration_s << " s, channel " << e.channel << "}";
}

namespace {

constexpr double pi = 3.141592653589793;
constexpr uint32_t rate = 44100;

// A 441 Hz sine: exactly 100 samples per period, zero crossings at multiples of 50.
std::vector<float> sine(size_t frames, double amplitude) {
    std::vector<float> out(frames);
    for (size_t n = 0; n < frames; ++n) {
        out[n] =
            static_cast<float>(amplitude * std::sin(2.0 * pi * static_cast<double>(n) / 100.0));
    }
    return out;
}

std::optional<DiscontinuitySummary> run(const std::vector<float>& mono, bool clicks = true,
                                        bool dropouts = true) {
    Discontinuities d(1, rate, clicks, dropouts);
    for (float v : mono) d.push_frame(std::span<const float>(&v, 1));
    return std::move(d).finish();
}

DiscontinuityEvent event(uint64_t start, uint64_t duration, uint16_t channel = 1) {
    return {static_cast<double>(start) / rate, static_cast<double>(duration) / rate, channel};
}

TEST(Discontinuities, WindowsFollowTheRate) {
    struct Row {
        uint32_t rate;
        uint64_t w, wd, c, l, min_frames, min_run, max_run;
    };
    for (const Row& r :
         {Row{44100, 221, 22, 441, 221, 445, 89, 11025}, Row{8000, 40, 4, 80, 40, 83, 16, 2000},
          Row{48000, 240, 24, 480, 240, 483, 96, 12000},
          Row{11025, 56, 5, 111, 56, 115, 23, 2756}}) {
        const ClickDetector click(1, r.rate);
        EXPECT_EQ(click.window(), r.w) << r.rate;
        EXPECT_EQ(click.width(), r.wd) << r.rate;
        EXPECT_EQ(click.chunk(), r.c) << r.rate;
        const DropoutDetector dropout(1, r.rate);
        EXPECT_EQ(dropout.level_len(), r.l) << r.rate;
        EXPECT_EQ(dropout.min_run(), r.min_run) << r.rate;
        EXPECT_EQ(dropout.max_run(), r.max_run) << r.rate;
        EXPECT_EQ(Discontinuities(2, r.rate, true, true).min_frames(), r.min_frames) << r.rate;
    }
}

TEST(Discontinuities, FindsAPulseThatReturnsWithinHalfAMillisecond) {
    struct Case {
        uint64_t width;  // samples the pulse lasts
        bool click;
    };
    for (const Case& c : {Case{1, true}, Case{5, true}, Case{22, true}, Case{23, false}}) {
        std::vector<float> x = sine(rate, 0.1);
        for (uint64_t i = 0; i < c.width; ++i) x[10000 + i] += 0.5f;
        const auto s = run(x);
        ASSERT_TRUE(s);
        if (c.click) {
            EXPECT_EQ(s->clicks.events, std::vector{event(10000, c.width)}) << c.width;
            EXPECT_EQ(s->clicks.total, 1u);
        } else {
            EXPECT_EQ(s->clicks.total, 0u) << c.width;
        }
        EXPECT_EQ(s->dropouts.total, 0u);
    }
}

TEST(Discontinuities, AStepOrAnUnevenReturnIsNoClick) {
    std::vector<float> step = sine(rate, 0.1);
    for (size_t i = 10000; i < step.size(); ++i) step[i] += 0.5f;
    EXPECT_EQ(run(step)->clicks.total, 0u);

    // +0.5, then a return of -0.3 or -0.4 three samples later: only the return that cancels
    // the jump to within 25 % of the larger makes a click.
    for (const auto& [ret, click] : {std::pair{0.3f, false}, std::pair{0.4f, true}}) {
        std::vector<float> x = sine(rate, 0.1);
        for (size_t i = 10000; i < x.size(); ++i) x[i] += 0.5f;
        for (size_t i = 10003; i < x.size(); ++i) x[i] -= ret;
        EXPECT_EQ(run(x)->clicks.total, click ? 1u : 0u) << ret;
    }
}

TEST(Discontinuities, ARefractoryMillisecondFollowsEachClick) {
    for (const auto& [gap, clicks] : {std::pair{22u, 1u}, std::pair{88u, 2u}}) {
        std::vector<float> x = sine(rate, 0.1);
        x[10000] += 0.5f;
        x[10000 + gap] += 0.5f;
        const auto s = run(x);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->clicks.total, clicks) << gap;
        EXPECT_EQ(s->clicks.events.front(), event(10000, 1));
    }
}

TEST(Discontinuities, ScansEveryPositionWithFullContext) {
    const size_t n = 20000;
    // Too close to the start or the end: no context window on one side.
    for (size_t at : {size_t{100}, size_t{221}, n - 222, n - 100}) {
        std::vector<float> x = sine(n, 0.1);
        x[at] += 0.5f;
        EXPECT_EQ(run(x)->clicks.total, 0u) << at;
    }
    // The first and last positions with full context, and positions on and around the chunk
    // boundaries of the scan.
    for (size_t at :
         {size_t{222}, size_t{662}, size_t{663}, size_t{664}, size_t{1103}, n - 300, n - 223}) {
        std::vector<float> x = sine(n, 0.1);
        x[at] += 0.5f;
        const auto s = run(x);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->clicks.events, std::vector{event(at, 1)}) << at;
    }
}

TEST(Discontinuities, KeepsTheEarliestClicksAndCountsAll) {
    std::vector<float> x = sine(20000, 0.1);
    for (size_t k = 0; k < 40; ++k) x[1000 + 441 * k] += 0.5f;
    const auto s = run(x);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->clicks.total, 40u);
    ASSERT_EQ(s->clicks.events.size(), 32u);
    for (size_t k = 0; k < 32; ++k) EXPECT_EQ(s->clicks.events[k], event(1000 + 441 * k, 1));
}

TEST(Discontinuities, ListsEqualStartTimesByChannel) {
    std::vector<float> x = sine(rate, 0.1);
    Discontinuities d(2, rate, true, true);
    for (size_t n = 0; n < x.size(); ++n) {
        const float spike = n == 5000 ? 0.5f : 0.0f;
        const float frame[2] = {x[n] + spike, -x[n] + spike};
        d.push_frame(frame);
    }
    const auto s = std::move(d).finish();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->clicks.events, (std::vector{event(5000, 1, 1), event(5000, 1, 2)}));
}

TEST(EventLog, OrdersByTimeThenChannelAndKeepsTheSmallestKeys) {
    EventLog log;
    insert_event(log, {1.0, 0.1, 2});
    insert_event(log, {1.0, 0.2, 1});
    insert_event(log, {0.5, 0.3, 3});
    insert_event(log, {1.0, 0.4, 2});  // equal key: after the stored one
    EXPECT_EQ(log.events, (std::vector<DiscontinuityEvent>{
                              {0.5, 0.3, 3}, {1.0, 0.2, 1}, {1.0, 0.1, 2}, {1.0, 0.4, 2}}));

    EventLog full;
    for (int k = 1; k <= 32; ++k) insert_event(full, {static_cast<double>(k), 0.0, 1});
    insert_event(full, {40.0, 0.0, 1});  // later than all stored: counted, not kept
    EXPECT_EQ(full.events.size(), 32u);
    EXPECT_EQ(full.events.back().start_s, 32.0);
    insert_event(full, {0.25, 0.0, 1});  // earlier: displaces the last one
    EXPECT_EQ(full.total, 34u);
    ASSERT_EQ(full.events.size(), 32u);
    EXPECT_EQ(full.events.front().start_s, 0.25);
    EXPECT_EQ(full.events.back().start_s, 31.0);
    insert_event(full, {32.0, 0.0, 0});  // equal time, lower channel than nothing stored
    EXPECT_EQ(full.events.back().start_s, 31.0);
    EXPECT_EQ(full.total, 35u);
}

// A steady 0.5 sine with zeros from `start` for `length` samples.
std::vector<float> gap(size_t start, size_t length, size_t frames = 2 * rate) {
    std::vector<float> x = sine(frames, 0.5);
    for (size_t i = start; i < start + length && i < frames; ++i) x[i] = 0.0f;
    return x;
}

TEST(Discontinuities, FindsAZeroGapInSteadyAudio) {
    // Starts at phase 0.25 and ends at phase 0.35 of a period, away from the crossings.
    const auto s = run(gap(22025, 4410));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->dropouts.events, std::vector{event(22025, 4410)});
    EXPECT_EQ(s->dropouts.events[0].duration_s, 0.1);
    EXPECT_EQ(s->dropouts.total, 1u);
    EXPECT_EQ(s->clicks.total, 0u);

    // The shortest and longest gaps.
    EXPECT_EQ(run(gap(22025, 89))->dropouts.events, std::vector{event(22025, 89)});
    EXPECT_EQ(run(gap(22035, 11025))->dropouts.events, std::vector{event(22035, 11025)});
    // Negative zero is a zero too.
    std::vector<float> negative = gap(22025, 4410);
    for (size_t i = 22025; i < 22025 + 4410; i += 2) negative[i] = -0.0f;
    EXPECT_EQ(run(negative)->dropouts.total, 1u);
}

TEST(Discontinuities, GapsThatAreNotDropouts) {
    struct Case {
        const char* name;
        std::vector<float> signal;
    };
    std::vector<Case> cases;
    cases.push_back({"2 ms less one sample", gap(22025, 88)});
    cases.push_back({"longer than 250 ms", gap(22035, 11026)});
    cases.push_back({"within the first 5 ms", gap(100, 4410)});
    cases.push_back({"still running at the end", gap(22025, 100000)});
    cases.push_back({"after-window incomplete at the end", gap(2 * rate - 4410 - 100, 4410)});
    {
        std::vector<float> x = gap(22025, 4410);
        for (size_t i = 0; i < 22025; ++i) x[i] *= 0.03f;  // faded to below 0.02
        cases.push_back({"after a fade", x});
    }
    {
        std::vector<float> x = gap(22025, 4410);
        x[22025 + 4410] = 0.01f;
        cases.push_back({"ending on a quiet sample", x});
    }
    {
        std::vector<float> x = gap(22025, 4410);
        x[22025 + 4410] = 0.5f;
        const float quieter = std::pow(10.0f, -30.0f / 20.0f);
        for (size_t i = 22025 + 4411; i < x.size(); ++i) x[i] *= quieter;
        cases.push_back({"30 dB quieter after", x});
    }
    {
        std::vector<float> x = gap(22025, 4410);
        for (size_t i = 22025 + 4411; i < 22025 + 4410 + 221; i += 2) x[i] = 0.0f;
        cases.push_back({"half zeros after", x});
    }
    for (const Case& c : cases) {
        const auto s = run(c.signal);
        ASSERT_TRUE(s) << c.name;
        EXPECT_EQ(s->dropouts.total, 0u) << c.name;
    }
}

TEST(Discontinuities, ReportsOnlyTheKindsRequested) {
    std::vector<float> x = gap(22025, 4410);
    x[5000] += 0.5f;
    const auto both = run(x);
    EXPECT_EQ(both->clicks.total, 1u);
    EXPECT_EQ(both->dropouts.total, 1u);
    const auto clicks_only = run(x, true, false);
    EXPECT_EQ(clicks_only->clicks.total, 1u);
    EXPECT_EQ(clicks_only->dropouts, EventLog{});
    const auto dropouts_only = run(x, false, true);
    EXPECT_EQ(dropouts_only->clicks, EventLog{});
    EXPECT_EQ(dropouts_only->dropouts.total, 1u);
}

TEST(Discontinuities, ShortOrRefusedStreamsGiveNoSummary) {
    EXPECT_FALSE(run(sine(444, 0.1)));
    EXPECT_TRUE(run(sine(445, 0.1)));

    std::vector<float> with_nan = sine(rate, 0.1);
    with_nan[3000] = std::nanf("");
    EXPECT_FALSE(run(with_nan));

    Discontinuities d(2, rate, true, true);
    const std::vector<float> x = sine(rate, 0.1);
    for (size_t n = 0; n < x.size(); ++n) {
        const float frame[2] = {x[n], x[n]};
        d.push_frame(std::span<const float>(frame, n == 1000 ? 1 : 2));
    }
    EXPECT_FALSE(d.valid());
    EXPECT_FALSE(std::move(d).finish());
}

// The click limits at their edges, with exact binary values. On silence only the sizes count:
// each step at least 0.05 and the return cancelling the jump to within a quarter of it. On a
// zigzag of steps of 0.0625 (a local RMS of the first difference of 0.0625), the smaller step
// must reach 8 times that RMS: 0.5 exactly is a click, one float step less is none.
TEST(Discontinuities, ClickLimitsHoldAtTheirEdges) {
    struct Case {
        const char* name;
        bool zigzag;
        float jump;   // the click sample, over the background
        float after;  // the next sample, over the background (silence only)
        uint64_t clicks;
    };
    const float below_005 = std::nextafter(0.05f, 0.0f);
    const std::vector<Case> cases = {
        {"jump 0.05f and back", false, 0.05f, 0.0f, 1},
        {"jump just under 0.05 and back", false, below_005, 0.0f, 0},
        {"return step 0.05f", false, 0.0625f, 0.0625f - 0.05f, 1},
        {"return step just under 0.05", false, 0.0625f, 0.0625f - below_005, 0},
        {"residue a quarter of the jump", false, 0.5f, 0.125f, 1},
        {"residue just over a quarter", false, 0.5f, std::nextafter(0.125f, 1.0f), 0},
        {"8 times the local RMS", true, 0.4375f, 0.0f, 1},
        {"just under 8 times the local RMS", true, std::nextafter(0.4375f, 0.0f), 0.0f, 0},
    };
    for (const Case& c : cases) {
        std::vector<float> x(20000);
        if (c.zigzag) {
            for (size_t n = 0; n < x.size(); ++n) x[n] = n % 2 == 0 ? -0.03125f : 0.03125f;
        }
        const size_t at = 10001;  // on the zigzag, a step up of 0.0625 and then one down
        x[at] += c.jump;
        if (!c.zigzag) x[at + 1] += c.after;
        const auto s = run(x, true, false);
        ASSERT_TRUE(s) << c.name;
        EXPECT_EQ(s->clicks.total, c.clicks) << c.name;
    }
}

// The dropout limits at their edges, at 8 kHz (40-sample level windows) on steady levels with
// exact squares: 1000 samples at `before`, 100 zeros, then `after` with `zeros_after` zeros at
// the end of its first level window. The edges on both sides of the gap must reach 0.02 (0.02f
// itself lies below it), the level after the gap must lie within 16 times either way of the
// level before it, and 90 % of the window after the gap must be non-zero.
TEST(Discontinuities, DropoutLimitsHoldAtTheirEdges) {
    struct Case {
        const char* name;
        float before;
        float after;
        size_t zeros_after;
        uint64_t dropouts;
    };
    const float over_002 = std::nextafter(0.02f, 1.0f);
    const std::vector<Case> cases = {
        {"steady", 0.25f, 0.25f, 0, 1},
        {"edge before just over 0.02", over_002, over_002, 0, 1},
        {"edge before 0.02f", 0.02f, over_002, 0, 0},
        {"edge after 0.02f", over_002, 0.02f, 0, 0},
        {"a sixteenth of the level", 0.25f, 0.0625f, 0, 1},
        {"just under a sixteenth", 0.25f, std::nextafter(0.0625f, 0.0f), 0, 0},
        {"sixteen times the level", 0.25f, 1.0f, 0, 1},
        {"just over sixteen times", 0.25f, std::nextafter(1.0f, 2.0f), 0, 0},
        {"36 of 40 non-zero", 0.25f, 0.25f, 4, 1},
        {"35 of 40 non-zero", 0.25f, 0.25f, 5, 0},
    };
    const uint32_t low_rate = 8000;
    for (const Case& c : cases) {
        std::vector<float> x(1000, c.before);
        x.resize(1100, 0.0f);
        std::vector<float> window(40, c.after);
        std::fill(window.end() - static_cast<ptrdiff_t>(c.zeros_after), window.end(), 0.0f);
        x.insert(x.end(), window.begin(), window.end());
        x.resize(2000, c.after);
        Discontinuities d(1, low_rate, false, true);
        for (float v : x) d.push_frame(std::span<const float>(&v, 1));
        const auto s = std::move(d).finish();
        ASSERT_TRUE(s) << c.name;
        EXPECT_EQ(s->dropouts.total, c.dropouts) << c.name;
        if (c.dropouts == 1) {
            EXPECT_EQ(s->dropouts.events,
                      (std::vector{DiscontinuityEvent{1000.0 / low_rate, 100.0 / low_rate, 1}}))
                << c.name;
        }
    }
}

}  // namespace
}  // namespace quorvik
