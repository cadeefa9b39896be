// Whole-file fingerprint pass against the digest libraries' own speed on the same bytes.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "fingerprints.h"
#include "foundation/file_watch.h"

namespace {

// 256 MiB, which is 268435456 bytes.
constexpr size_t file_bytes = size_t{256} << 20;

const std::filesystem::path& bench_file() {
    // The file is written once per process into the temporary directory. The trunc flag replaces
    // any file left by an earlier run.
    static const std::filesystem::path path = [] {
        auto p = std::filesystem::temp_directory_path() / "qk-bench-fingerprints.bin";
        std::vector<char> chunk(1 << 20);
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<char>(i * 2654435761u >> 24);
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        for (size_t written = 0; written < file_bytes; written += chunk.size()) {
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
        return p;
    }();
    return path;
}

void BM_FilePass(benchmark::State& state) {
    // Calling bench_file() before the loop keeps writing the file out of the timing.
    const std::string path = bench_file().string();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            quorvik::compute_file_fingerprints(path, quorvik::FileWatch::unwatched()));
    // Bytes processed per iteration is the full 256 MiB, so the rate can be compared directly with
    // BM_DigestsInMemory.
    state.SetBytesProcessed(static_cast<int64_t>(uint64_t(state.iterations()) * file_bytes));
}

// The two digests alone over the same amount of data already in memory.
void BM_DigestsInMemory(benchmark::State& state) {
    // One 1 MiB buffer of constant bytes is hashed 256 times. This gives the same byte count with
    // no file reading.
    std::vector<unsigned char> buffer(1 << 20, 0x5a);
    for (auto _ : state) {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
        // crc32 with a null buffer returns zlib's starting CRC value.
        uLong crc = crc32(0L, Z_NULL, 0);
        for (size_t done = 0; done < file_bytes; done += buffer.size()) {
            EVP_DigestUpdate(ctx, buffer.data(), buffer.size());
            crc = crc32(crc, buffer.data(), static_cast<uInt>(buffer.size()));
        }
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(ctx, digest, &length);
        EVP_MD_CTX_free(ctx);
        // Only the CRC is passed to DoNotOptimize. The MD5 result is finalised into digest and
        // then dropped.
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(uint64_t(state.iterations()) * file_bytes));
}

BENCHMARK(BM_FilePass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DigestsInMemory)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
