#include "analysis/analyzer_feed.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace quorvik {

namespace {

// Rough cost of each unit per second of 44.1 kHz stereo audio, in arbitrary units, and of the
// sink; they only decide which units share a worker, never what a unit computes.
uint32_t unit_cost(std::optional<AnalyzerUnit> unit) {
    if (!unit) return 20;
    switch (*unit) {
        case AnalyzerUnit::stereo: return 10;
        case AnalyzerUnit::loudness: return 64;
        case AnalyzerUnit::phase: return 147;
        case AnalyzerUnit::dc_offset: return 10;
        case AnalyzerUnit::levels: return 30;
        case AnalyzerUnit::true_peak: return 76;
        case AnalyzerUnit::discontinuities: return 74;
        case AnalyzerUnit::hf_stereo: return 116;
        case AnalyzerUnit::bit_depth: return 147;
        case AnalyzerUnit::spectrum: return 45;
        case AnalyzerUnit::direct_mdct: return 50;
    }
    return 1;
}

// One thread stays for the route's own decoding.
size_t worker_limit() {
    const unsigned reported = std::thread::hardware_concurrency();
    return reported > 2 ? reported - 1 : 1;
}

}  // namespace

AnalyzerFeed::AnalyzerFeed(Analyzer& analyzer, BlockSink sink)
    : analyzer_(analyzer), sink_(std::move(sink)), width_(analyzer.channels()) {
    std::vector<Task> tasks;
    for (const AnalyzerUnit unit : analyzer.units()) tasks.push_back({unit});
    if (sink_) tasks.push_back({std::nullopt});

    // Costliest first, each onto the least loaded worker; ties go to the earlier one.
    std::stable_sort(tasks.begin(), tasks.end(), [](const Task& a, const Task& b) {
        return unit_cost(a.unit) > unit_cost(b.unit);
    });
    const size_t workers = std::min(tasks.size(), worker_limit());
    assignments_.resize(workers);
    std::vector<uint64_t> load(workers, 0);
    for (const Task& task : tasks) {
        const size_t w = static_cast<size_t>(std::min_element(load.begin(), load.end()) - load.begin());
        assignments_[w].push_back(task);
        load[w] += unit_cost(task.unit);
    }

    slots_.resize(ring_slots);
    for (Slot& slot : slots_) {
        slot.samples.resize(block_frames * width_);
        slot.ints.resize(block_frames * width_);
    }
    progress_ = std::make_unique<Progress[]>(workers);
    workers_.reserve(workers);
    for (size_t w = 0; w < workers; ++w) {
        workers_.emplace_back([this, w] { run_worker(w, assignments_[w]); });
    }
}

AnalyzerFeed::~AnalyzerFeed() {
    if (finished_) return;
    published_.fetch_or(abort_bit, std::memory_order_release);
    published_.notify_all();
    // The workers are joined as `workers_` is released, before everything else.
}

void AnalyzerFeed::wait_for_free_slot() {
    // The slot of block `filling_` last carried block `filling_ - ring_slots`; a worker that
    // failed counts as done with every block.
    if (filling_ < ring_slots) return;
    const uint64_t needed = filling_ - ring_slots + 1;
    for (size_t w = 0; w < workers_.size(); ++w) {
        std::atomic<uint64_t>& done = progress_[w].done;
        uint64_t seen = done.load(std::memory_order_acquire);
        while (seen < needed) {
            done.wait(seen, std::memory_order_acquire);
            seen = done.load(std::memory_order_acquire);
        }
    }
}

AnalyzerFeed::Room AnalyzerFeed::room(bool with_ints) {
    if (slot_open_) {
        const Slot& slot = slots_[filling_ % ring_slots];
        // A block carries integers for all of its frames or for none.
        if (slot.frames == block_frames || slot.with_ints != with_ints) publish();
    }
    if (!slot_open_) {
        wait_for_free_slot();
        Slot& slot = slots_[filling_ % ring_slots];
        slot.frames = 0;
        slot.with_ints = with_ints;
        slot_open_ = true;
    }
    Slot& slot = slots_[filling_ % ring_slots];
    const size_t offset = slot.frames * width_;
    const size_t frames = block_frames - slot.frames;
    return Room{std::span(slot.samples).subspan(offset, frames * width_),
                std::span(slot.ints).subspan(offset, frames * width_), frames};
}

void AnalyzerFeed::commit(size_t frames) {
    slots_[filling_ % ring_slots].frames += frames;
    analyzer_.count_frames(frames);
}

void AnalyzerFeed::push(std::span<const float> samples,
                        std::optional<std::span<const int32_t>> ints) {
    const size_t total = samples.size() / width_;
    size_t done = 0;
    while (done < total) {
        const Room space = room(ints.has_value());
        const size_t n = std::min(space.frames, total - done);
        const size_t first = done * width_;
        std::memcpy(space.samples.data(), samples.data() + first, n * width_ * sizeof(float));
        if (ints) std::memcpy(space.ints.data(), ints->data() + first, n * width_ * sizeof(int32_t));
        commit(n);
        done += n;
    }
}

void AnalyzerFeed::publish() {
    slot_open_ = false;
    ++filling_;
    published_.fetch_add(1, std::memory_order_release);
    published_.notify_all();
}

void AnalyzerFeed::finish() {
    if (slot_open_ && slots_[filling_ % ring_slots].frames > 0) publish();
    slot_open_ = false;
    published_.fetch_or(closed_bit, std::memory_order_release);
    published_.notify_all();
    finished_ = true;
    // Each worker leaves once it has fed every block or failed.
    workers_.clear();
    for (size_t w = 0; w < assignments_.size(); ++w) {
        if (progress_[w].fault) std::rethrow_exception(progress_[w].fault);
    }
}

void AnalyzerFeed::run_worker(size_t index, const std::vector<Task>& tasks) {
    Progress& progress = progress_[index];
    try {
        for (uint64_t block = 0;; ++block) {
            uint64_t state = published_.load(std::memory_order_acquire);
            while ((state & count_mask) <= block && !(state & (closed_bit | abort_bit))) {
                published_.wait(state, std::memory_order_acquire);
                state = published_.load(std::memory_order_acquire);
            }
            if ((state & abort_bit) || (state & count_mask) <= block) return;

            const Slot& slot = slots_[block % ring_slots];
            const size_t values = slot.frames * width_;
            FrameBlock frames{std::span<const float>(slot.samples).first(values), std::nullopt,
                              slot.frames};
            if (slot.with_ints) frames.ints = std::span<const int32_t>(slot.ints).first(values);
            for (const Task& task : tasks) {
                if (task.unit) {
                    analyzer_.feed_unit(*task.unit, frames);
                } else {
                    sink_(frames);
                }
            }
            progress.done.store(block + 1, std::memory_order_release);
            progress.done.notify_all();
        }
    } catch (...) {
        progress.fault = std::current_exception();
        progress.done.store(std::numeric_limits<uint64_t>::max(), std::memory_order_release);
        progress.done.notify_all();
    }
}

}  // namespace quorvik
