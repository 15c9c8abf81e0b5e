// The header of each WAV file qnhost render writes: float samples, integers wider than 16
// bits and more than two channels take the extensible format (tag 0xFFFE, the encoding in a
// sub-format GUID), as other tools expect; 16-bit mono and stereo keep the plain header.
#include "support.h"

namespace {

using namespace qnhosttest;

struct WaveFormat {
    bool found = false;
    int tag = 0, channels = 0, bits = 0;
    int extensionSize = -1, validBits = -1;
    std::string subFormat;  // the GUID's 16 bytes, extensible only
};

unsigned le16(const std::string& s, size_t at) {
    return unsigned(uint8_t(s[at])) | unsigned(uint8_t(s[at + 1])) << 8;
}
unsigned le32(const std::string& s, size_t at) {
    return le16(s, at) | le16(s, at + 2) << 16;
}

// The fmt chunk of a RIFF WAVE file, walked chunk by chunk.
WaveFormat formatOf(const std::string& file) {
    WaveFormat f;
    if (file.size() < 12 || file.compare(0, 4, "RIFF") != 0 || file.compare(8, 4, "WAVE") != 0) return f;
    for (size_t at = 12; at + 8 <= file.size();) {
        const unsigned size = le32(file, at + 4);
        if (file.compare(at, 4, "fmt ") == 0 && size >= 16 && at + 8 + size <= file.size()) {
            const size_t d = at + 8;
            f.found = true;
            f.tag = int(le16(file, d));
            f.channels = int(le16(file, d + 2));
            f.bits = int(le16(file, d + 14));
            if (size >= 18) f.extensionSize = int(le16(file, d + 16));
            if (size >= 40) {
                f.validBits = int(le16(file, d + 18));
                f.subFormat = file.substr(d + 24, 16);
            }
            return f;
        }
        at += 8 + size + (size & 1);
    }
    return f;
}

// KSDATAFORMAT_SUBTYPE_IEEE_FLOAT and _PCM as they lie in the file.
const std::string kFloatGuid("\x03\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 16);
const std::string kPcmGuid("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 16);

struct HeaderRow {
    const char* label;
    const char* plugin;
    int inputs;                       // channels of the input file
    std::vector<std::string> format;  // --format, if any
    int tag;
    int bits;
    const std::string* subFormat;  // extensible only
    int channels;
};
void PrintTo(const HeaderRow& row, std::ostream* os) {
    *os << row.label;
}

class WavHeader : public Scratch, public testing::WithParamInterface<HeaderRow> {};

TEST_P(WavHeader, TakesTheFormatOtherToolsExpect) {
    const HeaderRow& row = GetParam();
    const Channels in(size_t(row.inputs), sine(1000));
    writeWav(path("in.wav"), in, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    std::vector<std::string> args = {"render", row.plugin, "-i", path("in.wav"), "-o", path("out.wav")};
    if (!row.format.empty()) args.insert(args.end(), {"--format", row.format[0]});
    const Result r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;

    const WaveFormat f = formatOf(slurp(path("out.wav")));
    ASSERT_TRUE(f.found);
    EXPECT_EQ(f.tag, row.tag);
    EXPECT_EQ(f.bits, row.bits);
    EXPECT_EQ(f.channels, row.channels);
    if (row.subFormat) {
        EXPECT_EQ(f.extensionSize, 22);
        EXPECT_EQ(f.validBits, row.bits);
        EXPECT_TRUE(f.subFormat == *row.subFormat) << "sub-format GUID is not the one expected";
    }
    // And it still reads as the samples written.
    const Audio back = readWav(path("out.wav"));
    ASSERT_EQ(back.channels.size(), size_t(row.channels));
    EXPECT_EQ(back.channels[0].size(), 1000u);
}

constexpr int kExtensible = 0xFFFE, kPcm = 0x0001;

INSTANTIATE_TEST_SUITE_P(
    Formats, WavHeader,
    testing::Values(HeaderRow{"float_default", QN_WAVESHAPER_PATH, 1, {}, kExtensible, 32, &kFloatGuid, 1},
                    HeaderRow{"float", QN_WAVESHAPER_PATH, 1, {"float"}, kExtensible, 32, &kFloatGuid, 1},
                    HeaderRow{"double", QN_WAVESHAPER_PATH, 1, {"double"}, kExtensible, 64, &kFloatGuid, 1},
                    HeaderRow{"float_stereo", QN_STEREO_BALANCE_PATH, 2, {}, kExtensible, 32, &kFloatGuid, 2},
                    HeaderRow{"pcm24", QN_WAVESHAPER_PATH, 1, {"pcm24"}, kExtensible, 24, &kPcmGuid, 1},
                    HeaderRow{"pcm32", QN_WAVESHAPER_PATH, 1, {"pcm32"}, kExtensible, 32, &kPcmGuid, 1},
                    HeaderRow{"pcm16_stereo", QN_STEREO_BALANCE_PATH, 2, {"pcm16"}, kPcm, 16, nullptr, 2}),
    [](const testing::TestParamInfo<HeaderRow>& i) { return std::string(i.param.label); });

}  // namespace
