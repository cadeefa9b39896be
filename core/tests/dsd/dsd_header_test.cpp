/*
 * Tests the DSD header code: the rate-to-multiple rule, DSF header parsing from a fixed-size byte
 * span, the check that a DSF data chunk ends within its file, and the DFF walk through FRM8, PROP
 * and sound-property chunks. DSF bytes come from the `test::dsf_header` fixture, and DFF bytes
 * come from the `dff_form`/`dff_chunk` builders. The DFF bytes are written to a temporary file and
 * opened as a `DsdFile` with no watch, because the DFF parsers read from a file rather than a
 * span. Failures are compared as the error's `to_string()` text, so every case checks both which
 * check fired and its wording.
 */
#include "dsd/dsd_header.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "dsd/dsd_fixtures.h"
#include "foundation/file_watch.h"
#include "support/test_support.h"

namespace quorvik {
namespace {

using test::DsfFields;

// Takes a fixed-extent span over the first `dsf_header_bytes` of the fixture output, so the
// fixture must return at least that many bytes.
std::expected<DsdHeader, DecodeError> parse_dsf(const DsfFields& fields) {
    const auto bytes = test::dsf_header(fields);
    return parse_dsf_header(
        std::span<const uint8_t, dsf_header_bytes>(bytes.data(), dsf_header_bytes));
}

// Maps success to the fixed text "(parsed)", so that success and each error can be compared as
// plain strings.
std::string dsf_error(const DsfFields& fields) {
    const auto result = parse_dsf(fields);
    return result ? "(parsed)" : result.error().to_string();
}

// Writes the bytes to a file and parses it as DFF from offset 0.
class DffFile {
  public:
    // Every call rewrites the same `x.dff` in `dir_`, so one `DffFile` can serve many cases in
    // turn. An open failure is passed through unchanged.
    std::expected<DsdHeader, DecodeError> parse(const std::vector<uint8_t>& bytes) {
        const auto path = dir_.file("x.dff");
        test::write_bytes(path, bytes);
        auto file = DsdFile::open(path.string(), FileWatch::unwatched());
        if (!file) return std::unexpected(file.error());
        // The limit given is the whole byte count, so the form may use the entire file and nothing
        // more.
        return parse_dff_header(*file, bytes.size());
    }
    std::string error(const std::vector<uint8_t>& bytes) {
        const auto result = parse(bytes);
        return result ? "(parsed)" : result.error().to_string();
    }
    // Left public so that a test can place other files in the same temporary directory.
    test::TempDir dir_;
};

// The multiple is the rate divided by 44100, truncated, with a floor of 1. For example,
// 3072000/44100 = 69.66 gives 69, 25000000/44100 = 566.9 gives 566, and 88199/44100 = 1.99 gives
// 1. A rate of 0 gives 1 rather than 0.
TEST(DsdMultiple, TruncatesTheRateOverFortyFourPointOneKilohertz) {
    EXPECT_EQ(dsd_multiple(2822400), 64u);
    EXPECT_EQ(dsd_multiple(5644800), 128u);
    EXPECT_EQ(dsd_multiple(11289600), 256u);
    EXPECT_EQ(dsd_multiple(3072000), 69u);
    EXPECT_EQ(dsd_multiple(2000000), 45u);
    EXPECT_EQ(dsd_multiple(25000000), 566u);
    EXPECT_EQ(dsd_multiple(88199), 1u);
    EXPECT_EQ(dsd_multiple(44100), 1u);
    EXPECT_EQ(dsd_multiple(0), 1u);
}

// Default `DsfFields` describe stereo DSD64. Eight bits per sample is accepted as well as the
// default.
TEST(DsfHeader, ReadsStereoDsd64) {
    const auto header = parse_dsf({});
    ASSERT_TRUE(header) << header.error().to_string();
    EXPECT_EQ(*header, (DsdHeader{2822400, "DSF", 2, 2822400, 64, false}));
    DsfFields eight_bit;
    eight_bit.bits_per_sample = 8;
    EXPECT_TRUE(parse_dsf(eight_bit));
}

// Each case breaks two fields at once, so the expected text shows which check runs first. The fmt
// ID is checked before the chunk sizes, and bits per sample before the rate and channel
// plausibility.
TEST(DsfHeader, ChecksRunInTheirOrder) {
    struct Case {
        const char* name;
        DsfFields fields;
        std::string error;
    };
    // Builds default fields and applies one lambda's edits to them, so each case states only what
    // differs.
    const auto with = [](auto change) {
        DsfFields f;
        change(f);
        return f;
    };
    const Case cases[] = {
        {"fmt ID before sizes", with([](DsfFields& f) {
             f.fmt_id = "fmtx";
             f.dsd_chunk_size = 0;
         }),
         "decode error: DSF: missing fmt chunk"},
        {"DSD chunk size", with([](DsfFields& f) { f.dsd_chunk_size = 92; }),
         "decode error: DSF: invalid header chunk size"},
        {"fmt chunk size", with([](DsfFields& f) { f.fmt_chunk_size = 53; }),
         "decode error: DSF: invalid header chunk size"},
        {"bits before plausibility", with([](DsfFields& f) {
             f.bits_per_sample = 2;
             f.sample_rate = 1000;
         }),
         "decode error: DSF: unexpected bits per sample 2"},
        {"rate too low", with([](DsfFields& f) { f.sample_rate = 1999999; }),
         "decode error: implausible DSD parameters: 1999999 Hz, 2 ch"},
        {"rate too high", with([](DsfFields& f) { f.sample_rate = 25000001; }),
         "decode error: implausible DSD parameters: 25000001 Hz, 2 ch"},
        {"no channel", with([](DsfFields& f) { f.channels = 0; }),
         "decode error: implausible DSD parameters: 2822400 Hz, 0 ch"},
        {"nine channels", with([](DsfFields& f) { f.channels = 9; }),
         "decode error: implausible DSD parameters: 2822400 Hz, 9 ch"},
    };
    // Streaming the name labels which case failed.
    for (const auto& c : cases) EXPECT_EQ(dsf_error(c.fields), c.error) << c.name;
}

// The bounds 2000000 and 25000000 Hz are both accepted, and 8 channels passes at each bound.
TEST(DsfHeader, AcceptsTheRateLimitsAndEightChannels) {
    for (uint32_t rate : {2000000u, 25000000u}) {
        DsfFields f;
        f.sample_rate = rate;
        f.channels = 8;
        const auto header = parse_dsf(f);
        ASSERT_TRUE(header) << rate;
        EXPECT_EQ(header->sample_rate, rate);
        EXPECT_EQ(header->channels, 8u);
    }
}

// A whole DSF file: its header, with the file's size recorded, and a data chunk of
// `data_bytes` bytes.
std::vector<uint8_t> dsf_with_data(size_t data_bytes) {
    // The data chunk starts right after the header, at offset 80 in these fixtures. Its ID
    // occupies bytes 80–83 and its size bytes 84–91.
    auto bytes = test::dsf_header();
    // The chunk size counts its own 4-byte ID and 8-byte size field. For example, 8192 payload
    // bytes give 8204.
    const uint64_t data_size = 12 + data_bytes;
    bytes.insert(bytes.end(), {'d', 'a', 't', 'a'});
    // The chunk size is written as a little-endian 64-bit value.
    for (int b = 0; b < 8; ++b) bytes.push_back(static_cast<uint8_t>(data_size >> (8 * b)));
    // Fills the payload with a nonzero byte.
    bytes.resize(bytes.size() + data_bytes, 0x69);
    // Overwrites the DSD chunk's file-size field at offsets 12–19, little-endian. This runs after
    // the resize so the recorded size includes the data.
    for (int b = 0; b < 8; ++b)
        bytes[std::size_t(12 + b)] = static_cast<uint8_t>(bytes.size() >> (8 * b));
    return bytes;
}

// A file is accepted when it holds the whole data chunk, whether the recorded file size is right
// or zero. It is rejected when either the recorded size or the data chunk reaches past the end.
TEST(DsfData, MustEndWithinTheFile) {
    // Writers may leave the "DSD " chunk's file size at 0.
    const auto clear_size = [](std::vector<uint8_t>& b) {
        // Zeroes the 8-byte file size, the form writers may leave.
        std::fill(b.begin() + 12, b.begin() + 20, 0);
    };
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> change;
        std::string error;
    };
    const Case cases[] = {
        {"whole", [](auto&) {}, "(checked)"},
        {"no recorded file size", clear_size, "(checked)"},
        {"cut in the data", [](auto& b) { b.pop_back(); }, "decode error: truncated DSF data"},
        {"file size one byte too long", [](auto& b) { ++b[12]; },
         "decode error: truncated DSF data"},
        // Without a recorded size, so that the data chunk alone shows the cut.
        {"data chunk one byte too long",
         [&](auto& b) {
             // Raises the data chunk's size by one, so the chunk claims one byte more than the
             // file holds.
             ++b[84];
             clear_size(b);
         },
         "decode error: truncated DSF data"},
        {"cut after the header",
         [&](auto& b) {
             // Keeps only the header, so the data chunk's ID and size are missing altogether.
             b.resize(80);
             clear_size(b);
         },
         "decode error: truncated DSF data"},
        {"cut in the data chunk header",
         [&](auto& b) {
             // Keeps 11 of the data chunk's 12 header bytes.
             b.resize(91);
             clear_size(b);
         },
         "decode error: truncated DSF data"},
        {"another chunk after the header", [](auto& b) { b[83] = 'x'; },
         "decode error: DSF: missing data chunk"},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        // Each case starts from a fresh two-block file (8192 payload bytes) so earlier edits do
        // not carry over.
        auto bytes = dsf_with_data(4096 * 2);
        c.change(bytes);
        const auto path = dir.file("x.dsf");
        test::write_bytes(path, bytes);
        auto file = DsdFile::open(path.string(), FileWatch::unwatched());
        ASSERT_TRUE(file);
        // The header span comes from the edited buffer and the length passed is the buffer's
        // current size, so both agree with what was written.
        const auto checked = check_dsf_data(
            std::span<const uint8_t, dsf_header_bytes>(bytes.data(), dsf_header_bytes), *file,
            bytes.size());
        EXPECT_EQ(checked ? "(checked)" : checked.error().to_string(), c.error) << c.name;
    }
}

// The 3-byte COMT chunk is followed by a pad byte, and a PROP of another type is skipped.
// 5644800/44100 gives multiple 128.
TEST(DffHeader, WalksToTheSoundPropertiesPastOtherChunks) {
    DffFile dff;
    std::vector<uint8_t> version = {1, 5, 0, 0};
    // An odd-sized chunk before the properties exercises the pad byte.
    const auto header = dff.parse(
        test::dff_form({test::dff_chunk("FVER", version), test::dff_chunk("COMT", {1, 2, 3}),
                        test::dff_prop("XYZ ", {}), test::dff_sound_prop(5644800, 6)}));
    ASSERT_TRUE(header) << header.error().to_string();
    // For DFF the first field is empty, where the DSF header carries a value.
    EXPECT_EQ(*header, (DsdHeader{std::nullopt, "DFF", 6, 5644800, 128, false}));
}

// FS comes last, after the CMPR and an unknown ABSS chunk, and still counts. A "DST " compression
// type sets the last field to true, and 2000000 Hz gives multiple 45.
TEST(DffHeader, SoundPropertiesInAnyOrderWithUnknownSubChunks) {
    DffFile dff;
    const auto header = dff.parse(
        test::dff_form({test::dff_prop("SND ", {test::dff_cmpr("DST ", "DST Encoded", false),
                                                test::dff_chunk("ABSS", {0, 0, 0, 0, 0}),
                                                test::dff_chnl(1, 1), test::dff_fs(2000000)})}));
    ASSERT_TRUE(header) << header.error().to_string();
    EXPECT_EQ(*header, (DsdHeader{std::nullopt, "DFF", 1, 2000000, 45, true}));
}

// The CMPR data is a 4-byte type, a count byte, then the name. Its size must be exactly 5 + n, or
// that rounded up to even.
TEST(DffHeader, CompressionNameSizeUnpaddedOrPaddedToEven) {
    DffFile dff;
    const auto parse_cmpr = [&](const std::vector<uint8_t>& cmpr) {
        return dff.error(test::dff_form(
            {test::dff_prop("SND ", {test::dff_fs(2822400), test::dff_chnl(2, 2), cmpr})}));
    };
    EXPECT_EQ(parse_cmpr(test::dff_cmpr("DSD ", "not compressed", false)), "(parsed)");
    EXPECT_EQ(parse_cmpr(test::dff_cmpr("DSD ", "not compressed", true)), "(parsed)");
    EXPECT_EQ(parse_cmpr(test::dff_cmpr("DSD ", "", true)), "(parsed)");
    EXPECT_EQ(parse_cmpr(test::dff_cmpr("DSD ", "odd", false)), "(parsed)");
    // An odd name needs no pad, so one more byte is wrong; so is a name longer than the chunk.
    EXPECT_EQ(parse_cmpr(test::dff_chunk("CMPR", {'D', 'S', 'D', ' ', 3, 'o', 'd', 'd', 0})),
              "decode error: truncated DFF compression name header");
    // The count of 9 promises more name bytes than the single one present.
    EXPECT_EQ(parse_cmpr(test::dff_chunk("CMPR", {'D', 'S', 'D', ' ', 9, 'x'})),
              "decode error: truncated DFF compression name header");
    // The size is tested before the type.
    EXPECT_EQ(parse_cmpr(test::dff_chunk("CMPR", {'A', 'B', 'C', 'D', 9, 'x'})),
              "decode error: truncated DFF compression name header");
    // A well-formed CMPR with an unknown type is rejected as unsupported.
    EXPECT_EQ(parse_cmpr(test::dff_cmpr("ABCD", "x", false)),
              "decode error: DFF: unsupported compression");
}

TEST(DffHeader, FailureTexts) {
    const auto fs = test::dff_fs(2822400);
    const auto chnl = test::dff_chnl(2, 2);
    const auto cmpr = test::dff_cmpr("DSD ", "not compressed", true);
    const auto snd = [](std::vector<std::vector<uint8_t>> subs) {
        return test::dff_form({test::dff_prop("SND ", subs)});
    };
    auto not_frm8 = test::dff_form({test::dff_sound_prop()});
    // Byte 3 is the last letter of the "FRM8" ID.
    not_frm8[3] = 'x';
    auto not_dsd_form = test::dff_form({test::dff_sound_prop()});
    // Byte 15 is the last letter of the form type, which follows the 4-byte ID and 8-byte size.
    not_dsd_form[15] = 'x';
    const auto form = test::dff_form({test::dff_sound_prop()});
    auto odd_last = test::dff_form({test::dff_chunk("COMT", {1, 2, 3})});
    // Without its pad byte, the odd chunk ends one byte short of even.
    odd_last.pop_back();  // the pad byte of the last chunk
    // Rewrites the big-endian form size at bytes 4–11 to match the shortened file. The form itself
    // then fits, and only the missing pad byte is past its end.
    for (int i = 0; i < 8; ++i)
        odd_last[std::size_t(4 + i)] = static_cast<uint8_t>((odd_last.size() - 12) >> (56 - 8 * i));

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string error;
    };
    // The size overrides each make the recorded form one byte too long, too small to hold its
    // 4-byte type, or so large that adding the 12 header bytes wraps a 64-bit sum.
    const Case cases[] = {
        {"not FRM8", not_frm8, "decode error: not a DFF file"},
        {"form type", not_dsd_form, "decode error: not a DFF file"},
        {"form past the end", test::dff_form({test::dff_sound_prop()}, form.size() - 12 + 1),
         "decode error: truncated DFF header"},
        {"form size below 4", test::dff_form({}, 3), "decode error: truncated DFF header"},
        {"form size overflows", test::dff_form({}, std::numeric_limits<uint64_t>::max() - 3),
         "decode error: truncated DFF header"},
        {"empty form", test::dff_form({}), "decode error: DFF: missing sound properties"},
        {"no SND property",
         test::dff_form({test::dff_chunk("FVER", {1, 5, 0, 0}), test::dff_prop("ABCD", {})}),
         "decode error: DFF: missing sound properties"},
        {"PROP too small for a type", test::dff_form({test::dff_chunk("PROP", {'S', 'N'})}),
         "decode error: DFF: missing sound properties"},
        {"chunk header past the form end",
         test::dff_form({std::vector<uint8_t>{'F', 'V', 'E', 'R', 0}}),
         "decode error: truncated DFF chunk header"},
        {"chunk data past the form end", test::dff_form({test::dff_chunk("FVER", {1, 5, 0, 0}, 5)}),
         "decode error: truncated DFF chunk header"},
        {"pad byte past the form end", odd_last, "decode error: truncated DFF chunk header"},
        {"chunk size overflows",
         test::dff_form(
             {test::dff_chunk("FVER", {1, 5, 0, 0}, std::numeric_limits<uint64_t>::max() - 8)}),
         "decode error: truncated DFF chunk header"},
        {"SND without sub-chunks", snd({}), "decode error: truncated DFF sample rate header"},
        {"no FS", snd({chnl, cmpr}), "decode error: truncated DFF sample rate header"},
        {"no CHNL", snd({fs, cmpr}), "decode error: truncated DFF channels header"},
        {"no CMPR", snd({fs, chnl}), "decode error: truncated DFF compression header"},
        {"two FS", snd({fs, fs, chnl, cmpr}),
         "decode error: DFF: invalid or duplicate sound property"},
        {"FS of size 8", snd({test::dff_chunk("FS  ", {0, 0x2b, 0x11, 0, 0, 0, 0, 0}), chnl, cmpr}),
         "decode error: DFF: invalid or duplicate sound property"},
        {"two CHNL", snd({fs, chnl, chnl, cmpr}),
         "decode error: DFF: invalid or duplicate sound property"},
        {"CHNL of size 1", snd({fs, test::dff_chunk("CHNL", {2}), cmpr}),
         "decode error: DFF: invalid or duplicate sound property"},
        {"CHNL IDs missing", snd({fs, test::dff_chnl(2, 1), cmpr}),
         "decode error: truncated DFF channel IDs header"},
        {"CHNL IDs beyond the count", snd({fs, test::dff_chnl(2, 3), cmpr}),
         "decode error: truncated DFF channel IDs header"},
        {"two CMPR", snd({fs, chnl, cmpr, cmpr}),
         "decode error: DFF: invalid or duplicate sound property"},
        {"CMPR of size 4", snd({fs, chnl, test::dff_chunk("CMPR", {'D', 'S', 'D', ' '})}),
         "decode error: DFF: invalid or duplicate sound property"},
        {"sub-chunk past the property",
         snd({fs, chnl, test::dff_chunk("CMPR", {'D', 'S', 'D', ' ', 0, 0}, 40)}),
         "decode error: truncated DFF chunk header"},
        {"rate too low", snd({test::dff_fs(1999999), chnl, cmpr}),
         "decode error: implausible DSD parameters: 1999999 Hz, 2 ch"},
        {"rate too high", snd({test::dff_fs(25000001), chnl, cmpr}),
         "decode error: implausible DSD parameters: 25000001 Hz, 2 ch"},
        {"no channel", snd({fs, test::dff_chnl(0, 0), cmpr}),
         "decode error: implausible DSD parameters: 2822400 Hz, 0 ch"},
        {"nine channels", snd({fs, test::dff_chnl(9, 9), cmpr}),
         "decode error: implausible DSD parameters: 2822400 Hz, 9 ch"},
    };
    // One instance serves all cases, each parse overwriting `x.dff`.
    DffFile dff;
    for (const auto& c : cases) EXPECT_EQ(dff.error(c.bytes), c.error) << c.name;
}

