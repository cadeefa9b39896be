/*
 * Low-level reads of the analysed file: a loop that fills a buffer from a file offset, and the
 * sizes of ID3v2 tags, used to skip past the tags stacked at the start of the file.
 */
#include "decode/byte_readers.h"

#include <array>

namespace quorvik {

uint64_t id3v2_size(std::span<const uint8_t> header) {
    const uint8_t* h = header.data();
    if (header.size() < 10 || std::memcmp(h, "ID3", 3) != 0) return 0;
    // The size is four 7-bit bytes ("syncsafe"), excluding the 10-byte header and footer.
    if ((h[6] | h[7] | h[8] | h[9]) & 0x80) return 0;
    // E.g. size bytes 00 00 02 01 give 2·128 + 1 = 257 body bytes, 267 in all, or 277 with a
    // footer.
    const uint64_t body = uint64_t{h[6]} << 21 | uint64_t{h[7]} << 14 | uint64_t{h[8]} << 7 | h[9];
    const bool footer = (h[5] & 0x10) != 0;
    return 10 + body + (footer ? 10 : 0);
}

std::expected<void, ShortRead> read_exact_at(const FileWatch& watch, int fd, uint64_t offset,
                                             std::span<uint8_t> out) {
    size_t done = 0;
    // A positioned read may return fewer bytes than asked for; the loop continues from where the
    // last read stopped.
    while (done < out.size()) {
        const ssize_t got = watch.read_at(fd, offset + done, out.subspan(done));
        if (got < 0) return std::unexpected(ShortRead::Failed);
        if (got == 0) return std::unexpected(ShortRead::End);
        done += static_cast<size_t>(got);
    }
    return {};
}

uint64_t leading_id3v2_end(const FileWatch& watch, int fd) {
    constexpr int max_tags = 4096;
    uint64_t offset = 0;
    for (int i = 0; i < max_tags; ++i) {
        std::array<uint8_t, 10> header{};
        if (!read_exact_at(watch, fd, offset, header)) break;
        const uint64_t tag = id3v2_size(header);
        // A short read or a header that is not an ID3v2 tag ends the scan at the current offset.
        if (tag == 0) break;
        offset += tag;
    }
    return offset;
}

}  // namespace quorvik
