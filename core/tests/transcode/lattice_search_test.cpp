/*
 * Tests the lattice search front end with scans injected as SignalScan callables. Decoded
 * interleaved PCM goes through a rate check, deinterleaving and frame selection. The AAC side
 * scans the louder of L and R and the louder of mid and side. The MP3 side scans L, R and halved
 * mid and side. Each side keeps its strictly best scan and sets Evidence from the score.
 * combine_lattice_results then chooses a side or reports TooShort, and unless_stopped lets a stop
 * request prevent further scans.
 */
#include "transcode/lattice_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "transcode/frames.h"
#include "transcode/lattice_stream.h"

namespace quorvik {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The fields go in score, offset, state order.
CodecLatticeResult result(double score, uint64_t offset, LatticeState state) {
    return {score, offset, state};
}

// A scan that records which signals it saw and answers from a list.
struct RecordingScan {
    // There is one entry per call, recording where the samples lie, their first value and how many
    // frames were passed.
    struct Seen {
        const double* data;
        double first;
        size_t frames;
    };
    std::vector<Seen> seen;
    std::vector<CodecLatticeResult> answers;

    SignalScan as_scan() {
        // The callable captures this, so the RecordingScan must outlive it and must not be moved
        // while it is in use.
        return [this](std::span<const double> samples, std::span<const uint64_t> frames,
                      const GridScanConfig& config, const LatticeSearchParams&) {
            // Every scan must receive a non-empty multiplier list.
            EXPECT_FALSE(config.multipliers.empty());
            seen.push_back({samples.data(), samples.empty() ? 0.0 : samples[0], frames.size()});
            const size_t i = seen.size() - 1;
            // Answers are given out in call order. Once the list runs out, each call reports score
            // 0, offset 0 and NoEvidence.
            return i < answers.size() ? answers[i] : result(0.0, 0, LatticeState::NoEvidence);
        };
    }
};

std::vector<double> constant(size_t length, double value) {
    return std::vector<double>(length, value);
}

}  // namespace

TEST(LossyScreen, LabelsAfterTrimmingAndLowerCasing) {
    struct Case {
        const char* label;
        bool lossy;
    };
    // Trimming follows the Unicode White_Space property on UTF-8, and the comparison ignores case.
    // Inner spaces ("mp 3"), suffixes ("aac-lc"), the empty label and malformed byte sequences are
    // not lossy.
    const Case cases[] = {
        {"MP3", true},
        {"Vorbis", true},
        {" aac\t", true},
        {"\xc2\xa0opus\xe3\x80\x80", true},
        {"EAC3\n", true},
        {"wmav2", true},
        {"mp1", true},
        {"PCM", false},
        {"FLAC", false},
        {"ALAC", false},
        {"mp 3", false},
        {"", false},
        {"aac-lc", false},
        {"\xe2\x80\x8b"
         "aac",
         false},                     // zero-width space is not White_Space
        {"mp3\xe2\x80\xa9", true},   // paragraph separator
        {"\xc0\xa0mp3", false},      // an overlong space is no character
        {"\xe0\x80\xa0mp3", false},  // nor in three bytes
        {"mp3\xe2\x80", false},      // a cut sequence
    };
    for (const Case& c : cases) EXPECT_EQ(is_lossy_codec_label(c.label), c.lossy) << c.label;

    // The error carries the label as given, untrimmed.
    const auto lossy = lossy_screen(std::string(" MP3 "));
    ASSERT_TRUE(lossy.has_value());
    EXPECT_EQ(*lossy, LatticeSearchError::already_lossy(" MP3 "));
    EXPECT_EQ(lossy_screen(std::string("FLAC")), std::nullopt);
    // An absent label passes the screen.
    EXPECT_EQ(lossy_screen(std::nullopt), std::nullopt);
}

