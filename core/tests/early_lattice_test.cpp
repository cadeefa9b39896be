#include "early_lattice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_lattice_search.h"

namespace quorvik {
namespace {

struct Key {
    std::optional<std::string> codec_label;
    uint32_t sample_rate;
};

struct ExpectedRun {
    Key key;
    bool stopped;
};

// Routes that start one after another, each after the one before failed: a later route takes
// up the search under way when it would give the same outcome; every search that no route can
// take up any more is stopped at once, without waiting for the route that succeeds.
TEST(EarlyLattice, LaterRoutesTakeUpTheSameSearchAndStopTheOthers) {
    struct Case {
        const char* name;
        std::vector<Key> starts;
        // The searches run, in any order (their threads may start late), and the one whose
        // outcome is taken for the last start.
        std::vector<ExpectedRun> runs;
        Key taken;
    };
    const Key none44{std::nullopt, 44100};
    const Case cases[] = {
        // The FLAC route names no codec, the general route "FLAC": the same search.
        {"no label, then FLAC", {none44, {"FLAC", 44100}}, {{none44, false}}, none44},
        {"two lossless labels",
         {{"PCM", 48000}, {"ALAC", 48000}},
         {{{"PCM", 48000}, false}},
         {"PCM", 48000}},
        {"the same lossy label",
         {{"MP3", 44100}, {"MP3", 44100}},
         {{{"MP3", 44100}, false}},
         {"MP3", 44100}},
        {"another rate",
         {none44, {"FLAC", 48000}},
         {{none44, true}, {{"FLAC", 48000}, false}},
         {"FLAC", 48000}},
        {"a lossy label",
         {none44, {"MP3", 44100}},
         {{none44, true}, {{"MP3", 44100}, false}},
         {"MP3", 44100}},
        // The screen keeps the label as stored, so these two fail with different texts.
        {"lossy labels written apart",
         {{" MP3", 44100}, {"MP3", 44100}},
         {{{" MP3", 44100}, true}, {{"MP3", 44100}, false}},
         {"MP3", 44100}},
        // A search once stopped is not taken up again.
        {"back to a stopped search",
         {none44, {std::nullopt, 48000}, {"FLAC", 44100}},
         {{none44, true}, {{std::nullopt, 48000}, true}, {{"FLAC", 44100}, false}},
         {"FLAC", 44100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeLatticeSearch fake(true);
        EarlyLattice lattice("x.flac", FileWatch::unwatched(), fake.search());
        for (const Key& key : c.starts) lattice.start(key.codec_label, key.sample_rate);
        size_t stops = 0;
        for (const ExpectedRun& run : c.runs) stops += run.stopped ? 1 : 0;
        // The searches to be stopped end while the one to be taken is still held.
        ASSERT_TRUE(fake.wait_stopped(stops));
        fake.release();
        const Key& last = c.starts.back();
        const LatticeOutcome outcome = lattice.take(last.codec_label, last.sample_rate);

        const auto runs = fake.runs();
        ASSERT_EQ(runs.size(), c.runs.size());
        const auto index_of = [&](const Key& key) {
            for (size_t i = 0; i < runs.size(); ++i) {
                if (runs[i].codec_label == key.codec_label &&
                    runs[i].sample_rate == key.sample_rate) {
                    return i;
                }
            }
            ADD_FAILURE() << "no search for " << key.codec_label.value_or("no label") << " at "
                          << key.sample_rate;
            return runs.size();
        };
        for (const ExpectedRun& expected : c.runs) {
            const size_t i = index_of(expected.key);
            if (i < runs.size()) {
                EXPECT_EQ(runs[i].stopped, expected.stopped) << "run " << i;
            }
        }
        EXPECT_EQ(outcome, test::FakeLatticeSearch::answer(index_of(c.taken), c.taken.sample_rate));
    }
}

// When every route failed, nothing takes the search: it is stopped, and it has ended by the
// time the owner is gone.
TEST(EarlyLattice, ASearchNoRouteTakesIsStoppedWhenItsOwnerGoes) {
    test::FakeLatticeSearch fake(true);
    {
        EarlyLattice lattice("x.flac", FileWatch::unwatched(), fake.search());
        lattice.start(std::nullopt, 44100);
        lattice.start("FLAC", 44100);
    }
    const auto runs = fake.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].stopped);
}

}  // namespace
}  // namespace quorvik
