// The scans' FFT plans are made once, on the thread that runs the scan pool, before its threads
// start: no scan thread ever enters FFTW's planner, whose failed allocations abort. This binary
// is linked with --wrap=fftw_plan_dft_1d, so that every double-precision plan the engine makes
// is recorded with the thread that made it. Nor do the transforms take memory while a worker
// scans: a thread the C library could give no heap of its own (a memory limit) would map and
// unmap every such buffer, and the scan threads would queue on the system's memory lock.

#include <fftw3.h>
#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "support/aligned_allocations.h"
#include "transcode/aac_scan.h"
#include "transcode/band_tables.h"
#include "transcode/frames.h"
#include "transcode/mp3.h"
#include "transcode/mp3_workspace.h"

namespace {

std::mutex planners_mutex;
std::vector<std::thread::id> planners;

}  // namespace

extern "C" fftw_plan __real_fftw_plan_dft_1d(int n, fftw_complex* in, fftw_complex* out, int sign,
                                             unsigned flags);

extern "C" fftw_plan __wrap_fftw_plan_dft_1d(int n, fftw_complex* in, fftw_complex* out, int sign,
                                             unsigned flags) {
    {
        const std::lock_guard lock(planners_mutex);
        planners.push_back(std::this_thread::get_id());
    }
    return __real_fftw_plan_dft_1d(n, in, out, sign, flags);
}

namespace quorvik {
namespace {

TEST(ScanPlanning, TheCallingThreadPlansEachTransformOnce) {
    std::mt19937_64 rng(5);
    std::normal_distribution<double> gauss(0.0, 0.1);
    std::vector<double> signal(44100);
    for (double& x : signal) x = gauss(rng);

    // A few offsets each, still spread over several threads where the machine has them.
    LatticeSearchParams aac_params = LatticeSearchParams::aac();
    aac_params.max_offsets = 16;
    LatticeSearchParams mp3_params = LatticeSearchParams::mp3();
    mp3_params.max_offsets = 16;
    const GridScanConfig aac_config = aac_grid_config(44100);
    const GridScanConfig mp3_config = mp3_grid_config(44100, mp3_params);
    const auto aac_frames = select_frames(signal, 1024, 2, aac_params.frames);
    const auto mp3_frames = select_frames(signal, 576, 3, mp3_params.frames);
    ASSERT_TRUE(aac_frames && mp3_frames);

    // Twice over: each scan plans its own transforms, once.
    for (int round = 0; round < 2; ++round) {
        EXPECT_NE(aac::run_scan_threads(signal, *aac_frames, aac_config, aac_params).state,
                  LatticeState::NotRun);
        EXPECT_NE(mp3::run_scan_threads(signal, *mp3_frames, mp3_config, mp3_params).state,
                  LatticeState::NotRun);
    }
    // 2048 and 256 points for AAC, 36 and 12 for MP3, in each round.
    const std::lock_guard lock(planners_mutex);
    EXPECT_EQ(planners, std::vector<std::thread::id>(8, std::this_thread::get_id()));
}

// A worker takes its memory when it starts: scanning eight offsets takes no more of it than
// scanning one.
TEST(ScanPlanning, WorkersAllocateNoMoreForMoreOffsets) {
    std::mt19937_64 rng(7);
    std::normal_distribution<double> gauss(0.0, 0.1);
    std::vector<double> signal(44100);
    for (double& x : signal) x = gauss(rng);
    const LatticeSearchParams aac_params = LatticeSearchParams::aac();
    const LatticeSearchParams mp3_params = LatticeSearchParams::mp3();
    const GridScanConfig aac_config = aac_grid_config(44100);
    const GridScanConfig mp3_config = mp3_grid_config(44100, mp3_params);
    const auto aac_frames = select_frames(signal, 1024, 2, aac_params.frames);
    const auto mp3_frames = select_frames(signal, 576, 3, mp3_params.frames);
    ASSERT_TRUE(aac_frames && mp3_frames);
    const ScanMdctPlans aac_plans = aac_mdct_plans();
    const ScanMdctPlans mp3_plans = mp3_mdct_plans();

    struct Worker {
        const char* name;
        WorkerResult (*scan)(const ScanJob&, const ScanMdctPlans&);
        const ScanMdctPlans& plans;
        std::span<const uint64_t> frames;
        const GridScanConfig& config;
    };
    const Worker workers[] = {{"AAC", &aac::scan_offset_range, aac_plans, *aac_frames, aac_config},
                              {"MP3", &mp3::scan_offset_range, mp3_plans, *mp3_frames, mp3_config}};
    for (const Worker& worker : workers) {
        std::vector<uint64_t> taken;
        for (uint64_t offsets : {1u, 8u}) {
            const ScanJob job{worker.frames, signal, worker.config, 0, offsets};
            const uint64_t before = test::aligned_allocations();
            ASSERT_TRUE(worker.scan(job, worker.plans)) << worker.name;
            taken.push_back(test::aligned_allocations() - before);
        }
        EXPECT_EQ(taken[0], taken[1]) << worker.name;
    }
}

}  // namespace
}  // namespace quorvik
