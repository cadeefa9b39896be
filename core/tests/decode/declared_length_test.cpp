// What the containers declare (length, sample width, rate) and how files cut short or that hold
// no stream end on the general route, on fixtures made by ffmpeg and flac at test time, or made
// here byte by byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>

#include "decode/general_route.h"
#include "decode/ogg_pages.h"
#include "decode/open_probe.h"
#include "foundation/file_watch.h"
#include "support/damaged_streams.h"
#include "support/test_support.h"

namespace quorvik {
namespace {

using test::TempDir;

constexpr uint32_t rate = 44100;
constexpr size_t frames = 22050;       // 0.5 s
constexpr size_t long_frames = 88200;  // 2 s

void put_le(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int b = 0; b < bytes; ++b) out.push_back(static_cast<uint8_t>(value >> (8 * b)));
}

constexpr size_t valid_bits_frames = 4410;  // 0.1 s

// A stereo WAV whose samples are `container` bits wide and declared with `valid` bits: the
// plain format (tag 1, wBitsPerSample = valid) or WAVE_FORMAT_EXTENSIBLE (wValidBitsPerSample).
std::vector<uint8_t> wav_with_valid_bits(uint16_t container, uint16_t valid, bool extensible) {
    const uint16_t channels = 2;
    const auto block = static_cast<uint16_t>(channels * container / 8);
    std::vector<uint8_t> data;
    for (size_t i = 0; i < 2 * valid_bits_frames; ++i)
        put_le(data,
               static_cast<uint32_t>((static_cast<int32_t>(i % 200) - 100) << (container - valid)),
               container / 8);
    std::vector<uint8_t> out;
    const auto tag = [&](const char* t) { out.insert(out.end(), t, t + 4); };
    tag("RIFF");
    put_le(out, 0, 4);
    tag("WAVE");
    tag("fmt ");
    put_le(out, extensible ? 40 : 16, 4);
    put_le(out, extensible ? 0xfffe : 1, 2);
    put_le(out, channels, 2);
    put_le(out, rate, 4);
    put_le(out, rate * block, 4);
    put_le(out, block, 2);
    put_le(out, extensible ? container : valid, 2);
    if (extensible) {
        put_le(out, 22, 2);
        put_le(out, valid, 2);
        put_le(out, 0x3, 4);
        const uint8_t pcm_guid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                      0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
        out.insert(out.end(), pcm_guid, pcm_guid + 16);
    }
    tag("data");
    put_le(out, static_cast<uint32_t>(data.size()), 4);
    out.insert(out.end(), data.begin(), data.end());
    const auto riff = static_cast<uint32_t>(out.size() - 8);
    for (int b = 0; b < 4; ++b) out[std::size_t(4 + b)] = static_cast<uint8_t>(riff >> (8 * b));
    return out;
}

// Frames in a 2048-byte IMA ADPCM block: each channel's header holds the first sample, and
// every further byte two 4-bit codes.
constexpr uint32_t ima_block_frames(uint16_t channels) {
    return static_cast<uint32_t>((2048 - 4 * channels) * 2 / channels + 1);
}

// Offsets in ffmpeg's RF64 file: the ds64 chunk follows "RF64", its size and "WAVE"; its body
// holds the RIFF size, the data size and the sample count, 64 bits each. The RIFF size counts
// the headers and chunks before the data too: the two sizes differ.
constexpr size_t ds64_data_size = 12 + 8 + 8;
constexpr size_t ds64_sample_count = ds64_data_size + 8;
// The data chunk of ffmpeg's Wave64 file: 40 bytes of RIFF header, 40 of fmt chunk, then the
// data chunk's GUID and its 64-bit size.
constexpr size_t w64_data_size = 40 + 40 + 16;

void add_le64(std::vector<uint8_t>& bytes, size_t at, uint64_t more) {
    uint64_t v = 0;
    for (int b = 7; b >= 0; --b) v = v << 8 | bytes[at + std::size_t(b)];
    v += more;
    for (int b = 0; b < 8; ++b) bytes[at + std::size_t(b)] = static_cast<uint8_t>(v >> (8 * b));
}

// An IMA ADPCM WAV of `blocks` blocks of 2048 bytes as libsndfile writes them, with a fact
// chunk of `fact` frames when given. Every block holds silence: a header per channel
// (predictor 0, step index 0), then nibbles of 0.
std::vector<uint8_t> ima_adpcm_wav(uint16_t channels, size_t blocks, std::optional<uint32_t> fact) {
    constexpr uint16_t block_align = 2048;
    std::vector<uint8_t> out;
    const auto tag = [&](const char* t) { out.insert(out.end(), t, t + 4); };
    tag("RIFF");
    put_le(out, 0, 4);
    tag("WAVE");
    tag("fmt ");
    put_le(out, 20, 4);
    put_le(out, 0x11, 2);
    put_le(out, channels, 2);
    put_le(out, rate, 4);
    put_le(out, rate * block_align / ima_block_frames(channels), 4);
    put_le(out, block_align, 2);
    put_le(out, 4, 2);
    put_le(out, 2, 2);
    put_le(out, ima_block_frames(channels), 2);
    if (fact) {
        tag("fact");
        put_le(out, 4, 4);
        put_le(out, *fact, 4);
    }
    tag("data");
    put_le(out, static_cast<uint32_t>(blocks * block_align), 4);
    out.resize(out.size() + blocks * block_align, 0);
    const auto riff = static_cast<uint32_t>(out.size() - 8);
    for (size_t b = 0; b < 4; ++b) out[4 + b] = static_cast<uint8_t>(riff >> (8 * b));
    return out;
}

// An Ogg file whose pages are edited by `edit` (given each page's offset and length), each
// with its checksum made again.
template <typename Edit>
std::vector<uint8_t> edit_ogg_pages(std::vector<uint8_t> bytes, Edit edit) {
    for (size_t at = 0; at + 27 <= bytes.size();) {
        const size_t segments = bytes[at + 26];
        size_t length = 27 + segments;
        for (size_t i = 0; i < segments; ++i) length += bytes[at + 27 + i];
        const auto page = std::span(bytes).subspan(at, length);
        edit(page);
        std::fill_n(page.begin() + 22, 4, 0);
        const uint32_t crc = ogg_crc(0, page);
        for (size_t b = 0; b < 4; ++b) page[22 + b] = static_cast<uint8_t>(crc >> (8 * b));
        at += length;
    }
    return bytes;
}

// The pages of an Ogg FLAC file that end a frame moved `start` samples on: the stream as a
// recording that began at that granule writes it.
std::vector<uint8_t> ogg_starting_at(std::vector<uint8_t> bytes, uint64_t start) {
    return edit_ogg_pages(std::move(bytes), [&](std::span<uint8_t> page) {
        uint64_t granule = 0;
        for (int b = 7; b >= 0; --b) granule = granule << 8 | page[6 + static_cast<size_t>(b)];
        if (granule == 0 || granule == UINT64_MAX) return;
        granule += start;
        for (size_t b = 0; b < 8; ++b) page[6 + b] = static_cast<uint8_t>(granule >> (8 * b));
    });
}

// An Ogg FLAC file whose STREAMINFO, in the mapping packet of its first page, counts `total`
// samples.
std::vector<uint8_t> ogg_flac_with_total(std::vector<uint8_t> bytes, uint64_t total) {
    bool first = true;
    return edit_ogg_pages(std::move(bytes), [&](std::span<uint8_t> page) {
        if (!std::exchange(first, false)) return;
        // The mapping packet's 13 bytes and the block's header, then STREAMINFO, whose 36-bit
        // total begins in the low nibble of its byte 13.
        uint8_t* info = page.data() + 27 + page[26] + 13 + 4;
        info[13] = static_cast<uint8_t>((info[13] & 0xF0) | ((total >> 32) & 0x0F));
        for (int b = 0; b < 4; ++b) info[14 + b] = static_cast<uint8_t>(total >> (8 * (3 - b)));
    });
}

// `bytes` bytes of `value`, high bytes first; bytes beyond its 8 are zeros.
void put_be(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int b = bytes - 1; b >= 0; --b)
        out.push_back(static_cast<uint8_t>(b < 8 ? value >> (8 * b) : 0));
}

