// What the containers declare (length, sample width) and how files cut short or that hold no
// stream end on the general route, on fixtures made by ffmpeg and flac at test time.

#include <gtest/gtest.h>

#include <random>

#include "decode/general_route.h"
#include "decode/open_probe.h"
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

// A stereo WAV whose samples are `container` bits wide and declared with `valid` bits: the
// plain format (tag 1, wBitsPerSample = valid) or WAVE_FORMAT_EXTENSIBLE (wValidBitsPerSample).
std::vector<uint8_t> wav_with_valid_bits(uint16_t container, uint16_t valid, bool extensible) {
    const uint16_t channels = 2;
    const auto block = static_cast<uint16_t>(channels * container / 8);
    std::vector<uint8_t> data;
    for (size_t i = 0; i < 2 * 4410; ++i)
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

// Offsets in ffmpeg's RF64 file: the ds64 chunk follows "RF64", its size and "WAVE"; its body
// holds the RIFF size, the data size and the sample count, 64 bits each.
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
    for (const char* name : {"src.wav", "pcm.caf", "pcm.aiff", "pcm.w64", "RF64_no_count.wav",
                             "BW64_no_count.wav", "lame.mp3", "flac.oga", "flac.mkv"}) {
        auto track = open_and_probe(file(name));
        ASSERT_TRUE(track) << name << ": " << track.error().to_string();
        EXPECT_EQ(track->codec_params.frame_count, frames) << name;
        auto stream = decode_general_route(file(name));
        ASSERT_TRUE(stream) << name << ": " << stream.error().to_string();
        EXPECT_EQ(stream->analyzer.frames(), frames) << name;
        EXPECT_EQ(stream->duration_s, 0.5) << name;
    }
}

// A cut on a whole frame (4000 bytes is 1000 stereo 16-bit frames), and inside one.
TEST_F(DeclaredLength, FilesCutShortAreIncompleteWhereTheLengthIsExact) {
    for (const char* name : {"src.wav", "pcm.caf", "pcm.aiff", "pcm.w64", "RF64_no_count.wav",
                             "BW64_no_count.wav", "alac_table_first.caf", "flac_table_first.caf",
                             "alac.m4a", "aac.m4a", "flac.oga", "flac.mkv"}) {
        for (size_t bytes : {size_t{4000}, size_t{4001}}) {
            const auto path = cut(name, bytes, std::to_string(bytes));
            auto stream = decode_general_route(path);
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
        auto stream = decode_general_route(file(path));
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
        auto track = open_and_probe(file(c.name));
        ASSERT_TRUE(track) << c.name << ": " << track.error().to_string();
        EXPECT_EQ(track->codec_params.frame_count, c.declared) << c.name;
        auto stream = decode_general_route(file(c.name));
        ASSERT_TRUE(stream) << c.name << ": " << stream.error().to_string();
        EXPECT_EQ(stream->analyzer.frames(), frames) << c.name;
        EXPECT_EQ(stream->duration_s, 0.5) << c.name;
    }

    // A table that declares one frame more than the packets hold.
    std::filesystem::copy_file(file("alac.caf"), file("alac_one_more.caf"));
    test::move_caf_packet_table_first(file("alac_one_more.caf"), frames + 1);
    auto stream = decode_general_route(file("alac_one_more.caf"));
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
        auto stream = decode_general_route(file("case.ogg"));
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

// Matroska's Duration is a float in timecode units, not a count: a stream with integer output
// that ends short of it by more than one unit and one block was cut. Whole files written by
// ffmpeg and by mkvmerge pass.
TEST_F(DeclaredLength, MatroskaShortOfItsDurationIsIncomplete) {
    for (const char* name :
         {"pcm.mka", "alac.mka", "pcm.webm", "mm_pcm.mka", "mm_alac.mka", "mm_flac.mka"}) {
        auto track = open_and_probe(file(name));
        ASSERT_TRUE(track) << name << ": " << track.error().to_string();
        EXPECT_EQ(track->codec_params.frame_count, std::nullopt) << name;
        auto stream = decode_general_route(file(name));
        ASSERT_TRUE(stream) << name << ": " << stream.error().to_string();
        EXPECT_EQ(stream->analyzer.frames(), long_frames) << name;

        const auto path = cut(name, std::filesystem::file_size(file(name)) / 5, "cut");
        auto cut_stream = decode_general_route(path);
        ASSERT_FALSE(cut_stream) << name;
        EXPECT_EQ(cut_stream.error().to_string(), "decode error: incomplete audio stream") << name;
    }
}

// Two links of the same parameters decode as one track: no length is declared for it.
TEST_F(DeclaredLength, ChainedOggDeclaresNoLength) {
    auto bytes = test::read_bytes(file("vorbis.ogg"));
    const auto copy = bytes;
    bytes.insert(bytes.end(), copy.begin(), copy.end());
    test::write_bytes(dir_->file("chained.ogg"), bytes);

    auto single = open_and_probe(file("vorbis.ogg"));
    ASSERT_TRUE(single) << single.error().to_string();
    EXPECT_TRUE(single->codec_params.frame_count.has_value());
    auto chained = open_and_probe(file("chained.ogg"));
    ASSERT_TRUE(chained) << chained.error().to_string();
    EXPECT_EQ(chained->codec_params.frame_count, std::nullopt);
    auto stream = decode_general_route(file("chained.ogg"));
    ASSERT_TRUE(stream) << stream.error().to_string();
    EXPECT_EQ(stream->duration_s, static_cast<double>(stream->analyzer.frames()) / rate);
    EXPECT_GT(stream->duration_s, 0.99);
}

TEST_F(DeclaredLength, DeclaredWidthIsTheValidBits) {
    struct Case {
        const char* name;
        uint16_t container, valid;
        bool extensible;
    };
    for (const Case& c : {Case{"b12in16.wav", 16, 12, false}, Case{"b20in24.wav", 24, 20, true},
                          Case{"b16in16.wav", 16, 16, true}, Case{"b24in24.wav", 24, 24, false}}) {
        test::write_bytes(dir_->file(c.name),
                          wav_with_valid_bits(c.container, c.valid, c.extensible));
        auto stream = decode_general_route(file(c.name));
        ASSERT_TRUE(stream) << c.name << ": " << stream.error().to_string();
        EXPECT_EQ(stream->bits_per_sample, c.valid) << c.name;
    }
}

TEST_F(DeclaredLength, NoStreamFoundIsAProbeFailure) {
    std::mt19937 random(11);
    std::vector<uint8_t> noise(100000);
    for (auto& b : noise) b = static_cast<uint8_t>(random());
    test::write_bytes(dir_->file("noise.mp3"), noise);
    test::write_bytes(dir_->file("empty.flac"), {});
    for (const char* name : {"noise.mp3", "empty.flac"}) {
        auto stream = decode_general_route(file(name));
        ASSERT_FALSE(stream) << name;
        EXPECT_EQ(stream.error().to_string(),
                  "decode error: probe failed: Invalid data found when processing input")
            << name;
    }
}

}  // namespace
}  // namespace quorvik
