#include "analysis/analyzer_feed.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace quorvik {

namespace {

// The cost of a task: its unit's, or for the sink a cost in the units' measure.
uint32_t task_cost(std::optional<AnalyzerUnit> unit) {
    constexpr uint32_t sink_cost = 20;
    return unit ? unit_row(*unit).cost : sink_cost;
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
    for (const AnalyzerUnit unit : analyzer.units()) {
        // The DC offset meter costs less than a wake-up of a worker: it runs on the route's
        // thread as each block is handed over.
        if (unit == AnalyzerUnit::dc_offset) {
            inline_dc_offset_ = true;
        } else {
            tasks.push_back({unit});
        }
    }
    if (sink_) tasks.push_back({std::nullopt});

    // Costliest first, each onto the least loaded worker; ties go to the earlier one.
    std::stable_sort(tasks.begin(), tasks.end(), [](const Task& a, const Task& b) {
        return task_cost(a.unit) > task_cost(b.unit);
    });
    const size_t workers = std::min(tasks.size(), worker_limit());
    assignments_.resize(workers);
    std::vector<uint64_t> load(workers, 0);
    for (const Task& task : tasks) {
        const size_t w =
            static_cast<size_t>(std::min_element(load.begin(), load.end()) - load.begin());
        assignments_[w].push_back(task);
        load[w] += task_cost(task.unit);
    }

    slots_.resize(ring_slots);
    for (Slot& slot : slots_) {
        slot.samples.resize(block_frames * width_);
        slot.ints.resize(block_frames * width_);
    }
    progress_.resize(workers);
    workers_.reserve(workers);
    try {
        for (size_t w = 0; w < workers; ++w) {
            workers_.emplace_back([this, w] { run_worker(w, assignments_[w]); });
        }
    } catch (...) {
        // A worker that cannot start (no thread left, or no memory for its stack) is a fault
        // of the run. The destructor does not run for a constructor that throws, so the
        // workers already started are stopped and joined here, or they would wait for blocks
        // that never come.
        abort_workers();
        workers_.clear();
        throw;
    }
}

AnalyzerFeed::~AnalyzerFeed() {
    if (finished_) return;
    abort_workers();
    // The workers are joined as `workers_` is released, before everything else.
}

void AnalyzerFeed::abort_workers() {
    {
        const std::lock_guard lock(mutex_);
        aborted_ = true;
    }
    published_cv_.notify_all();
}

void AnalyzerFeed::wait_for_free_slot() {
    // The slot of block `filling_` last carried block `filling_ - ring_slots`; a worker that
    // failed counts as done with every block.
    if (filling_ < ring_slots) return;
    const auto all_done = [&](uint64_t needed) {
        for (const Progress& p : progress_) {
            if (p.done < needed) return false;
        }
        return true;
    };
    const uint64_t needed = filling_ - ring_slots + 1;
    std::unique_lock lock(mutex_);
    if (all_done(needed)) return;
    // Once waiting, wait until several slots are free. Every worker has that many blocks in
    // hand, so each keeps going without a wake-up of its own.
    producer_target_ = needed + wake_batch - 1;
    freed_cv_.wait(lock, [&] { return all_done(producer_target_); });
    producer_target_ = 0;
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
        if (ints)
            std::memcpy(space.ints.data(), ints->data() + first, n * width_ * sizeof(int32_t));
        commit(n);
        done += n;
    }
}

void AnalyzerFeed::publish() {
    if (inline_dc_offset_) {
        const Slot& slot = slots_[filling_ % ring_slots];
        const size_t values = slot.frames * width_;
        analyzer_.feed_unit(AnalyzerUnit::dc_offset,
                            FrameBlock{std::span<const float>(slot.samples).first(values),
                                       std::nullopt, slot.frames});
    }
    slot_open_ = false;
    ++filling_;
    {
        const std::lock_guard lock(mutex_);
        published_ = filling_;
    }
    published_cv_.notify_all();
}

void AnalyzerFeed::finish() {
    if (slot_open_ && slots_[filling_ % ring_slots].frames > 0) publish();
    slot_open_ = false;
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
    }
    published_cv_.notify_all();
    finished_ = true;
    // Each worker leaves once it has fed every block or failed.
    workers_.clear();
    for (size_t w = 0; w < assignments_.size(); ++w) {
        if (progress_[w].fault) std::rethrow_exception(progress_[w].fault);
    }
}

void AnalyzerFeed::run_worker(size_t index, const std::vector<Task>& tasks) {
    try {
        for (uint64_t block = 0;; ++block) {
            {
                std::unique_lock lock(mutex_);
                if (published_ <= block) {
                    published_cv_.wait(lock, [&] {
                        return published_ >= block + wake_batch || closed_ || aborted_;
                    });
                }
                if (aborted_ || published_ <= block) return;
            }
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
            bool wake = false;
            {
                const std::lock_guard lock(mutex_);
                progress_[index].done = block + 1;
                wake = producer_target_ != 0 && block + 1 >= producer_target_;
            }
            if (wake) freed_cv_.notify_one();
        }
    } catch (...) {
        {
            const std::lock_guard lock(mutex_);
            progress_[index].fault = std::current_exception();
            progress_[index].done = std::numeric_limits<uint64_t>::max();
        }
        freed_cv_.notify_one();
    }
}

}  // namespace quorvik