// A QuickTime box: its size, its type, then `body`.
std::vector<uint8_t> box(const char* type, std::initializer_list<std::vector<uint8_t>> body) {
    std::vector<uint8_t> out;
    for (const auto& part : body) out.insert(out.end(), part.begin(), part.end());
    std::vector<uint8_t> header;
    put_be(header, out.size() + 8, 4);
    header.insert(header.end(), type, type + 4);
    out.insert(out.begin(), header.begin(), header.end());
    return out;
}

// Big-endian fields of the given widths, in order.
std::vector<uint8_t> fields(std::initializer_list<std::pair<uint64_t, int>> values) {
    std::vector<uint8_t> out;
    for (const auto& [value, bytes] : values) put_be(out, value, bytes);
    return out;
}

// A QuickTime movie of `frames` frames of stereo 24-bit little-endian PCM ("sowt", 3 bytes a
// sample, as GStreamer's muxer writes it), `delta` media time units each. The media header's
// timescale and the sound description's 16.16 rate field are given apart.
std::vector<uint8_t> pcm_mov(uint32_t timescale, uint32_t rate_field, uint32_t frame_count,
                             uint32_t delta = 1) {
    constexpr uint32_t frame_bytes = 6;
    std::vector<uint8_t> data;
    for (uint32_t i = 0; i < 2 * frame_count; ++i)
        put_le(data, static_cast<uint32_t>((static_cast<int32_t>(i % 200) - 100) * 256), 3);
    const std::vector<uint8_t> matrix =
        fields({{0x10000, 4}, {0, 8}, {0, 4}, {0x10000, 4}, {0, 8}, {0x40000000, 4}});
    const uint64_t media_duration = uint64_t{frame_count} * delta;
    const uint64_t movie_duration = media_duration * 1000 / timescale;
    const auto ftyp = box("ftyp", {fields({{0x71742020, 4}, {0x20050300, 4}, {0x71742020, 4}})});
    const auto mdat = box("mdat", {data});
    const auto sound_description = box("sowt", {fields({{0, 6},
                                                        {1, 2},
                                                        {1, 2},
                                                        {0, 2},
                                                        {0, 4},
                                                        {2, 2},
                                                        {24, 2},
                                                        {0, 2},
                                                        {0, 2},
                                                        {uint64_t{rate_field} << 16, 4},
                                                        {1, 4},
                                                        {3, 4},
                                                        {frame_bytes, 4},
                                                        {3, 4}})});
    const auto stbl =
        box("stbl", {box("stsd", {fields({{0, 4}, {1, 4}}), sound_description}),
                     box("stts", {fields({{0, 4}, {1, 4}, {frame_count, 4}, {delta, 4}})}),
                     box("stsc", {fields({{0, 4}, {1, 4}, {1, 4}, {frame_count, 4}, {1, 4}})}),
                     box("stsz", {fields({{0, 4}, {frame_bytes, 4}, {frame_count, 4}})}),
                     box("stco", {fields({{0, 4}, {1, 4}, {ftyp.size() + 8, 4}})})});
    const auto minf = box(
        "minf",
        {box("smhd", {fields({{0, 8}})}),
         box("dinf", {box("dref", {fields({{0, 4}, {1, 4}}), box("alis", {fields({{1, 4}})})})}),
         stbl});
    const auto mdia = box(
        "mdia",
        {box("mdhd", {fields({{0, 12}, {timescale, 4}, {media_duration, 4}, {0x55c4, 2}, {0, 2}})}),
         box("hdlr", {fields({{0, 4}, {0x6d686c72, 4}, {0x736f756e, 4}, {0, 12}, {0, 1}})}), minf});
    const auto trak = box("trak", {box("tkhd", {fields({{7, 4},
                                                        {0, 8},
                                                        {1, 4},
                                                        {0, 4},
                                                        {movie_duration, 4},
                                                        {0, 8},
                                                        {0, 4},
                                                        {0x0100, 2},
                                                        {0, 2}}),
                                                matrix, fields({{0, 8}})}),
                                   mdia});
    const auto moov = box(
        "moov",
        {box("mvhd",
             {fields({{0, 12}, {1000, 4}, {movie_duration, 4}, {0x10000, 4}, {0x0100, 2}, {0, 10}}),
              matrix, fields({{0, 24}, {2, 4}})}),
         trak});
    std::vector<uint8_t> out = ftyp;
    out.insert(out.end(), mdat.begin(), mdat.end());
    out.insert(out.end(), moov.begin(), moov.end());
    return out;
}

