#pragma once
// The streaming measurement engine of one decoded stream: built from the stream's channel
// count, sample rate and the requested analyses, fed every frame in stream order, and
// finished once into `Measurements`. Nothing depends on how the frames were chunked.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "analysis/analysis_mask.h"
#include "analysis/bit_depth.h"
#include "analysis/dc_offset.h"
#include "analysis/discontinuities/discontinuities.h"
#include "analysis/dynamics.h"
#include "analysis/hf_stereo.h"
#include "analysis/levels.h"
#include "analysis/loudness.h"
#include "analysis/mdct.h"
#include "analysis/measurements.h"
#include "analysis/member_plan.h"
#include "analysis/phase.h"
#include "analysis/spectrum.h"
#include "analysis/stereo_sums.h"
#include "analysis/true_peak.h"

namespace quorvik {

// A run of whole frames of the analyzer's width, interleaved, with their native integers
// (same layout) when the stream carries them.
struct FrameBlock {
    std::span<const float> samples;
    std::optional<std::span<const int32_t>> ints;
    size_t frames = 0;
};

// Groups of members that share no state with one another. Each unit can be fed whole blocks
// on a thread of its own: it still sees every frame in stream order, so its results are
// those of frame-by-frame pushing.
enum class AnalyzerUnit : uint8_t {
    stereo,  // stereo validity and the sums of the first two channels
    loudness,
    phase,
    dc_offset,
    levels,  // clipping, sample peak and dynamics
    true_peak,
    discontinuities,
    hf_stereo,
    bit_depth,
    spectrum,     // mono downmix into the averaged spectrum
    direct_mdct,  // mono downmix into the direct-MDCT cutoff test
};

// What the feeds know of a unit: its rough cost per second of 44.1 kHz stereo audio (in
// arbitrary units; it only decides which units share a worker, never what a unit computes),
// and whether an analyzer's plan builds its members.
struct AnalyzerUnitRow {
    AnalyzerUnit unit;
    uint32_t cost;
    bool (*built)(const MemberPlan& plan);
};

// Every unit, in the order above.
inline constexpr std::array<AnalyzerUnitRow, 11> analyzer_units = {{
    {AnalyzerUnit::stereo, 10, [](const MemberPlan& p) { return p.stereo_sums; }},
    {AnalyzerUnit::loudness, 64, [](const MemberPlan& p) { return p.loudness; }},
    {AnalyzerUnit::phase, 147, [](const MemberPlan& p) { return p.phase; }},
    {AnalyzerUnit::dc_offset, 10, [](const MemberPlan& p) { return p.dc_offset; }},
    {AnalyzerUnit::levels, 30,
     [](const MemberPlan& p) { return p.clipping || p.sample_peak || p.dynamics; }},
    {AnalyzerUnit::true_peak, 76, [](const MemberPlan& p) { return p.true_peak; }},
    {AnalyzerUnit::discontinuities, 74, [](const MemberPlan& p) { return p.discontinuities; }},
    {AnalyzerUnit::hf_stereo, 116, [](const MemberPlan& p) { return p.hf_stereo; }},
    {AnalyzerUnit::bit_depth, 147, [](const MemberPlan& p) { return p.bit_depth; }},
    {AnalyzerUnit::spectrum, 45, [](const MemberPlan& p) { return p.spectrum; }},
    {AnalyzerUnit::direct_mdct, 50, [](const MemberPlan& p) { return p.direct_mdct; }},
}};

// The row of `unit`.
constexpr const AnalyzerUnitRow& unit_row(AnalyzerUnit unit) {
    return analyzer_units[static_cast<size_t>(unit)];
}

static_assert([] {
    for (size_t i = 0; i < analyzer_units.size(); ++i) {
        if (static_cast<size_t>(analyzer_units[i].unit) != i) return false;
    }
    return true;
}());

class Analyzer {
  public:
    // Builds every member the mask, channel count and rate call for. Cannot fail; a channel
    // count of 0 is taken as 1.
    Analyzer(uint64_t channels, uint32_t sample_rate, AnalysisMask mask);

    Analyzer(Analyzer&&) noexcept;
    Analyzer& operator=(Analyzer&&) noexcept;
    ~Analyzer();

    // Feeds one frame to the members, as a block of one frame; `ints` carries the same samples
    // as native-scale integers when the source has them. A member that cannot take a frame
    // (wrong width, NaN) stops; a frame of width 0 reaches only the members that check the
    // width of every frame, and is not counted.
    void push_frame(std::span<const float> frame, std::optional<std::span<const int32_t>> ints);

    // Runs a block of whole frames of the analyzer's width through every built member, one
    // unit after another over the whole block: the results are those of `push_frame` on each
    // frame in turn, while each member's loop runs without the others between its frames.
    void push_block(const FrameBlock& block);

    // The part of `push_block` that falls to one unit's members, for a feed that runs the
    // units on threads of their own (no other unit shares their state). Such a feed hands
    // every block to every built unit, each unit's blocks in stream order on one thread at a
    // time, and counts each block once with `count_frames`.
    void feed_unit(AnalyzerUnit unit, const FrameBlock& block);
    // Adds to the frame count for frames fed through `feed_unit`.
    void count_frames(size_t frames) { frames_ += frames; }

    // Finishes every member and releases the analyzer. `container_bits` is the container's
    // bits per sample, absent when unknown.
    Measurements finish(uint32_t sample_rate, std::optional<uint32_t> container_bits) &&;

    AnalysisMask mask() const { return mask_; }
    uint64_t channels() const { return channels_; }
    uint64_t frames() const { return frames_; }
    // The members this analyzer was built with.
    const MemberPlan& plan() const { return plan_; }

    // The units this analyzer has built members for.
    std::vector<AnalyzerUnit> units() const;

  private:
    // The one step of each unit, for the frame and the block feed alike: what its members do
    // with every frame of `block`, in stream order. The frames share one width, which need
    // not be the analyzer's: a pushed frame of another width reaches the members as it came.
    void step(AnalyzerUnit unit, const FrameBlock& block);
    // The units built, in table order.
    std::span<const AnalyzerUnit> built_units() const {
        return std::span(built_units_).first(built_count_);
    }

    AnalysisMask mask_;
    uint64_t channels_;
    uint64_t frames_ = 0;
    MemberPlan plan_;
    std::array<AnalyzerUnit, analyzer_units.size()> built_units_{};
    size_t built_count_ = 0;

    // Members by unit, in the order of the units; an empty optional is a member that was not
    // built and costs nothing per frame.
    StereoSums stereo_;
    std::optional<LoudnessMeter> loudness_;
    std::optional<PhaseAnalyzer> phase_;
    std::optional<DcOffsetMeter> dc_offset_;
    ClipMeter clip_;
    DynamicsMeter dynamics_;
    std::optional<TruePeakMeter> true_peak_;
    std::optional<Discontinuities> discontinuities_;
    // Absent when not built; otherwise active until a frame invalidates it.
    std::optional<HfStereoAnalyzer> hf_stereo_;
    std::optional<BitDepthAnalyzer> bit_depth_;
    std::optional<SpectrumAnalyzer> spectrum_;
    std::optional<MdctCutoffTest> mdct_;
};

}  // namespace quorvik
