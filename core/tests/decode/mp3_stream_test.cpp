// MP3 files on the general route, held to their frames: tags and zero padding after the last
// frame are no audio, a last frame the file cut short is an incomplete stream, and a protected
// frame whose CRC fails is damaged. Fixtures are made by lame, eyeD3 and GStreamer at test time;
// ffprobe lists where their frames are.

#include <gtest/gtest.h>

#include <cstdio>
#include <expected>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "decode/general_route.h"
#include "foundation/file_watch.h"
#include "support/test_support.h"

namespace quorvik {
namespace {

using test::TempDir;
using Bytes = std::vector<uint8_t>;

constexpr const char* invalid_data =
    "decode error: decode error: Invalid data found when processing input";
constexpr const char* incomplete = "decode error: incomplete audio stream";

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

void put_le32(Bytes& out, uint32_t v) {
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(v >> (8 * b)));
}

Bytes syncsafe(uint32_t n) {
    return {static_cast<uint8_t>(n >> 21 & 0x7F), static_cast<uint8_t>(n >> 14 & 0x7F),
            static_cast<uint8_t>(n >> 7 & 0x7F), static_cast<uint8_t>(n & 0x7F)};
}

Bytes id3v1() {
    Bytes tag(128, 0);
    const std::string_view head = "TAGTitle";
    std::copy(head.begin(), head.end(), tag.begin());
    tag[127] = 12;  // genre
    return tag;
}

// An ID3v2.4 tag with one text frame and a footer (flag 0x10), as taggers append it.
Bytes id3v24_with_footer() {
    const Bytes frame = join({text("TIT2"), syncsafe(6), {0, 0, 3}, text("Title")});
    const Bytes size = syncsafe(static_cast<uint32_t>(frame.size()));
    return join({text("ID3"), {4, 0, 0x10}, size, frame, text("3DI"), {4, 0, 0x10}, size});
}

// A Lyrics3v2 block: its fields, then their size in six digits and "LYRICS200".
Bytes lyrics3v2() {
    const Bytes block = text("LYRICSBEGININD0000210ETT00005Title");
    char size[7];
    std::snprintf(size, sizeof size, "%06zu", block.size());
    return join({block, text(size), text("LYRICS200")});
}

// An APEv2 tag with its header and footer around one item.
Bytes apev2() {
    Bytes item;
    put_le32(item, 5);
    put_le32(item, 0);
    item = join({item, text("Title"), {0}, text("Hello")});
    const auto frame = [&](uint32_t flags) {
        Bytes out = text("APETAGEX");
        put_le32(out, 2000);
        put_le32(out, static_cast<uint32_t>(item.size() + 32));
        put_le32(out, 1);
        put_le32(out, flags);
        return join({out, Bytes(8, 0)});
    };
    return join({frame(0xA0000000), item, frame(0x80000000)});
}

// "decoded", or the error's text.
std::string outcome(const std::expected<DecodedStream, DecodeError>& stream) {
    return stream ? "decoded" : stream.error().to_string();
}

// Where ffprobe finds each audio frame (a tag frame of the encoder is none): offset and size.
struct Frame {
    size_t offset;
    size_t size;
};

std::vector<Frame> frames_of(const std::filesystem::path& list) {
    std::vector<Frame> frames;
    std::ifstream in(list);
    for (std::string line; std::getline(in, line);) {
        unsigned long long size = 0, offset = 0;
        if (std::sscanf(line.c_str(), "%llu,%llu", &size, &offset) == 2)
            frames.push_back({static_cast<size_t>(offset), static_cast<size_t>(size)});
    }
    return frames;
}

class Mp3Stream : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        fixtures_ = new std::filesystem::path(test::shared_fixtures({
            "sox -R -n -r 44100 -c 2 -b 16 s.wav synth 3 pinknoise vol 0.3",
            "lame --quiet -V2 s.wav vbr.mp3",
            // CBR with LAME's Info tag, and without any tag.
            "lame --quiet -b 192 s.wav cbr.mp3",
            "lame --quiet -t -b 192 s.wav bare.mp3",
            // An ID3v2.4 tag in front.
            "cp vbr.mp3 eyed3.mp3 && eyeD3 --quiet -a Artist -t Title eyed3.mp3 > /dev/null",
            // A Xing tag without LAME's delay and padding.
            "gst-launch-1.0 -q filesrc location=s.wav ! wavparse ! audioconvert ! lamemp3enc ! "
            "xingmux ! filesink location=xingmux.mp3",
            // Frames with a CRC: MPEG-1 stereo, and MPEG-2 mono with its shorter side
            // information.
            "lame --quiet -p -b 192 s.wav crc.mp3",
            "lame --quiet -p -m m --resample 22.05 -b 32 s.wav crc_lsf.mp3",
            "for f in *.mp3; do ffprobe -v error -select_streams a:0 -show_entries "
            "packet=size,pos -of csv=p=0 \"$f\" > \"${f%.mp3}.frames\"; done",
        }));
        ASSERT_FALSE(fixtures_->empty());
        dir_ = new TempDir;
    }
    static void TearDownTestSuite() {
        delete dir_;
        delete fixtures_;
    }

    static Bytes bytes(const std::string& name) { return test::read_bytes(*fixtures_ / name); }
    static std::vector<Frame> frames(const std::string& name) {
        return frames_of(*fixtures_ / (name.substr(0, name.size() - 4) + ".frames"));
    }
    // The general route's result for `data` written to a file named `name`, with one cheap
    // analysis: the checks of the stream do not depend on the analyses.
    static std::expected<DecodedStream, DecodeError> decode(const std::string& name,
                                                            std::span<const uint8_t> data) {
        test::write_bytes(dir_->file(name), data);
        return detail::decode_general_route(dir_->file(name).string(), mask::dc_offset, {}, {},
                                            FileWatch::unwatched());
    }

    static std::filesystem::path* fixtures_;
    static TempDir* dir_;
};