class DeclaredLength : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        std::mt19937 random(5);
        std::uniform_int_distribution<int32_t> any(-20000, 20000);
        std::vector<int32_t> samples(2 * frames);
        for (auto& s : samples) s = any(random);
        // The canonical WAV writer stores no fact chunk.
        test::write_wav_pcm(file("src.wav"), rate, 2, 16, samples);
        {
            // A chunk of odd size, and its pad byte, between the fmt and data chunks.
            auto bytes = test::read_bytes(file("src.wav"));
            const std::vector<uint8_t> odd = {'o', 'd', 'd', ' ', 3, 0, 0, 0, 1, 2, 3, 0};
            const auto data = std::search(bytes.begin(), bytes.end(), "data", "data" + 4);
            bytes.insert(data, odd.begin(), odd.end());
            const auto riff = static_cast<uint32_t>(bytes.size() - 8);
            for (size_t b = 0; b < 4; ++b) bytes[4 + b] = static_cast<uint8_t>(riff >> (8 * b));
            test::write_bytes(dir_->file("odd_chunk.wav"), bytes);
        }
        make("-c:a pcm_s16le", "pcm.caf");
        make("-c:a pcm_s16be", "pcm.aiff");
        // ffmpeg writes no fact chunk for integer PCM in Wave64.
        make("-c:a pcm_s16le -f w64", "pcm.w64");
        make("-c:a pcm_s16le -rf64 always", "rf64.wav");
        // RF64 and BW64 whose ds64 chunk leaves the sample count at 0.
        for (const char* magic : {"RF64", "BW64"}) {
            auto bytes = test::read_bytes(file("rf64.wav"));
            std::copy(magic, magic + 4, bytes.begin());
            std::fill(bytes.begin() + ds64_sample_count, bytes.begin() + ds64_sample_count + 8, 0);
            test::write_bytes(dir_->file(std::string(magic) + "_no_count.wav"), bytes);
        }
        for (const std::string codec : {"alac", "flac"}) {
            make("-c:a " + codec, codec + ".caf");
            std::filesystem::copy_file(file(codec + ".caf"), file(codec + "_table_first.caf"));
            test::move_caf_packet_table_first(file(codec + "_table_first.caf"), frames);
        }
        make("-c:a adpcm_ima_wav", "ima.wav");
        make("-c:a adpcm_ima_wav -rf64 always", "ima_rf64.wav");
        made_from("src.wav", "sox src.wav -e ima-adpcm sox_ima.wav", "sox_ima.wav");
        make("-c:a alac -movflags +faststart", "alac.m4a");
        make("-c:a aac -movflags +faststart", "aac.m4a");
        make("-c:a flac", "flac.mkv");
        make("-c:a libmp3lame", "lame.mp3");
        make("-c:a libvorbis", "vorbis.ogg");
        // FFmpeg's Ogg muxer stores no total in the FLAC header.
        make("-c:a flac", "flac.ogg");
        // Matroska files of several blocks beyond the one a cut may take unnoticed.
        samples.resize(2 * long_frames);
        for (auto& s : samples) s = any(random);
        test::write_wav_pcm(file("long.wav"), rate, 2, 16, samples);
        make("-c:a pcm_s16le", "pcm.mka", "long.wav");
        make("-c:a alac", "alac.mka", "long.wav");
        // Float and lossy output in clusters of 200 ms, so that a cut can fall between blocks.
        make("-c:a pcm_f32le -cluster_time_limit 200", "f32.mka", "long.wav");
        make("-c:a libvorbis -cluster_time_limit 200", "vorbis.webm", "long.wav");
        std::filesystem::copy_file(file("pcm.mka"), file("pcm.webm"));
        make("-c:a alac", "long.m4a", "long.wav");
        // FLAC written to a pipe declares no total; mkvmerge keeps its header as it is.
        made_from("long.wav", "ffmpeg -nostdin -v error -i long.wav -f flac - > piped.flac",
                  "piped.flac");
        mkvmerge("long.wav", "mm_pcm.mka");
        mkvmerge("long.m4a", "mm_alac.mka");
        mkvmerge("piped.flac", "mm_flac.mka");
        // The flac tool writes the total into STREAMINFO of an Ogg FLAC file.
        made_from("src.wav", "flac -s -f --ogg -o flac.oga src.wav", "flac.oga");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string file(const std::string& name) { return dir_->file(name).string(); }
    // Copies in `out`, which `command` makes from `source` in a folder of its own. The folder is
    // made once per test run for each command and source and shared by the test processes (the
    // tests of a suite run in a process each).
    static void made_from(const std::string& source, const std::string& command,
                          const std::string& out) {
        const std::filesystem::path made =
            test::shared_fixtures({command}, [&](const std::filesystem::path& at) {
                std::filesystem::copy_file(file(source), at / source);
            });
        ASSERT_FALSE(made.empty()) << out;
        std::filesystem::copy_file(made / out, dir_->file(out));
    }
    static void make(const std::string& args, const std::string& out,
                     const std::string& source = "src.wav") {
        made_from(source,
                  "ffmpeg -nostdin -v error -y -i " + test::shell_quote(source) + " " + args + " " +
                      test::shell_quote(out),
                  out);
    }
    static void mkvmerge(const std::string& source, const std::string& out) {
        made_from(source,
                  "mkvmerge -q -o " + test::shell_quote(out) + " " + test::shell_quote(source),
                  out);
    }
    // A copy of `name` without its last `bytes` bytes.
    static std::string cut(const std::string& name, size_t bytes, const std::string& tag) {
        auto data = test::read_bytes(file(name));
        data.resize(data.size() - bytes);
        const std::string out = tag + "_" + name;
        test::write_bytes(dir_->file(out), data);
        return file(out);
    }

    static TempDir* dir_;
};

