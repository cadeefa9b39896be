// Throughput of the terminal model: Screen::feed on typical and hostile output, and the cost
// of one snapshot.

#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "screen.h"
#include "snapshot.h"

namespace kavrist {
namespace {

constexpr std::size_t chunk = 4096;  // what the reader thread hands over at a time

// Feeds 4096-byte pieces; substr clamps the last one, so inputs need not be multiples of the
// chunk.
void feed_in_chunks(Screen& screen, const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        screen.feed(std::string_view(bytes).substr(at, chunk));
    }
}

// One 120-column screen serves all iterations, so each pass starts from the state the previous
// pass left. Throughput is iterations times input size.
void run_feed(benchmark::State& state, const std::string& bytes, int32_t rows = 100) {
    Screen screen(120, rows);
    for (auto _ : state) {
        feed_in_chunks(screen, bytes);
        // Reading the cursor after each pass keeps the feed calls from being optimised away.
        benchmark::DoNotOptimize(screen.cursor_row());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

std::string text_lines() {
    std::string bytes;
    // Appends whole lines until at least 8 << 20 = 8388608 bytes, so the total slightly
    // overshoots.
    for (int i = 0; bytes.size() < (8u << 20); ++i) {
        bytes += "build step " + std::to_string(i) + ": compiling module with some options\r\n";
    }
    return bytes;
}

std::string random_bytes() {
    // A fixed seed makes every run feed the same bytes, exactly 8 MiB.
    std::mt19937 pick(12345);
    std::string bytes(8u << 20, '\0');
    // Keeps the low 8 bits of each 32-bit draw.
    for (char& b : bytes) b = char(pick());
    return bytes;
}

std::string coloured_redraws() {
    std::string bytes;
    for (int i = 0; bytes.size() < (8u << 20); ++i) {
        // Each piece moves the cursor to column 1 of row i % 100 + 1 and sets colours from i. It
        // then writes text with non-ASCII bytes, resets attributes and erases to the line end.
        // Rows 1 to 100 cover the whole 100-row screen.
        bytes += "\x1b[" + std::to_string(i % 100 + 1) + ";1H\x1b[3" + std::to_string(i % 8) +
                 ";48;5;" + std::to_string(i % 256) + "m\xE2\x94\x82 cell " + std::to_string(i) +
                 " \xE2\x82\xAC\x1b[0m\x1b[K";
    }
    return bytes;
}

void BM_FeedTextLines(benchmark::State& state) { run_feed(state, text_lines()); }
void BM_FeedRandomBytes(benchmark::State& state) { run_feed(state, random_bytes()); }
void BM_FeedColouredRedraws(benchmark::State& state) { run_feed(state, coloured_redraws()); }
void BM_FeedTextLinesOnTallestScreen(benchmark::State& state) {
    // Same text on a screen 32767 rows tall.
    run_feed(state, text_lines(), 32767);
}

void BM_BuildSnapshotFullColourScreen(benchmark::State& state) {
    Screen screen(120, 100);
    // The screen is filled once before timing, so only build_snapshot is measured.
    feed_in_chunks(screen, coloured_redraws());
    std::size_t size = 0;
    for (auto _ : state) {
        const std::string text = build_snapshot(screen, true);
        size = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    // Reports the size of the last snapshot built.
    state.counters["snapshot_bytes"] = double(size);
}

BENCHMARK(BM_FeedTextLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeedRandomBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeedColouredRedraws)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeedTextLinesOnTallestScreen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildSnapshotFullColourScreen)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kavrist

BENCHMARK_MAIN();