std::filesystem::path* Mp3Stream::fixtures_ = nullptr;
TempDir* Mp3Stream::dir_ = nullptr;

// A known tag or zero padding after the last frame leaves the stream as it is without them;
// bytes that are neither stay the decoder's error.
TEST_F(Mp3Stream, TagsAndPaddingAfterTheLastFrameAreNoAudio) {
    const Bytes junk = text("these bytes are no tag and no frame, and no padding either");
    struct Tail {
        const char* what;
        Bytes bytes;
        bool audio_whole;
    };
    const Tail tails[] = {
        {"an ID3v1 tag", id3v1(), true},
        {"APEv2 and ID3v1 tags", join({apev2(), id3v1()}), true},
        {"an ID3v2.4 tag with its footer", id3v24_with_footer(), true},
        {"a Lyrics3v2 block before an ID3v1 tag", join({lyrics3v2(), id3v1()}), true},
        {"APEv2, Lyrics3v2 and ID3v1", join({apev2(), lyrics3v2(), id3v1()}), true},
        {"4096 zero bytes", Bytes(4096, 0), true},
        {"zero padding, then an ID3v2.4 tag", join({Bytes(100, 0), id3v24_with_footer()}), true},
        {"junk", junk, false},
        {"junk before an ID3v1 tag", join({junk, id3v1()}), false},
    };
    for (const char* name : {"vbr.mp3", "bare.mp3", "crc.mp3"}) {
        const Bytes whole = bytes(name);
        const auto original = decode(name, whole);
        ASSERT_TRUE(original) << name << ": " << original.error().to_string();
        for (const Tail& tail : tails) {
            const std::string what = std::string(name) + " with " + tail.what;
            const auto stream = decode(name, join({whole, tail.bytes}));
            EXPECT_EQ(outcome(stream), tail.audio_whole ? "decoded" : invalid_data) << what;
            if (!stream || !tail.audio_whole) continue;
            EXPECT_EQ(stream->analyzer.frames(), original->analyzer.frames()) << what;
            EXPECT_EQ(stream->duration_s, original->duration_s) << what;
        }
    }
}

// A last frame that the file's end cuts short shows the cut, whether the file declares its
// length (LAME's tag, a Xing tag) or not, with tags before or after the audio. Cut on a frame
// boundary, the file reads as a whole stream.
TEST_F(Mp3Stream, LastFrameCutShortIsIncomplete) {
    for (const char* name :
         {"vbr.mp3", "cbr.mp3", "bare.mp3", "eyed3.mp3", "xingmux.mp3", "crc.mp3"}) {
        const Bytes whole = bytes(name);
        const std::vector<Frame> list = frames(name);
        ASSERT_GT(list.size(), 100u) << name;
        const Frame cut_frame = list[60];
        const auto first = [&](size_t n) {
            return Bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(n));
        };

        const auto stream = decode(name, whole);
        ASSERT_TRUE(stream) << name << ": " << stream.error().to_string();
        const auto on_boundary = decode(name, first(cut_frame.offset));
        ASSERT_TRUE(on_boundary) << name << ": " << on_boundary.error().to_string();
        EXPECT_LT(on_boundary->analyzer.frames(), stream->analyzer.frames()) << name;

        struct Case {
            const char* what;
            Bytes data;
        };
        const Case cuts[] = {
            {"cut halfway into a frame", first(cut_frame.offset + cut_frame.size / 2)},
            {"cut one byte short of a frame's end", first(cut_frame.offset + cut_frame.size - 1)},
            // The frame's promised end falls inside the tag.
            {"cut one byte short of a frame's end, then tagged",
             join({first(cut_frame.offset + cut_frame.size - 1), id3v1()})},
        };
        for (const Case& c : cuts)
            EXPECT_EQ(outcome(decode(name, c.data)), incomplete) << name << ", " << c.what;
    }
}

// A protected frame whose side information was changed fails its CRC: the decoder's error for
// damaged data, as for a FLAC frame.
TEST_F(Mp3Stream, ProtectedFrameFailingItsCrcIsDamaged) {
    for (const char* name : {"crc.mp3", "crc_lsf.mp3"}) {
        const Bytes whole = bytes(name);
        const std::vector<Frame> list = frames(name);
        ASSERT_GT(list.size(), 100u) << name;
        ASSERT_TRUE(decode(name, whole)) << name;
        // The header's 4 bytes, the CRC's 2, then the side information.
        for (size_t at : {size_t{4}, size_t{6}, size_t{8}}) {
            Bytes damaged = whole;
            damaged[list[60].offset + at] ^= 0x01;
            EXPECT_EQ(outcome(decode(name, damaged)), invalid_data) << name << ", byte " << at;
        }
    }
}

}  // namespace
}  // namespace quorvik