TempDir* DeclaredLength::dir_ = nullptr;

// Each source of the length declares the exact count: the data chunk of the PCM containers
// (RF64 and BW64 from their ds64 chunk), the LAME tag's gapless count, which drops the encoder
// delay and padding, and STREAMINFO's total of FLAC in Ogg and Matroska.
TEST_F(DeclaredLength, EachSourceDeclaresTheCountThatIsDecoded) {
    for (const char* name :
         {"src.wav", "odd_chunk.wav", "pcm.caf", "pcm.aiff", "pcm.w64", "RF64_no_count.wav",
          "BW64_no_count.wav", "lame.mp3", "flac.oga", "flac.mkv"}) {
        auto track = open_and_probe(file(name), FileWatch::unwatched());
        ASSERT_TRUE(track) << name << ": " << track.error().to_string();
        EXPECT_EQ(track->codec_params.frame_count, frames) << name;
        auto stream = decode_general_route(file(name), {}, FileWatch::unwatched());
        ASSERT_TRUE(stream) << name << ": " << stream.error().to_string();
        EXPECT_EQ(stream->analyzer.frames(), frames) << name;
        EXPECT_EQ(stream->duration_s, 0.5) << name;
    }
}

// A cut on a whole frame (4000 bytes is 1000 stereo 16-bit frames), and inside one: the file
// still declares the length it was written with.
TEST_F(DeclaredLength, FilesCutShortAreIncompleteWhereTheLengthIsExact) {
    for (const char* name :
         {"src.wav", "odd_chunk.wav", "pcm.caf", "pcm.aiff", "pcm.w64", "RF64_no_count.wav",
          "BW64_no_count.wav", "alac_table_first.caf", "flac_table_first.caf", "alac.m4a",
          "aac.m4a", "flac.oga", "flac.mkv"}) {
        for (size_t bytes : {size_t{4000}, size_t{4001}}) {
            const auto path = cut(name, bytes, std::to_string(bytes));
            auto track = open_and_probe(path, FileWatch::unwatched());
            ASSERT_TRUE(track) << name << " less " << bytes << ": " << track.error().to_string();
            EXPECT_EQ(track->codec_params.frame_count, frames) << name << " less " << bytes;
            auto stream = decode_general_route(path, {}, FileWatch::unwatched());
            ASSERT_FALSE(stream) << name << " less " << bytes;
            EXPECT_EQ(stream.error().to_string(), "decode error: incomplete audio stream")
                << name << " less " << bytes;
        }
    }
}

