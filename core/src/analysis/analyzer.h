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

// Every unit, in the order above.
inline constexpr std::array<AnalyzerUnit, 11> all_units = {
    AnalyzerUnit::stereo,          AnalyzerUnit::loudness,    AnalyzerUnit::phase,
    AnalyzerUnit::dc_offset,       AnalyzerUnit::levels,      AnalyzerUnit::true_peak,
    AnalyzerUnit::discontinuities, AnalyzerUnit::hf_stereo,   AnalyzerUnit::bit_depth,
    AnalyzerUnit::spectrum,        AnalyzerUnit::direct_mdct,
};

class AnalyzerFeed;

class Analyzer {
  public:
    // Builds every member the mask, channel count and rate call for. Cannot fail; a channel
    // count of 0 is taken as 1.
    Analyzer(uint64_t channels, uint32_t sample_rate, AnalysisMask mask);

    Analyzer(Analyzer&&) noexcept;
    Analyzer& operator=(Analyzer&&) noexcept;
    ~Analyzer();

    // Feeds one frame to the members; `ints` carries the same samples as native-scale integers
    // when the source has them. A member that cannot take a frame (wrong width, NaN) stops.
    void push_frame(std::span<const float> frame, std::optional<std::span<const int32_t>> ints);

    // Runs a block of whole frames of the analyzer's width through every built member, one
    // unit after another over the whole block: the results are those of `push_frame` on each
    // frame in turn, while each member's loop runs without the others between its frames.
    void push_block(const FrameBlock& block);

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
    friend class AnalyzerFeed;

    // Whether this analyzer has built the members of `unit`.
    bool has_unit(AnalyzerUnit unit) const;
    // What `push_frame` does for one unit's members, over every frame of a block whose
    // frames all have the analyzer's width (so none is of width 0).
    void feed_unit(AnalyzerUnit unit, const FrameBlock& block);
    // The frame count that `push_frame` keeps, for frames fed through units.
    void count_frames(size_t frames) { frames_ += frames; }

    AnalysisMask mask_;
    uint64_t channels_;
    uint64_t frames_ = 0;
    MemberPlan plan_;

    // Members in the order `push_frame` feeds them; an empty optional is a member that was
    // not built and costs nothing per frame.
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