// Both rate bounds pass in DFF too, here with 8 channels.
TEST(DffHeader, RateLimitsAreInclusive) {
    DffFile dff;
    for (uint32_t rate : {2000000u, 25000000u}) {
        const auto header = dff.parse(test::dff_form({test::dff_sound_prop(rate, 8)}));
        ASSERT_TRUE(header) << rate;
        EXPECT_EQ(header->sample_rate, rate);
    }
}

// Six bytes cut off the form size. A file that runs out mid-read gives an io error, not a decode
// error.
TEST(DffHeader, ShortAndFailedReadsAreIoErrors) {
    DffFile dff;
    EXPECT_EQ(dff.error({'F', 'R', 'M', '8', 0, 0}), "io error: unexpected end of file");

    // Called directly, a limit beyond the file's end lets the reads run out: in a chunk header,
    // then in a chunk's data.
    const auto path = dff.dir_.file("short.dff");
    // A 13-byte file holding an FS chunk header that declares 4 data bytes but has only 1.
    test::write_bytes(path, std::vector<uint8_t>{'F', 'S', ' ', ' ', 0, 0, 0, 0, 0, 0, 0, 4, 0});
    auto file = DsdFile::open(path.string(), FileWatch::unwatched());
    ASSERT_TRUE(file);
    // From offset 2, only 11 bytes remain for a 12-byte chunk header. From offset 0, the header
    // reads but its data runs out.
    EXPECT_EQ(parse_dff_sound_properties(*file, 2, 100).error().to_string(),
              "io error: unexpected end of file");
    EXPECT_EQ(parse_dff_sound_properties(*file, 0, 100).error().to_string(),
              "io error: unexpected end of file");

    // A read that fails gives the system's text.
    auto directory = DsdFile::open(dff.dir_.path().string(), FileWatch::unwatched());
    ASSERT_TRUE(directory);
    EXPECT_EQ(parse_dff_header(*directory, 100).error().to_string(), "io error: Is a directory");
    EXPECT_EQ(parse_dff_sound_properties(*directory, 0, 100).error().to_string(),
              "io error: Is a directory");
}

}  // namespace
}  // namespace quorvik