// A data size one frame larger than what the file holds is a file cut short.
TEST_F(DeclaredLength, DataSizeBeyondTheFileIsIncomplete) {
    struct Case {
        const char* name;
        size_t size_at;
    };
    for (const Case& c : {Case{"pcm.w64", w64_data_size}, Case{"RF64_no_count.wav", ds64_data_size},
                          Case{"BW64_no_count.wav", ds64_data_size}}) {
        auto bytes = test::read_bytes(file(c.name));
        add_le64(bytes, c.size_at, 4);
        const std::string path = "long_" + std::string(c.name);
        test::write_bytes(dir_->file(path), bytes);
        auto stream = decode_general_route(file(path), {}, FileWatch::unwatched());
        ASSERT_FALSE(stream) << c.name;
        EXPECT_EQ(stream.error().to_string(), "decode error: incomplete audio stream") << c.name;
    }
}

// A CAF packet table ahead of the data counts the valid frames exactly; ffmpeg's table after
// the data counts whole packets and declares nothing, and its files still decode whole.
TEST_F(DeclaredLength, CafPacketTableBeforeTheDataDeclaresTheValidFrames) {
    struct Case {
        const char* name;
        std::optional<uint64_t> declared;
    };
    for (const Case& c :
         {Case{"alac_table_first.caf", frames}, Case{"flac_table_first.caf", frames},
          Case{"alac.caf", std::nullopt}, Case{"flac.caf", std::nullopt}}) {
        auto track = open_and_probe(file(c.name), FileWatch::unwatched());
        ASSERT_TRUE(track) << c.name << ": " << track.error().to_string();
        EXPECT_EQ(track->codec_params.frame_count, c.declared) << c.name;
        auto stream = decode_general_route(file(c.name), {}, FileWatch::unwatched());
        ASSERT_TRUE(stream) << c.name << ": " << stream.error().to_string();
        EXPECT_EQ(stream->analyzer.frames(), frames) << c.name;
        EXPECT_EQ(stream->duration_s, 0.5) << c.name;
    }

    // A table that declares one frame more than the packets hold.
    std::filesystem::copy_file(file("alac.caf"), file("alac_one_more.caf"));
    test::move_caf_packet_table_first(file("alac_one_more.caf"), frames + 1);
    auto stream = decode_general_route(file("alac_one_more.caf"), {}, FileWatch::unwatched());
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().to_string(), "decode error: incomplete audio stream");
}

// A cut Ogg file declares the granule of its last whole page, and FFmpeg's FLAC header no
// total: only the missing end-of-stream page shows the cut (or the loss of that page).
TEST_F(DeclaredLength, OggFlacWithoutItsClosingPageIsIncomplete) {
    const auto whole = test::read_bytes(file("flac.ogg"));
    const std::string_view text(reinterpret_cast<const char*>(whole.data()), whole.size());
    const size_t last_page = text.rfind("OggS");
    ASSERT_NE(last_page, std::string_view::npos);
    const auto first = [&](size_t bytes) {
        return std::vector(whole.begin(), whole.begin() + std::ptrdiff_t(bytes));
    };
    auto chained = whole;
    chained.insert(chained.end(), whole.begin(), whole.end());
    auto chained_cut = chained;
    chained_cut.resize(chained.size() - 100);
    // The reader drops a page whose checksum fails: here the stream's last one.
    auto damaged = whole;
    damaged[whole.size() - 50] ^= 0xff;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::optional<size_t> frames;  // none: incomplete
    };
    const Case cases[] = {
        {"whole", whole, frames},
        {"without its last page", first(last_page), std::nullopt},
        {"inside the last page", first(whole.size() - 100), std::nullopt},
        {"inside a page header", first(last_page + 10), std::nullopt},
        {"last page damaged", damaged, std::nullopt},
        {"two links", chained, 2 * frames},
        {"two links, cut in the second", chained_cut, std::nullopt},
    };
    for (const Case& c : cases) {
        test::write_bytes(dir_->file("case.ogg"), c.bytes);
        auto stream = decode_general_route(file("case.ogg"), {}, FileWatch::unwatched());
        if (c.frames) {
            ASSERT_TRUE(stream) << c.name << ": " << stream.error().to_string();
            EXPECT_EQ(stream->analyzer.frames(), *c.frames) << c.name;
        } else {
            ASSERT_FALSE(stream) << c.name;
            EXPECT_EQ(stream.error().to_string(), "decode error: incomplete audio stream")
                << c.name;
        }
    }
}

