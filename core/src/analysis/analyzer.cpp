#include "analysis/analyzer.h"

#include <algorithm>
#include <cmath>

namespace quorvik {

namespace {

// The mono sample of a frame of width above 0: summed in f32 in channel order, divided by
// the width as f32.
inline float mono_sample(std::span<const float> frame) {
    float sum = 0.0f;
    for (const float x : frame) sum += x;
    return sum / static_cast<float>(frame.size());
}

}  // namespace

Analyzer::Analyzer(uint64_t channels, uint32_t sample_rate, AnalysisMask mask)
    : mask_(mask),
      channels_(std::max<uint64_t>(1, channels)),
      plan_(plan_members(channels, sample_rate, mask)),
      stereo_(has_any(mask, mask::stereo), has_any(mask, mask::phase)) {
    if (plan_.loudness) loudness_.emplace(channels_, sample_rate);
    if (plan_.phase) phase_.emplace(sample_rate);
    if (plan_.dc_offset) dc_offset_.emplace(channels_);
    if (plan_.true_peak) true_peak_.emplace(channels_);
    if (plan_.discontinuities) {
        discontinuities_.emplace(channels_, sample_rate, has_any(mask, mask::clicks),
                                 has_any(mask, mask::dropouts));
    }
    if (plan_.hf_stereo) hf_stereo_.emplace(sample_rate);
    if (plan_.bit_depth) bit_depth_.emplace(channels_);
    if (plan_.spectrum) spectrum_.emplace();
    if (plan_.direct_mdct) mdct_.emplace(DirectMdct::shared());
    for (const AnalyzerUnitRow& row : analyzer_units) {
        if (row.built(plan_)) built_units_[built_count_++] = row.unit;
    }
}

Analyzer::Analyzer(Analyzer&&) noexcept = default;
Analyzer& Analyzer::operator=(Analyzer&&) noexcept = default;
Analyzer::~Analyzer() = default;

// Each case feeds the unit's members frame after frame, in the order the members' results
// depend on; no other unit shares their state. Inlined into both feeds, so that the frame
// feed's blocks of one frame lose their loops.
[[gnu::always_inline]] inline void Analyzer::step(AnalyzerUnit unit, const FrameBlock& block) {
    const size_t n = block.frames;
    if (n == 0) return;
    const size_t width = n == 1 ? block.samples.size() : block.samples.size() / n;
    const auto frame_at = [&](size_t i) { return block.samples.subspan(i * width, width); };
    // The DC offset and high-frequency stereo members have a block entry, for whole frames of
    // the analyzer's width; a frame of another width stops them only as a frame of its own,
    // and one frame is cheaper as a frame.
    const bool whole_frames = n > 1 && width == channels_;
    switch (unit) {
        case AnalyzerUnit::stereo:
            for (size_t i = 0; i < n; ++i) {
                const auto frame = frame_at(i);
                stereo_.check(frame, channels_);
                // Only the first two channels enter the stereo sums.
                if (frame.size() >= 2 && channels_ >= 2) stereo_.add(frame[0], frame[1]);
            }
            return;
        case AnalyzerUnit::loudness:
            for (size_t i = 0; i < n; ++i) loudness_->push_frame(frame_at(i));
            return;
        case AnalyzerUnit::phase:
            for (size_t i = 0; i < n; ++i) phase_->push_frame(frame_at(i));
            return;
        case AnalyzerUnit::dc_offset:
            if (whole_frames) {
                dc_offset_->push_frames(block.samples);
            } else {
                for (size_t i = 0; i < n; ++i) dc_offset_->push_frame(frame_at(i));
            }
            return;
        case AnalyzerUnit::levels:
            for (size_t i = 0; i < n; ++i) {
                const auto frame = frame_at(i);
                if (plan_.clipping) clip_.process(frame);
                // Without the clipping pass, the peak alone.
                if (plan_.sample_peak) clip_.raise_peak(frame);
                if (plan_.dynamics) {
                    dynamics_.add_frame(DynamicsMeter::sum_of_squares(frame), frame.size());
                    dynamics_.close_block();
                }
            }
            return;
        case AnalyzerUnit::true_peak:
            for (size_t i = 0; i < n; ++i) true_peak_->process(frame_at(i));
            return;
        case AnalyzerUnit::discontinuities:
            for (size_t i = 0; i < n; ++i) discontinuities_->push_frame(frame_at(i));
            return;
        case AnalyzerUnit::hf_stereo:
            if (whole_frames) {
                hf_stereo_->push_frames(block.samples);
            } else {
                for (size_t i = 0; i < n; ++i) hf_stereo_->push_frame(frame_at(i));
            }
            return;
        case AnalyzerUnit::bit_depth:
            if (block.ints) {
                // A frame's integers are as many as it came with.
                const size_t ints = n == 1 ? block.ints->size() : block.ints->size() / n;
                for (size_t i = 0; i < n; ++i) {
                    bit_depth_->push_frame(block.ints->subspan(i * ints, ints));
                }
            } else {
                for (size_t i = 0; i < n; ++i) bit_depth_->push_frame(std::nullopt);
            }
            return;
        // The spectrum and the direct MDCT take the mono downmix.
        case AnalyzerUnit::spectrum:
            for (size_t i = 0; i < n; ++i) spectrum_->push(mono_sample(frame_at(i)));
            return;
        case AnalyzerUnit::direct_mdct:
            for (size_t i = 0; i < n; ++i) mdct_->push(mono_sample(frame_at(i)));
            return;
    }
}

void Analyzer::push_frame(std::span<const float> frame,
                          std::optional<std::span<const int32_t>> ints) {
    const FrameBlock one{frame, ints, 1};
    if (frame.empty()) {
        // Stereo validity, loudness, phase and DC offset check the width of each frame, so a
        // frame of width 0 stops them; nothing else sees it.
        for (const AnalyzerUnit unit : built_units()) {
            if (unit == AnalyzerUnit::stereo || unit == AnalyzerUnit::loudness ||
                unit == AnalyzerUnit::phase || unit == AnalyzerUnit::dc_offset) {
                step(unit, one);
            }
        }
        return;
    }
    ++frames_;
    for (const AnalyzerUnit unit : built_units()) step(unit, one);
}

std::vector<AnalyzerUnit> Analyzer::units() const {
    const auto built = built_units();
    return {built.begin(), built.end()};
}

void Analyzer::push_block(const FrameBlock& block) {
    for (const AnalyzerUnit unit : built_units()) feed_unit(unit, block);
    count_frames(block.frames);
}

void Analyzer::feed_unit(AnalyzerUnit unit, const FrameBlock& block) {
    // The block's frames, and nothing past them, so that the step finds their width.
    const size_t values = block.frames * channels_;
    FrameBlock frames{block.samples.first(values), std::nullopt, block.frames};
    if (block.ints) frames.ints = block.ints->first(values);
    step(unit, frames);
}

Measurements Analyzer::finish(uint32_t sample_rate, std::optional<uint32_t> container_bits) && {
    Measurements m;

    if (spectrum_) spectrum_->finish_last_block();

    if (spectrum_) {
        m.spectrum_db = spectrum_->spectrum_db();
        const Bandwidth bw = measure_bandwidth(m.spectrum_db, sample_rate);
        m.bandwidth_hz = bw.hz;
        m.bandwidth_fraction = bw.fraction;
    }

    if (plan_.dynamics) dynamics_.finish_partial_block();

    if (has_any(mask_, mask::authenticity | mask::clipping | mask::dynamics)) {
        m.sample_peak = std::min(clip_.peak(), 1.0f);
        m.sample_peak_dbfs = level_db(m.sample_peak);
        m.clipped_samples = clip_.clipped_samples();
        m.clip_events = clip_.clip_events();
        m.clipping_detected = m.clip_events != 0;
    }

    if (true_peak_) {
        true_peak_->flush();
        m.true_peak = true_peak_->peak();
        m.true_peak_dbtp = level_db(m.true_peak);
    } else {
        // Without the oversampling meter the true peak is the sample peak.
        m.true_peak = m.sample_peak;
        m.true_peak_dbtp = m.sample_peak_dbfs;
    }

    if (plan_.dynamics) m.crest_db = dynamics_.crest_db(clip_.peak());

    if (plan_.stereo_sums && stereo_.valid()) {
        if (has_any(mask_, mask::stereo) && channels_ >= 2) m.mono = stereo_.mono(frames_);
        if (has_any(mask_, mask::phase)) {
            if (const auto c = stereo_.correlation()) {
                m.correlation = static_cast<float>(*c);
                m.phase_inverted = *c <= -0.95;
            }
        }
    }

    if (hf_stereo_) m.hf_stereo = hf_stereo_->finish();

    if (bit_depth_) {
        if (const auto s = bit_depth_->summary(container_bits)) {
            m.effective_bits = s->effective_bits;
            m.bits_in_use = s->bits_in_use;
            m.grid_below_bits_in_use = s->grid_below_bits_in_use;
        }
    }

    if (mdct_) {
        const MdctCutoffSummary s = mdct_->summary();
        m.mdct_cutoff_fraction = s.cutoff_fraction;
        m.mdct_level_above_cutoff_db = s.level_above_cutoff_db;
        m.mdct_cutoff_share = s.cutoff_share;
    }

    // Integrated loudness, the loudest windows and the loudness range.
    if (loudness_) std::move(*loudness_).finish(m);

    if (stereo_.valid() && has_any(mask_, mask::stereo) && channels_ == 2) {
        m.balance = stereo_.balance();
    }

    if (dc_offset_) {
        if (auto r = dc_offset_->result()) {
            m.dc_offsets = std::move(r->offsets);
            m.dc_offset_max = r->max_magnitude;
        }
    }

    if (phase_) m.phase = phase_->finish();

    if (discontinuities_) m.discontinuities = std::move(*discontinuities_).finish();

    // The members are released with the analyzer.
    Analyzer released = std::move(*this);
    return m;
}

}  // namespace quorvik
