#include "support/damaged_streams.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace quorvik::test {

namespace {

void encode(const std::string& lavfi_source, const std::string& args,
            const std::filesystem::path& out) {
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i " + lavfi_source + " " +
                                args + " " + shell_quote(out.string());
    if (run_tool(command) != 0) throw std::runtime_error("failed: " + command);
}

// The bytes of `wav` encoded to `path` by the flac tool.
std::vector<uint8_t> encode_with_flac_tool(const std::filesystem::path& wav,
                                           const std::filesystem::path& path) {
    const std::string command =
        "flac -s -f -o " + shell_quote(path.string()) + " " + shell_quote(wav.string());
    if (run_tool(command) != 0) throw std::runtime_error("failed: " + command);
    return read_bytes(path);
}

uint64_t read_be(const std::vector<uint8_t>& bytes, size_t at, size_t count) {
    if (at + count > bytes.size()) throw std::runtime_error("CAF chunk beyond the file");
    uint64_t v = 0;
    for (size_t i = 0; i < count; ++i) v = (v << 8) | bytes[at + i];
    return v;
}

void write_be(std::vector<uint8_t>& bytes, size_t at, size_t count, uint64_t v) {
    for (size_t i = 0; i < count; ++i)
        bytes[at + count - 1 - i] = static_cast<uint8_t>(v >> (8 * i));
}

// The byte after the BER-coded integer (7 bits per byte, high bit set on all but the last)
// that starts at `at`.
size_t skip_ber(const std::vector<uint8_t>& bytes, size_t at) {
    while (at < bytes.size() && (bytes[at] & 0x80)) ++at;
    if (at >= bytes.size()) throw std::runtime_error("CAF packet table cut short");
    return at + 1;
}

// Two FLV files made from the two sources with the same codec arguments, the first in stereo
// and the second in mono, joined into one: the tags of the first, then those of the second.
void write_joined_flv(const std::filesystem::path& path, const std::string& first_source,
                      const std::string& second_source, const std::string& codec_args) {
    const auto first = path.parent_path() / (path.stem().string() + "-first.flv");
    const auto second = path.parent_path() / (path.stem().string() + "-second.flv");
    encode(first_source, "-ac 2 " + codec_args, first);
    encode(second_source, "-ac 1 " + codec_args, second);
    auto bytes = read_bytes(first);
    const auto more = read_bytes(second);
    // The 9-byte FLV header and the 4-byte size of the tag before the first one.
    constexpr size_t header_bytes = 13;
    bytes.insert(bytes.end(), more.begin() + header_bytes, more.end());
    write_bytes(path, bytes);
}

}  // namespace

void write_flv_with_second_aac_config(const std::filesystem::path& path) {
    write_joined_flv(path, "sine=f=440:r=44100:d=0.5", "sine=f=880:r=48000:d=0.5",
                     "-c:a aac -b:a 96k");
}

void write_flv_with_rate_change(const std::filesystem::path& path) {
    write_joined_flv(path, "sine=f=440:r=44100:d=0.5", "sine=f=880:r=22050:d=0.5",
                     "-c:a pcm_s16le");
}

void write_caf_with_overlong_last_packet(const std::filesystem::path& path) {
    encode("sine=f=440:r=44100:d=2", "-ac 2 -c:a alac", path);
    auto bytes = read_bytes(path);
    // Chunks follow the 8-byte file header: a 4-byte type, a 64-bit size, then the body.
    size_t chunk = 8;
    while (chunk + 12 <= bytes.size() &&
           std::string(bytes.begin() + std::ptrdiff_t(chunk),
                       bytes.begin() + std::ptrdiff_t(chunk) + 4) != "pakt") {
        chunk += 12 + read_be(bytes, chunk + 4, 8);
    }
    if (chunk + 12 > bytes.size()) throw std::runtime_error("no CAF packet table");
    // The table: packet count (64 bits), valid frames (64), priming and remainder frames (32
    // each), then one BER size per packet (ALAC packets have a fixed frame count).
    const size_t body = chunk + 12;
    const uint64_t packets = read_be(bytes, body, 8);
    size_t entry = body + 24;
    for (uint64_t i = 0; i + 1 < packets; ++i) entry = skip_ber(bytes, entry);
    const size_t end = skip_ber(bytes, entry);
    // The last group but one holds the size's bits 7 to 13: one more there adds 128 bytes.
    if (end - entry < 2 || (bytes[end - 2] & 0x7f) == 0x7f)
        throw std::runtime_error("unexpected last CAF packet size");
    ++bytes[end - 2];
    write_bytes(path, bytes);
}