// FFmpeg's Ogg FLAC reader counts from granule 0; a stream whose granules begin later (GStreamer's
// muxer carries a recording's timestamps on) runs from its first granule to its last. A count in
// STREAMINFO still holds: an excerpt whose total counts the whole recording is incomplete.
TEST_F(DeclaredLength, OggFlacRunsFromItsFirstGranuleToItsLast) {
    constexpr uint64_t start = 22050;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint64_t declared;
        bool complete;
    };
    const auto ffmpeg = test::read_bytes(file("flac.ogg"));  // no total in STREAMINFO
    const auto flac_tool = test::read_bytes(file("flac.oga"));
    const Case cases[] = {
        {"from granule 0", ffmpeg, frames, true},
        {"from a later granule", ogg_starting_at(ffmpeg, start), frames, true},
        {"from a later granule, 11 times as far", ogg_starting_at(ffmpeg, 11 * start), frames,
         true},
        {"from a later granule, with a total", ogg_starting_at(flac_tool, start), frames, true},
        {"an excerpt whose total counts more",
         ogg_flac_with_total(ogg_starting_at(flac_tool, start), 3 * frames), 3 * frames, false},
    };
    for (const Case& c : cases) {
        test::write_bytes(dir_->file("case.oga"), c.bytes);
        auto track = open_and_probe(file("case.oga"), FileWatch::unwatched());
        ASSERT_TRUE(track) << c.what << ": " << track.error().to_string();
        EXPECT_EQ(track->codec_params.frame_count, c.declared) << c.what;
        auto stream = decode_general_route(file("case.oga"), {}, FileWatch::unwatched());
        if (!c.complete) {
            ASSERT_FALSE(stream) << c.what;
            EXPECT_EQ(stream.error().to_string(), "decode error: incomplete audio stream")
                << c.what;
            continue;
        }
        ASSERT_TRUE(stream) << c.what << ": " << stream.error().to_string();
        EXPECT_EQ(stream->analyzer.frames(), frames) << c.what;
        EXPECT_EQ(stream->duration_s, 0.5) << c.what;
    }
}

// The 16.16 rate field of a QuickTime sound description wraps above 65,535 Hz; for PCM, whose
// media timescale is its rate, the timescale holds where the field is that timescale wrapped.
// A field that is not (48 kHz samples on a 96 kHz timescale) is the rate.
TEST_F(DeclaredLength, PcmInQuickTimeRunsAtItsTimescale) {
    struct Case {
        uint32_t timescale, rate_field, delta, rate;
    };
    for (const Case& c :
         {Case{44100, 44100, 1, 44100}, Case{88200, 88200 - 65536, 1, 88200},
          Case{96000, 96000 - 65536, 1, 96000}, Case{192000, 192000 - 2 * 65536, 1, 192000},
          Case{384000, 384000 - 5 * 65536, 1, 384000}, Case{96000, 48000, 2, 48000}}) {
        const uint32_t tenth = c.rate / 10;
        const std::string what = std::to_string(c.timescale) + " / " + std::to_string(c.rate_field);
        test::write_bytes(dir_->file("case.mov"),
                          pcm_mov(c.timescale, c.rate_field, tenth, c.delta));
        auto track = open_and_probe(file("case.mov"), FileWatch::unwatched());
        ASSERT_TRUE(track) << what << ": " << track.error().to_string();
        EXPECT_EQ(track->codec_params.sample_rate, c.rate) << what;
        EXPECT_EQ(track->codec_params.frame_count, tenth) << what;
        auto stream = decode_general_route(file("case.mov"), {}, FileWatch::unwatched());
        ASSERT_TRUE(stream) << what << ": " << stream.error().to_string();
        EXPECT_EQ(stream->sample_rate, c.rate) << what;
        EXPECT_EQ(stream->analyzer.frames(), tenth) << what;
        EXPECT_EQ(stream->duration_s, 0.1) << what;
        EXPECT_EQ(stream->bits_per_sample, 24u) << what;
    }
}

