/*
 * Streams samples through a ring that holds one region. At each frame end it finalises one
 * window's level and offers the window whose region has just completed to a bounded,
 * loudness-ordered selection. An accepted window copies the ring, oldest sample first, into a kept
 * slot, and finish gathers the kept regions in selection order. Calls must come in stream order,
 * since the ring position, the pending levels and the two running sums each assume one sample per
 * push.
 */
#include "transcode/window_regions.h"

#include <algorithm>
#include <cmath>

namespace quorvik {

WindowRegionSelector::WindowRegionSelector(uint64_t frame, uint64_t skip, uint64_t count,
                                           bool stereo, double mid_factor)
    : enabled_(frame != 0 && count != 0),
      stereo_(stereo),
      mid_factor_(mid_factor),
      frame_(frame),
      count_(count),
      region_frames_(std::max<uint64_t>(skip, 2) + 1),
      region_(enabled_ ? region_frames_ * frame : 0) {
    if (!enabled_) return;
    ring_left_.assign(region_, 0.0);
    if (stereo_) ring_right_.assign(region_, 0.0);
    pending_levels_.assign(region_frames_, 0.0);
    best_.reserve(count_);
    kept_left_.assign(count_ * region_, 0.0);
    if (stereo_) kept_right_.assign(count_ * region_, 0.0);
}

void WindowRegionSelector::end_frame() {
    in_frame_ = 0;
    // done is the 0-based index of the frame that just ended.
    const uint64_t done = frames_done_++;
    // The window that began a frame ago is complete: its level as window_level forms it.
    if (done >= 1) pending_levels_[(done - 1) % region_frames_] = 10.0 * std::log10(previous_);
    previous_ = current_;
    current_ = -0.0;
    // The window whose region ends with this frame may enter the selection.
    if (done + 1 >= region_frames_) {
        const uint64_t index = done + 1 - region_frames_;
        // With 3 region frames, the end of frame 2 offers window 0. Its level was stored at the
        // end of frame 1, and the ring now holds frames 0 to 2.
        offer(index, pending_levels_[index % region_frames_]);
    }
}

void WindowRegionSelector::offer(uint64_t index, double level) {
    ++offered_;
    // Every earlier window has a lower index, so an equal level ranks after it.
    uint64_t slot = best_.size();
    if (best_.size() == count_) {
        // A full selection admits only a level strictly above its quietest entry, which is evicted
        // and hands its kept slot to the newcomer.
        if (!(level > best_.back().level)) return;
        slot = best_.back().slot;
        best_.pop_back();
    }
    // Inserted before the first strictly quieter entry, so equal levels keep ascending index
    // order.
    const auto at = std::find_if(best_.begin(), best_.end(),
                                 [level](const Entry& e) { return e.level < level; });
    best_.insert(at, Entry{level, index, slot});

    // The ring holds the region in order from ring_at_ on.
    const auto keep = [this, slot](const std::vector<double>& ring, std::vector<double>& kept) {
        const auto out = kept.begin() + static_cast<std::ptrdiff_t>(slot * region_);
        const auto split = ring.begin() + static_cast<std::ptrdiff_t>(ring_at_);
        // Copies ring_at_..end, then begin..ring_at_, after it, unrolling the ring oldest first.
        std::copy(ring.begin(), split, std::copy(split, ring.end(), out));
    };
    keep(ring_left_, kept_left_);
    if (stereo_) keep(ring_right_, kept_right_);
}

std::optional<SelectedRegions> WindowRegionSelector::finish() const {
    // No selection when disabled (frame or count of 0) or when fewer than count windows ever
    // became eligible.
    if (!enabled_ || offered_ < count_) return std::nullopt;
    SelectedRegions out;
    out.frame = frame_;
    out.region = region_;
    out.left.reserve(count_ * region_);
    if (stereo_) out.right.reserve(count_ * region_);
    for (uint64_t k = 0; k < best_.size(); ++k) {
        const Entry& e = best_[k];
        out.frames.push_back(e.index);
        // The kept regions sit back to back in the region signals, so the k-th selected window
        // starts at frame k * region_frames_ there.
        out.local.push_back(k * region_frames_);
        const auto from = static_cast<std::ptrdiff_t>(e.slot * region_);
        const auto length = static_cast<std::ptrdiff_t>(region_);
        out.left.insert(out.left.end(), kept_left_.begin() + from,
                        kept_left_.begin() + from + length);
        if (stereo_) {
            out.right.insert(out.right.end(), kept_right_.begin() + from,
                             kept_right_.begin() + from + length);
        }
    }
    return out;
}

}  // namespace quorvik
