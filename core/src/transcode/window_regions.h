#pragma once
// The frame choice of a lattice search made while the samples stream past, keeping only the
// samples the selected windows' scans can reach, so no whole-file signal is held. Choice and
// kept samples equal those of select_frames over the whole signal.

#include <cstdint>
#include <optional>
#include <vector>

namespace quorvik {

// The selected windows of one signal and the channel samples around each.
struct SelectedRegions {
    std::vector<uint64_t> frames;  // window indices in the whole signal, loudest first
    std::vector<uint64_t> local;   // the same windows' indices in the region signals
    std::vector<double> left;      // region k at [k * region, (k + 1) * region)
    std::vector<double> right;     // empty for one channel
    uint64_t frame = 0;            // samples per frame
    uint64_t region = 0;           // samples per region, a whole number of frames
};

// Keeps the `count` loudest windows that select_frames(signal, frame, skip, count) would choose
// over the one channel or (left + right) * mid_factor. Only windows whose region (frames
// [w, w + max(skip, 2) + 1)) lies inside the stream are eligible.
class WindowRegionSelector {
  public:
    WindowRegionSelector(uint64_t frame, uint64_t skip, uint64_t count, bool stereo,
                         double mid_factor);

    // One sample frame; `right` is ignored for one channel.
    void push(double left, double right) {
        if (!enabled_) return;
        const double x = stereo_ ? (left + right) * mid_factor_ : left;
        const double square = x * x;
        current_ += square;
        previous_ += square;
        ring_left_[ring_at_] = left;
        if (stereo_) ring_right_[ring_at_] = right;
        if (++ring_at_ == region_) ring_at_ = 0;
        if (++in_frame_ == frame_) end_frame();
    }

    // The selection with its regions; absent as select_frames would be.
    std::optional<SelectedRegions> finish() const;

    // Samples of one region: max(skip, 2) + 1 frames.
    uint64_t region() const { return region_; }

  private:
    struct Entry {
        double level;
        uint64_t index;
        uint64_t slot;
    };

    void end_frame();
    void offer(uint64_t index, double level);

    bool enabled_;
    bool stereo_;
    double mid_factor_;
    uint64_t frame_;
    uint64_t count_;
    uint64_t region_frames_;
    uint64_t region_;

    uint64_t in_frame_ = 0;
    uint64_t frames_done_ = 0;
    uint64_t offered_ = 0;
    // Sums of the window that began one frame ago and of the one that began this frame.
    double previous_ = -0.0;
    double current_ = -0.0;
    // The last region_ samples, oldest at ring_at_ once a frame ends.
    std::vector<double> ring_left_;
    std::vector<double> ring_right_;
    uint64_t ring_at_ = 0;
    // Levels of the windows whose regions are not complete yet, by index mod region_frames_.
    std::vector<double> pending_levels_;
    // The loudest windows so far, loudest first, equal levels by ascending index.
    std::vector<Entry> best_;
    std::vector<double> kept_left_;  // region of slot s at [s * region_, (s + 1) * region_)
    std::vector<double> kept_right_;
};

}  // namespace quorvik