// Matroska's Duration is a float in timecode units, not a count: a stream with integer output
// that ends short of it by more than one unit and one block was cut. Whole files written by
// ffmpeg and by mkvmerge pass.
TEST_F(DeclaredLength, MatroskaShortOfItsDurationIsIncomplete) {
    for (const char* name :
         {"pcm.mka", "alac.mka", "pcm.webm", "mm_pcm.mka", "mm_alac.mka", "mm_flac.mka"}) {
        auto track = open_and_probe(file(name), FileWatch::unwatched());
        ASSERT_TRUE(track) << name << ": " << track.error().to_string();
        EXPECT_EQ(track->codec_params.frame_count, std::nullopt) << name;
        auto stream = decode_general_route(file(name), {}, FileWatch::unwatched());
        ASSERT_TRUE(stream) << name << ": " << stream.error().to_string();
        EXPECT_EQ(stream->analyzer.frames(), long_frames) << name;

        const auto path = cut(name, std::filesystem::file_size(file(name)) / 5, "cut");
        auto cut_stream = decode_general_route(path, {}, FileWatch::unwatched());
        ASSERT_FALSE(cut_stream) << name;
        EXPECT_EQ(cut_stream.error().to_string(), "decode error: incomplete audio stream") << name;
    }
}

// Float and lossy output is not held to Matroska's Duration: cut before its middle cluster, a
// stream ends short of the Duration by many blocks and still decodes, to the frames before the
// cut, and lasts as long as those frames.
TEST_F(DeclaredLength, FloatAndLossyMatroskaIsNotHeldToItsDuration) {
    for (const char* name : {"f32.mka", "vorbis.webm"}) {
        auto bytes = test::read_bytes(file(name));
        const std::array<uint8_t, 4> cluster_id = {0x1f, 0x43, 0xb6, 0x75};
        std::vector<size_t> clusters;
        for (auto at = bytes.begin();; ++at) {
            at = std::search(at, bytes.end(), cluster_id.begin(), cluster_id.end());
            if (at == bytes.end()) break;
            clusters.push_back(static_cast<size_t>(at - bytes.begin()));
        }
        ASSERT_GE(clusters.size(), 8u) << name;
        bytes.resize(clusters[clusters.size() / 2]);
        const std::string path = dir_->file(std::string("cut_") + name).string();
        test::write_bytes(path, bytes);

        auto track = open_and_probe(path, FileWatch::unwatched());
        ASSERT_TRUE(track) << name << ": " << track.error().to_string();
        EXPECT_EQ(track->codec_params.frame_count, std::nullopt) << name;
        auto stream = decode_general_route(path, {}, FileWatch::unwatched());
        ASSERT_TRUE(stream) << name << ": " << stream.error().to_string();
        const uint64_t decoded = stream->analyzer.frames();
        EXPECT_GT(decoded, long_frames / 4) << name;
        EXPECT_LT(decoded, long_frames * 3 / 4) << name;
        EXPECT_EQ(stream->duration_s, static_cast<double>(decoded) / rate) << name;
    }
}

// Two links of the same parameters decode as one track: no length is declared for it.
TEST_F(DeclaredLength, ChainedOggDeclaresNoLength) {
    auto bytes = test::read_bytes(file("vorbis.ogg"));
    const auto copy = bytes;
    bytes.insert(bytes.end(), copy.begin(), copy.end());
    test::write_bytes(dir_->file("chained.ogg"), bytes);

    auto single = open_and_probe(file("vorbis.ogg"), FileWatch::unwatched());
    ASSERT_TRUE(single) << single.error().to_string();
    EXPECT_TRUE(single->codec_params.frame_count.has_value());
    auto chained = open_and_probe(file("chained.ogg"), FileWatch::unwatched());
    ASSERT_TRUE(chained) << chained.error().to_string();
    EXPECT_EQ(chained->codec_params.frame_count, std::nullopt);
    auto stream = decode_general_route(file("chained.ogg"), {}, FileWatch::unwatched());
    ASSERT_TRUE(stream) << stream.error().to_string();
    EXPECT_EQ(stream->duration_s, static_cast<double>(stream->analyzer.frames()) / rate);
    EXPECT_GT(stream->duration_s, 0.99);
}

