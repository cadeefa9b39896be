// The walk over an Ogg file's pages, checksums included, on 165 MB of pages of 4 to 8 KiB,
// beside one byte-at-a-time table-driven CRC pass over the same file (the bound the walk is
// held to). The file is read from the page cache in both.
// Run: build/bin/ogg_pages_bench --benchmark_min_time=2
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <random>
#include <vector>

#include "decode/ogg_pages.h"
#include "foundation/file_watch.h"
#include "foundation/unique_fd.h"
#include "support/test_support.h"

namespace {

constexpr size_t file_bytes = size_t{165} << 20;

const quorvik::test::TempDir& dir() {
    static const quorvik::test::TempDir d;
    return d;
}

// One stream of pages whose bodies are random bytes, opened and closed, with valid checksums.
const std::string& ogg_file() {
    static const std::string path = [] {
        std::mt19937 random(3);
        std::vector<uint8_t> bytes;
        bytes.reserve(file_bytes + 70000);
        while (bytes.size() < file_bytes) {
            const size_t segments = 16 + random() % 17;  // 4 to 8 KiB
            const bool first = bytes.empty();
            const size_t start = bytes.size();
            bytes.resize(start + 27 + segments + segments * 255);
            uint8_t* page = bytes.data() + start;
            std::copy_n("OggS", 4, page);
            page[5] = first ? 0x02 : 0;
            page[14] = 1;  // serial
            page[26] = static_cast<uint8_t>(segments);
            std::fill_n(page + 27, segments, 255);
            for (size_t i = 27 + segments; i < bytes.size() - start; ++i)
                page[i] = static_cast<uint8_t>(random());
            if (bytes.size() >= file_bytes) page[5] |= 0x04;
            const uint32_t crc = quorvik::ogg_crc(0, std::span(page, bytes.size() - start));
            for (int b = 0; b < 4; ++b) page[22 + b] = static_cast<uint8_t>(crc >> (8 * b));
        }
        const auto p = dir().file("pages.ogg");
        quorvik::test::write_bytes(p, bytes);
        return p.string();
    }();
    return path;
}

void ogg_page_walk(benchmark::State& state) {
    const quorvik::UniqueFd fd(::open(ogg_file().c_str(), O_RDONLY | O_CLOEXEC));
    for (auto _ : state) {
        const quorvik::OggPages pages =
            quorvik::walk_ogg_pages(fd.get(), quorvik::FileWatch::unwatched());
        if (pages.chained || pages.unclosed || pages.damaged) state.SkipWithError("walk failed");
        benchmark::DoNotOptimize(pages);
    }
    state.SetBytesProcessed(static_cast<int64_t>(uint64_t(state.iterations()) * file_bytes));
}

// The same polynomial one byte at a time through one 256-entry table, over the file read in
// 1 MiB blocks.
void table_crc_pass(benchmark::State& state) {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc << 1) ^ ((crc & 0x80000000u) ? 0x04C11DB7u : 0);
        table[i] = crc;
    }
    const quorvik::UniqueFd fd(::open(ogg_file().c_str(), O_RDONLY | O_CLOEXEC));
    std::vector<uint8_t> buffer(size_t{1} << 20);
    for (auto _ : state) {
        uint32_t crc = 0;
        off_t offset = 0;
        for (;;) {
            const ssize_t got = ::pread(fd.get(), buffer.data(), buffer.size(), offset);
            if (got <= 0) break;
            for (ssize_t i = 0; i < got; ++i)
                crc = (crc << 8) ^ table[(crc >> 24) ^ buffer[std::size_t(i)]];
            offset += got;
        }
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(uint64_t(state.iterations()) * file_bytes));
}

}  // namespace

BENCHMARK(ogg_page_walk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(table_crc_pass)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