TEST(Deinterleave, KeepsTheFirstTwoChannelsOfWholeFrames) {
    const std::vector<float> three = {1, 2, 3, 4, 5, 6, 7};
    // Seven samples over three channels make two whole frames. The seventh sample and the third
    // channel are dropped, and floats widen to doubles.
    EXPECT_EQ(deinterleave(three, 3), (std::vector<std::vector<double>>{{1.0, 4.0}, {2.0, 5.0}}));
    const std::vector<float> mono = {0.5f, -0.25f};
    EXPECT_EQ(deinterleave(mono, 1), (std::vector<std::vector<double>>{{0.5, -0.25}}));
    // Zero channels yield no channels at all.
    EXPECT_TRUE(deinterleave(mono, 0).empty());
}

TEST(LouderOf, LevelsAndChoice) {
    // Four whole frames give two windows; index 2 counts but adds nothing.
    const std::vector<double> signal = constant(4096, 0.5);
    const double level = window_level(signal, 1024, 0);
    const std::vector<uint64_t> selection = {0, 2};
    EXPECT_DOUBLE_EQ(mean_selected_level(signal, selection), level / 2.0);
    // An empty selection reads as -inf.
    EXPECT_EQ(mean_selected_level(signal, {}), -inf);

    // prefer_second is true only when the second value is strictly greater or either value is NaN.
    // Ties, -inf included, keep the first.
    EXPECT_FALSE(prefer_second(1.0, 1.0));
    EXPECT_FALSE(prefer_second(2.0, 1.0));
    EXPECT_TRUE(prefer_second(1.0, 2.0));
    EXPECT_TRUE(prefer_second(nan, 1.0));
    EXPECT_TRUE(prefer_second(1.0, nan));
    EXPECT_FALSE(prefer_second(-inf, -inf));
}

TEST(CombineLatticeResults, Table) {
    const auto aac = [](double score, LatticeState state) { return result(score, 11, state); };
    const auto mp3 = [](double score, LatticeState state) { return result(score, 22, state); };
    using S = LatticeState;
    struct Case {
        CodecLatticeResult aac;
        CodecLatticeResult mp3;
        std::optional<uint64_t> chosen_offset;  // absent: TooShort
    };
    // A NotRun side drops out, and a lone side counts only with Evidence. Both sides NotRun gives
    // TooShort. Evidence beats NoEvidence. Otherwise the higher score-to-threshold ratio wins,
    // even between two NoEvidence results, and ties or a NaN ratio go to AAC.
    const Case cases[] = {
        {aac(0, S::NotRun), mp3(0.05, S::Evidence), 22},
        {aac(0, S::NotRun), mp3(0.02, S::NoEvidence), std::nullopt},
        {aac(0, S::NotRun), mp3(0, S::NotRun), std::nullopt},
        {aac(0.05, S::Evidence), mp3(0, S::NotRun), 11},
        {aac(0.02, S::NoEvidence), mp3(0, S::NotRun), std::nullopt},
        {aac(0.04, S::Evidence), mp3(0.02, S::NoEvidence), 11},
        {aac(0.02, S::NoEvidence), mp3(0.04, S::Evidence), 22},
        {aac(0.04, S::Evidence), mp3(0.05, S::Evidence), 22},
        {aac(0.05, S::Evidence), mp3(0.05, S::Evidence), 11},
        {aac(0.02, S::NoEvidence), mp3(0.02, S::NoEvidence), 11},
        {aac(0.01, S::NoEvidence), mp3(0.02, S::NoEvidence), 22},
        {aac(0.02, S::NoEvidence), mp3(nan, S::NoEvidence), 11},
    };
    for (const Case& c : cases) {
        const LatticeOutcome outcome = combine_lattice_results(c.aac, c.mp3, 0.031, 0.031);
        if (!c.chosen_offset) {
            ASSERT_FALSE(outcome.has_value());
            EXPECT_EQ(outcome.error(), LatticeSearchError::too_short());
        } else {
            ASSERT_TRUE(outcome.has_value());
            EXPECT_EQ(outcome->offset, *c.chosen_offset);
            // The chosen side's result is returned whole.
            EXPECT_EQ(*outcome, *c.chosen_offset == 11 ? c.aac : c.mp3);
        }
    }
    // The ratio uses each side's own threshold.
    const LatticeOutcome scaled =
        combine_lattice_results(aac(0.04, S::Evidence), mp3(0.05, S::Evidence), 0.031, 0.1);
    EXPECT_EQ(scaled->offset, 11u);
}