// The samples are read at the container's width and reach the bit-depth analysis at their
// valid bits. FFmpeg's reader takes 24 valid bits in a 32-bit block for its 24-bit float codec,
// counted at 3 bytes a sample.
TEST_F(DeclaredLength, DeclaredWidthIsTheValidBits) {
    struct Case {
        const char* name;
        uint16_t container, valid;
        bool extensible;
    };
    for (const Case& c : {Case{"b12in16.wav", 16, 12, false}, Case{"b20in24.wav", 24, 20, true},
                          Case{"b16in16.wav", 16, 16, true}, Case{"b24in24.wav", 24, 24, false},
                          Case{"b24in32.wav", 32, 24, true}}) {
        test::write_bytes(dir_->file(c.name),
                          wav_with_valid_bits(c.container, c.valid, c.extensible));
        auto track = open_and_probe(file(c.name), FileWatch::unwatched());
        ASSERT_TRUE(track) << c.name << ": " << track.error().to_string();
        EXPECT_EQ(track->codec_params.frame_count, valid_bits_frames) << c.name;
        auto stream = decode_general_route(file(c.name), {}, FileWatch::unwatched());
        ASSERT_TRUE(stream) << c.name << ": " << stream.error().to_string();
        EXPECT_EQ(stream->bits_per_sample, c.valid) << c.name;
        EXPECT_EQ(stream->sample_rate, rate) << c.name;
        EXPECT_EQ(stream->analyzer.frames(), valid_bits_frames) << c.name;
        EXPECT_EQ(stream->duration_s, 0.1) << c.name;
        const Measurements m = std::move(stream->analyzer).finish(rate, c.valid);
        EXPECT_EQ(m.bits_in_use, c.valid) << c.name;
        // -100 to 99 at the valid bits: -100 is the lowest sample.
        EXPECT_FLOAT_EQ(m.sample_peak, 100.0f / static_cast<float>(1 << (c.valid - 1))) << c.name;
    }
}

// Block-coded audio in WAV declares the count its header states (the fact chunk, RF64's ds64
// chunk), which a file cut short falls below. Where the header states none, or one FFmpeg's
// reader ignores as wrong (libsndfile's stereo IMA ADPCM), the reader's estimate from the data
// size is no declaration: the file's length is what it decodes to.
TEST_F(DeclaredLength, BlockCodedWavDeclaresOnlyTheCountItsHeaderStates) {
    constexpr size_t blocks = 11;
    const uint32_t stereo = blocks * ima_block_frames(2);
    const uint32_t mono = blocks * ima_block_frames(1);
    const auto one_block_less = [](std::vector<uint8_t> bytes) {
        bytes.resize(bytes.size() - 2048);
        return bytes;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;  // empty: the fixture of that name
        std::optional<uint64_t> declared;
        size_t decoded;  // 0: incomplete
    };
    const Case cases[] = {
        {"stereo, the count in fact", ima_adpcm_wav(2, blocks, stereo), stereo, stereo},
        {"stereo, libsndfile's fact", ima_adpcm_wav(2, blocks, stereo / 2), std::nullopt, stereo},
        {"stereo, no fact", ima_adpcm_wav(2, blocks, std::nullopt), std::nullopt, stereo},
        {"mono, the count in fact", ima_adpcm_wav(1, blocks, mono), mono, mono},
        {"stereo, the count in fact, a block cut off",
         one_block_less(ima_adpcm_wav(2, blocks, stereo)), stereo, 0},
        // The tools' own files declare the frames they hold: sox the source's, which its last
        // block pads, and ffmpeg whole blocks.
        {"sox_ima.wav", {}, frames, 22220},
        {"ima.wav", {}, 22374, 22374},
        {"ima_rf64.wav", {}, 22374, 22374},
    };
    for (const Case& c : cases) {
        std::string path = file(c.what);
        if (!c.bytes.empty()) {
            path = file("case.wav");
            test::write_bytes(path, c.bytes);
        }
        auto track = open_and_probe(path, FileWatch::unwatched());
        ASSERT_TRUE(track) << c.what << ": " << track.error().to_string();
        EXPECT_EQ(track->codec_params.frame_count, c.declared) << c.what;
        auto stream = decode_general_route(path, {}, FileWatch::unwatched());
        if (c.decoded == 0) {
            ASSERT_FALSE(stream) << c.what;
            EXPECT_EQ(stream.error().to_string(), "decode error: incomplete audio stream")
                << c.what;
            continue;
        }
        ASSERT_TRUE(stream) << c.what << ": " << stream.error().to_string();
        EXPECT_EQ(stream->analyzer.frames(), c.decoded) << c.what;
        EXPECT_EQ(stream->duration_s, static_cast<double>(c.declared.value_or(c.decoded)) / rate)
            << c.what;
    }
}

TEST_F(DeclaredLength, NoStreamFoundIsAProbeFailure) {
    std::mt19937 random(11);
    std::vector<uint8_t> noise(100000);
    for (auto& b : noise) b = static_cast<uint8_t>(random());
    test::write_bytes(dir_->file("noise.mp3"), noise);
    test::write_bytes(dir_->file("empty.flac"), {});
    for (const char* name : {"noise.mp3", "empty.flac"}) {
        auto stream = decode_general_route(file(name), {}, FileWatch::unwatched());
        ASSERT_FALSE(stream) << name;
        EXPECT_EQ(stream.error().to_string(),
                  "decode error: probe failed: Invalid data found when processing input")
            << name;
    }
}

}  // namespace
}  // namespace quorvik