void move_caf_packet_table_first(const std::filesystem::path& path, uint64_t valid_frames) {
    const auto bytes = read_bytes(path);
    // Chunks follow the 8-byte file header: a 4-byte type, a 64-bit size, then the body.
    struct Chunk {
        std::string type;
        size_t begin, end;
    };
    std::vector<Chunk> chunks;
    for (size_t at = 8; at + 12 <= bytes.size();) {
        const size_t end = at + 12 + read_be(bytes, at + 4, 8);
        if (end > bytes.size()) throw std::runtime_error("CAF chunk beyond the file");
        chunks.push_back({std::string(bytes.begin() + std::ptrdiff_t(at),
                                      bytes.begin() + std::ptrdiff_t(at) + 4),
                          at, end});
        at = end;
    }
    const auto find = [&](const std::string& type) {
        for (const Chunk& c : chunks)
            if (c.type == type) return c;
        throw std::runtime_error("no CAF " + type + " chunk");
    };
    const Chunk table = find("pakt");
    find("data");
    std::vector<uint8_t> pakt(bytes.begin() + std::ptrdiff_t(table.begin),
                              bytes.begin() + std::ptrdiff_t(table.end));
    // The table: packet count (64 bits), valid frames (64), priming and remainder frames (32
    // each); the frames of all packets at their nominal size stay what they were.
    const uint64_t nominal = read_be(pakt, 20, 8) + read_be(pakt, 28, 4) + read_be(pakt, 32, 4);
    if (valid_frames > nominal) throw std::runtime_error("more valid frames than packets hold");
    write_be(pakt, 20, 8, valid_frames);
    write_be(pakt, 32, 4, nominal - valid_frames);

    std::vector<uint8_t> out(bytes.begin(), bytes.begin() + 8);
    for (const Chunk& c : chunks) {
        if (c.type == "pakt") continue;
        if (c.type == "data") out.insert(out.end(), pakt.begin(), pakt.end());
        out.insert(out.end(), bytes.begin() + std::ptrdiff_t(c.begin),
                   bytes.begin() + std::ptrdiff_t(c.end));
    }
    write_bytes(path, out);
}

void write_flac_with_damaged_frame(const std::filesystem::path& wav,
                                   const std::filesystem::path& path) {
    auto bytes = encode_with_flac_tool(wav, path);
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2), 64, uint8_t{0x5a});
    write_bytes(path, bytes);
    if (run_tool("flac -s -t " + shell_quote(path.string()) + " 2>/dev/null") == 0)
        throw std::runtime_error("the flac tool still accepts " + path.string());
}

void write_flac_with_bytes_between_frames(const std::filesystem::path& wav,
                                          const std::filesystem::path& path) {
    auto bytes = encode_with_flac_tool(wav, path);
    // The second frame's header: the sync code of fixed-size blocks, block size and rate codes
    // that add no bytes, frame number 1, then the CRC-8 (polynomial 0x07) of the five before.
    const auto crc8 = [&](size_t at, size_t count) {
        uint8_t crc = 0;
        for (size_t i = at; i < at + count; ++i) {
            crc ^= bytes[i];
            for (int bit = 0; bit < 8; ++bit) {
                crc = static_cast<uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
            }
        }
        return crc;
    };
    const auto second_frame = [&](size_t at) {
        const uint8_t block_code = bytes[at + 2] >> 4;
        const uint8_t rate_code = bytes[at + 2] & 0x0f;
        return bytes[at] == 0xff && bytes[at + 1] == 0xf8 && block_code != 6 && block_code != 7 &&
               rate_code < 12 && bytes[at + 4] == 0x01 && crc8(at, 5) == bytes[at + 5];
    };
    size_t at = 4;
    while (at + 6 <= bytes.size() && !second_frame(at)) ++at;
    if (at + 6 > bytes.size()) throw std::runtime_error("no second frame in " + path.string());
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), 4, uint8_t{0x5a});
    write_bytes(path, bytes);
    if (run_tool("flac -s -t " + shell_quote(path.string()) + " 2>/dev/null") == 0)
        throw std::runtime_error("the flac tool still accepts " + path.string());
}

void write_flac_declaring(const std::filesystem::path& wav, const std::filesystem::path& path,
                          const DeclaredFlacFormat& declared) {
    auto bytes = encode_with_flac_tool(wav, path);
    // "fLaC", then STREAMINFO's block header (type 0, 34 bytes) and its fields. From field byte
    // 10 on: the 20-bit rate, the channel count less one (3 bits), the bits per sample less one
    // (5 bits).
    constexpr size_t fields = 8;
    if (bytes.size() < fields + 34 || (bytes[4] & 0x7f) != 0 || bytes[5] != 0 || bytes[6] != 0 ||
        bytes[7] != 34)
        throw std::runtime_error("no STREAMINFO at the start of " + path.string());
    if (declared.sample_rate) {
        const uint32_t rate = *declared.sample_rate;
        bytes[fields + 10] = static_cast<uint8_t>(rate >> 12);
        bytes[fields + 11] = static_cast<uint8_t>(rate >> 4);
        bytes[fields + 12] =
            static_cast<uint8_t>((bytes[fields + 12] & 0x0f) | ((rate & 0x0f) << 4));
    }
    if (declared.bits_per_sample) {
        const uint32_t code = *declared.bits_per_sample - 1;
        bytes[fields + 12] = static_cast<uint8_t>((bytes[fields + 12] & 0xfe) | (code >> 4));
        bytes[fields + 13] =
            static_cast<uint8_t>((bytes[fields + 13] & 0x0f) | ((code & 0x0f) << 4));
    }
    write_bytes(path, bytes);
    if (run_tool("flac -s -t " + shell_quote(path.string()) + " 2>/dev/null") == 0)
        throw std::runtime_error("the flac tool still accepts " + path.string());
}

}  // namespace quorvik::test