TEST(AacLatticeSearch, ChoosesTheLouderOfEachPair) {
    struct Case {
        double left;
        double right;
        double first_first;   // first sample of the L or R signal scanned
        double second_first;  // first sample of the mid or side signal scanned
    };
    // Here mid is L + R and side is L - R, unhalved; for 0.25 and 0.5 they are 0.75 and -0.25.
    const Case cases[] = {
        {0.5, 0.5, 0.5, 1.0},     // identical: S is silent, L and R tie
        {0.5, -0.5, 0.5, 1.0},    // L and R tie on level, L kept; M is silent
        {0.25, 0.5, 0.5, 0.75},   // R louder; M louder than S
        {0.5, -0.25, 0.5, 0.75},  // S = L - R louder than M
    };
    for (const Case& c : cases) {
        const std::vector<std::vector<double>> channels = {constant(10240, c.left),
                                                           constant(10240, c.right)};
        RecordingScan scan;
        const CodecLatticeResult side = aac_lattice_search(channels, 44100, scan.as_scan());
        // No answers were set, so the default score 0 gives NoEvidence.
        EXPECT_EQ(side, result(0.0, 0, LatticeState::NoEvidence));
        ASSERT_EQ(scan.seen.size(), 2u);
        EXPECT_EQ(scan.seen[0].first, c.first_first) << c.left << " " << c.right;
        EXPECT_EQ(scan.seen[1].first, c.second_first) << c.left << " " << c.right;
        // 10240 samples make ten 1024-sample frames, from which eight are selected.
        EXPECT_EQ(scan.seen[0].frames, 8u);
    }
}

TEST(AacLatticeSearch, KeepsTheStrictlyBestScanAndItsState) {
    const std::vector<std::vector<double>> stereo = {constant(10240, 0.5), constant(10240, 0.1)};
    RecordingScan tie;
    // Equal scores keep the first scan. Its 0.031 is not above the threshold, and the second
    // scan's Evidence claim is ignored.
    tie.answers = {result(0.031, 5, LatticeState::NoEvidence),
                   result(0.031, 9, LatticeState::Evidence)};
    EXPECT_EQ(aac_lattice_search(stereo, 48000, tie.as_scan()),
              result(0.031, 5, LatticeState::NoEvidence));

    RecordingScan better;
    better.answers = {result(0.02, 5, LatticeState::NoEvidence),
                      result(0.04, 9, LatticeState::Evidence)};
    EXPECT_EQ(aac_lattice_search(stereo, 48000, better.as_scan()),
              result(0.04, 9, LatticeState::Evidence));

    RecordingScan not_run;
    // A NotRun scan makes the whole side NotRun, even next to a score of 0.9.
    not_run.answers = {result(0.9, 5, LatticeState::Evidence), CodecLatticeResult::not_run()};
    EXPECT_EQ(aac_lattice_search(stereo, 48000, not_run.as_scan()).state, LatticeState::NotRun);

    const std::vector<std::vector<double>> mono = {constant(10240, 0.5)};
    RecordingScan single;
    // Mono gives a single scan. The state comes from the score, not from the answer: 0.05 is above
    // 0.031, so it becomes Evidence.
    single.answers = {result(0.05, 17, LatticeState::NoEvidence)};
    EXPECT_EQ(aac_lattice_search(mono, 32000, single.as_scan()),
              result(0.05, 17, LatticeState::Evidence));
    EXPECT_EQ(single.seen.size(), 1u);

    // One sample short of ten frames gives NotRun, and no scan runs at all.
    const std::vector<std::vector<double>> too_short = {constant(10239, 0.5)};
    RecordingScan unused;
    EXPECT_EQ(aac_lattice_search(too_short, 44100, unused.as_scan()).state, LatticeState::NotRun);
    EXPECT_TRUE(unused.seen.empty());
}

TEST(Mp3LatticeSearch, ScansAllFourSignalsWithHalvedMidAndSide) {
    const std::vector<std::vector<double>> stereo = {constant(6336, 0.5), constant(6336, 0.25)};
    RecordingScan scan;
    // The second and third scans tie at 0.05, and the earlier one, offset 2, wins.
    scan.answers = {
        result(0.01, 1, LatticeState::NoEvidence), result(0.05, 2, LatticeState::Evidence),
        result(0.05, 3, LatticeState::Evidence), result(0.02, 4, LatticeState::NoEvidence)};
    EXPECT_EQ(mp3_lattice_search(stereo, 44100, LatticeSearchParams::mp3(), scan.as_scan()),
              result(0.05, 2, LatticeState::Evidence));
    ASSERT_EQ(scan.seen.size(), 4u);
    EXPECT_EQ(scan.seen[0].first, 0.5);
    EXPECT_EQ(scan.seen[1].first, 0.25);
    // Mid is (0.5 + 0.25) / 2 = 0.375 and side is (0.5 - 0.25) / 2 = 0.125.
    EXPECT_EQ(scan.seen[2].first, 0.375);
    EXPECT_EQ(scan.seen[3].first, 0.125);

    RecordingScan unused;
    // An unsupported rate, fewer samples than eleven 576-sample frames (6336), and an empty
    // SignalScan each give NotRun without scanning.
    EXPECT_EQ(mp3_lattice_search(stereo, 22050, LatticeSearchParams::mp3(), unused.as_scan()).state,
              LatticeState::NotRun);
    const std::vector<std::vector<double>> too_short = {constant(6335, 0.5)};
    EXPECT_EQ(
        mp3_lattice_search(too_short, 44100, LatticeSearchParams::mp3(), unused.as_scan()).state,
        LatticeState::NotRun);
    EXPECT_TRUE(unused.seen.empty());
    EXPECT_EQ(mp3_lattice_search(stereo, 44100, LatticeSearchParams::mp3(), SignalScan{}).state,
              LatticeState::NotRun);
}

TEST(SearchDecodedPcm, ErrorsInStepOrder) {
    RecordingScan aac, mp3;
    const LatticeScanners scanners{aac.as_scan(), mp3.as_scan()};
    const auto expect_error = [&](InterleavedPcm pcm, const LatticeSearchError& error) {
        const LatticeOutcome outcome = search_decoded_pcm(pcm, scanners);
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error(), error) << error.to_string();
    };
    // The rate is checked first, so even with no samples 96 kHz is reported as unsupported_rate.
    expect_error({{}, 2, 96000}, LatticeSearchError::unsupported_rate(96000));
    expect_error({std::vector<float>(20000, 0.1f), 1, 16000},
                 LatticeSearchError::unsupported_rate(16000));
    // Next come the samples: none at all, zero channels, or fewer samples than one whole frame of
    // four channels.
    expect_error({{}, 2, 44100}, LatticeSearchError::no_samples());
    expect_error({{0.1f, 0.2f}, 0, 44100}, LatticeSearchError::no_samples());
    expect_error({{0.1f, 0.2f, 0.3f}, 4, 44100}, LatticeSearchError::no_samples());
    // Under 6336 samples per channel neither side can select its frames.
    expect_error({std::vector<float>(2 * 6335, 0.1f), 2, 48000}, LatticeSearchError::too_short());
    // No error path reaches either scanner.
    EXPECT_TRUE(aac.seen.empty());
    EXPECT_TRUE(mp3.seen.empty());
}

TEST(SearchDecodedPcm, BetweenTheTwoLengthsOnlyMp3EvidenceCounts) {
    // 8000 frames: enough granules for the MP3 side, too few frames for the AAC side.
    const InterleavedPcm pcm{std::vector<float>(2 * 8000, 0.1f), 2, 44100};
    RecordingScan aac, mp3_without, mp3_with;
    mp3_with.answers = {result(0.04, 7, LatticeState::Evidence)};
    // MP3 without evidence gives TooShort; at the same length, an Evidence answer is returned as
    // it is.
    EXPECT_EQ(search_decoded_pcm(pcm, {aac.as_scan(), mp3_without.as_scan()}).error(),
              LatticeSearchError::too_short());
    EXPECT_EQ(*search_decoded_pcm(pcm, {aac.as_scan(), mp3_with.as_scan()}),
              result(0.04, 7, LatticeState::Evidence));
    EXPECT_TRUE(aac.seen.empty());

    // The MP3 worker missing: AAC without evidence is TooShort, with evidence Ok.
    const InterleavedPcm longer{std::vector<float>(12000, 0.1f), 1, 44100};
    RecordingScan aac_weak, aac_strong;
    aac_strong.answers = {result(0.2, 3, LatticeState::Evidence)};
    // An empty SignalScan leaves the MP3 side NotRun, so only AAC evidence can give a result.
    EXPECT_EQ(search_decoded_pcm(longer, {aac_weak.as_scan(), {}}).error(),
              LatticeSearchError::too_short());
    EXPECT_EQ(*search_decoded_pcm(longer, {aac_strong.as_scan(), {}}),
              result(0.2, 3, LatticeState::Evidence));
}

TEST(SearchDecodedPcm, AStoppedSearchStartsNoFurtherScan) {
    // 12000 stereo frames: both sides select their frames, two AAC scans and four MP3 scans.
    const InterleavedPcm pcm{std::vector<float>(2 * 12000, 0.1f), 2, 44100};
    for (const bool stop_at_first : {false, true}) {
        std::stop_source stop;
        size_t scans = 0;
        // The scan counts every call and, in the stopping round, requests a stop during the first
        // one.
        const SignalScan scan = [&](std::span<const double>, std::span<const uint64_t>,
                                    const GridScanConfig&, const LatticeSearchParams&) {
            ++scans;
            if (stop_at_first) stop.request_stop();
            return result(0.01, 0, LatticeState::NoEvidence);
        };
        // Both wrapped scanners watch one stop source. After the stop no further scan starts, so
        // one scan runs instead of six.
        search_decoded_pcm(
            pcm, {unless_stopped(scan, stop.get_token()), unless_stopped(scan, stop.get_token())});
        EXPECT_EQ(scans, stop_at_first ? 1u : 6u);
    }
}

TEST(LatticeSearch, EvidenceStartsOneStepAboveTheThreshold) {
    // The threshold itself and the step below it are no evidence; the step above it is.
    struct Case {
        double score;
        LatticeState state;
    };
    // Evidence needs a score strictly above 0.031. The state in the answer is ignored and worked
    // out from the score.
    const Case cases[] = {
        {std::nextafter(0.031, 0.0), LatticeState::NoEvidence},
        {0.031, LatticeState::NoEvidence},
        {std::nextafter(0.031, 1.0), LatticeState::Evidence},
    };
    const std::vector<std::vector<double>> aac_mono = {constant(10240, 0.5)};
    const std::vector<std::vector<double>> aac_stereo = {constant(10240, 0.5),
                                                         constant(10240, 0.1)};
    const std::vector<std::vector<double>> mp3_mono = {constant(6336, 0.5)};
    for (const Case& c : cases) {
        RecordingScan aac;
        aac.answers = {result(c.score, 3, LatticeState::NoEvidence)};
        EXPECT_EQ(aac_lattice_search(aac_mono, 44100, aac.as_scan()), result(c.score, 3, c.state))
            << c.score;
        RecordingScan aac_two;
        // The second scan scores 0, so the stereo search keeps the first.
        aac_two.answers = {result(c.score, 5, LatticeState::NoEvidence),
                           result(0.0, 6, LatticeState::NoEvidence)};
        EXPECT_EQ(aac_lattice_search(aac_stereo, 44100, aac_two.as_scan()),
                  result(c.score, 5, c.state))
            << c.score;
        RecordingScan mp3;
        mp3.answers = {result(c.score, 4, LatticeState::NoEvidence)};
        EXPECT_EQ(mp3_lattice_search(mp3_mono, 44100, LatticeSearchParams::mp3(), mp3.as_scan()),
                  result(c.score, 4, c.state))
            << c.score;
    }
}

}  // namespace quorvik
