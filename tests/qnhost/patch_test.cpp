// qnhost patch on the built plug-ins: what a patch of wired modules gives, against qnhost
// render and against the host library driven by hand; sleep inside a patch; block sizes.
#include <cstring>
#include <limits>
#include <map>
#include <regex>

#include "any_plugin.h"
#include "support.h"

namespace {

using namespace qnhosttest;

constexpr int kRate = 48000;

// The first sample where a and b differ in their bits, or "" when they are alike.
std::string firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0)
            return "sample " + std::to_string(i) + ": " + std::to_string(a[i]) + " vs " + std::to_string(b[i]);
    return {};
}

#define EXPECT_SAME_SAMPLES(a, b) EXPECT_EQ(firstDifference((a), (b)), "")

// "TOML text" for a string.
std::string toml(const std::string& s) {
    std::string q = "\"";
    for (char c : s) q += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    return q + "\"";
}

class PatchTest : public Scratch {
protected:
    void writePatch(const std::string& text, const std::string& name = "patch.toml") {
        std::ofstream(path(name)) << text;
    }
    // qnhost patch patch.toml -o out.wav ...; the output file's channels.
    Channels renderPatch(std::vector<std::string> extra = {}, Result* result = nullptr,
                         const std::string& out = "out.wav") {
        std::vector<std::string> args = {"patch", path("patch.toml"), "-o", path(out)};
        args.insert(args.end(), extra.begin(), extra.end());
        const Result r = run(args);
        if (result) *result = r;
        EXPECT_EQ(r.status, 0) << r.err;
        if (r.status != 0) return {};
        const Audio a = readWav(path(out));
        EXPECT_EQ(a.rate, kRate);
        return a.channels;
    }
    Channels render(const std::string& plugin, const std::string& in, const std::vector<std::string>& args,
                    const std::string& out = "render.wav") {
        std::vector<std::string> all = {"render", plugin, "-i", path(in), "-o", path(out)};
        all.insert(all.end(), args.begin(), args.end());
        const Result r = run(all);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.status == 0 ? readWav(path(out)).channels : Channels{};
    }
};

// set = { ... } and the same as render's --set arguments.
struct Sets {
    std::vector<std::pair<std::string, std::string>> values;
    std::string table() const {
        std::string t = "{ ";
        for (size_t k = 0; k < values.size(); ++k)
            t += (k ? ", " : "") + toml(values[k].first) + " = " + toml(values[k].second);
        return t + " }";
    }
    std::vector<std::string> args() const {
        std::vector<std::string> a;
        for (const auto& [pin, value] : values) {
            a.push_back("--set");
            a.push_back(pin + "=" + value);
        }
        return a;
    }
};

// ---- One module is render -----------------------------------------------------------------

struct OneModuleRow {
    const char* label;
    const char* plugin;
    std::vector<std::string> inputs;   // fed from the file's channels, in order
    std::vector<std::string> outputs;  // the module's audio outputs, in pin order
    Sets sets;
};
void PrintTo(const OneModuleRow& row, std::ostream* os) {
    *os << row.label;
}

class OneModule : public PatchTest, public testing::WithParamInterface<OneModuleRow> {};

// Through the file's end and a tail, where the inputs fall static and the module may sleep.
TEST_P(OneModule, GivesWhatRenderGives) {
    const OneModuleRow& row = GetParam();
    Channels in;
    for (size_t c = 0; c < row.inputs.size(); ++c) in.push_back(noise(9001, 40 + unsigned(c)));
    writeWav(path("in.wav"), in, kRate);
    std::string text = "[input.file1]\nfile = \"in.wav\"\n";
    for (size_t c = 1; c < row.inputs.size(); ++c)
        text += "[input.file" + std::to_string(c + 1) + "]\nfile = \"in.wav\"\nchannel = " + std::to_string(c + 1) + "\n";
    text += "[module.m]\nplugin = " + toml(row.plugin) + "\nset = " + row.sets.table() + "\n";
    std::vector<std::string> args = row.sets.args();
    for (size_t c = 0; c < row.inputs.size(); ++c) {
        text += "[[wire]]\nfrom = \"file" + std::to_string(c + 1) + "\"\nto = " + toml("m." + row.inputs[c]) + "\n";
        args.push_back("--map");
        args.push_back(row.inputs[c] + "=" + path("in.wav") + ":" + std::to_string(c + 1));
    }
    text += "[output]\nchannels = [";
    for (size_t k = 0; k < row.outputs.size(); ++k) text += (k ? ", " : "") + toml("m." + row.outputs[k]);
    writePatch(text + "]\n");
    args.push_back("--tail");
    args.push_back("0.25");

    const Channels expected = render(row.plugin, "in.wav", args);
    const Channels got = renderPatch({"--tail", "0.25"});
    ASSERT_EQ(got.size(), row.outputs.size());
    ASSERT_EQ(expected.size(), row.outputs.size());
    for (size_t k = 0; k < got.size(); ++k) {
        SCOPED_TRACE(row.outputs[k]);
        EXPECT_EQ(got[k].size(), in[0].size() + kRate / 4);
        EXPECT_SAME_SAMPLES(got[k], expected[k]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modules, OneModule,
    testing::Values(
        OneModuleRow{"waveshaper", QN_WAVESHAPER_PATH, {"Signal In"}, {"Signal Out"}, {{{"Shape", "3V"}}}},
        OneModuleRow{"ladder_filter", QN_LADDER_FILTER_PATH, {"Signal In"}, {"Signal Out"},
                     {{{"Cutoff", "0.3"}, {"Resonance", "4V"}}}},
        OneModuleRow{"trig_shaper", QN_TRIG_SHAPER_PATH, {"Signal In"}, {"Signal Out"}, {{{"Curve", "Sine x9"}}}},
        OneModuleRow{"peak_follower", QN_PEAK_FOLLOWER_PATH, {"Signal in"}, {"Signal out"},
                     {{{"Attack", "-2V"}, {"Release", "1V"}}}},
        OneModuleRow{"stereo_balance", QN_STEREO_BALANCE_PATH, {"Audio_L", "Audio_R"}, {"Left", "Right"},
                     {{{"Balance Mode", "Width"}, {"Balance +/-5", "3V"}}}},
        OneModuleRow{"pitch_shifter", QN_PITCH_SHIFTER_PATH, {"Audio"}, {"Out"},
                     {{{"Active", "ON"}, {"System", "A"}, {"Pitch Shift", "7V"}}}}),
    [](const testing::TestParamInfo<OneModuleRow>& i) { return std::string(i.param.label); });

// An output longer than one write, in blocks that do not divide it: every write in its
// place, the file's own channel passed through unchanged.
TEST_F(PatchTest, AnOutputOfManyWritesIsWhatRenderGives) {
    const Channels in = {noise(300007, 77)};
    writeWav(path("in.wav"), in, kRate);
    writePatch("[input.file]\nfile = \"in.wav\"\n[module.m]\nplugin = " + toml(QN_WAVESHAPER_PATH) +
               "\nset = { Shape = \"3V\" }\n[[wire]]\nfrom = \"file\"\nto = \"m.Signal In\"\n"
               "[output]\nchannels = [\"m.Signal Out\", \"file\"]\n");
    const Channels expected =
        render(QN_WAVESHAPER_PATH, "in.wav", {"--set", "Shape=3V", "--block", "1000", "--tail", "0.5"});
    const Channels got = renderPatch({"--block", "1000", "--tail", "0.5"});
    ASSERT_EQ(got.size(), 2u);
    ASSERT_EQ(expected.size(), 1u);
    EXPECT_SAME_SAMPLES(got[0], expected[0]);
    std::vector<float> passed = in[0];
    passed.resize(in[0].size() + kRate / 2, 0.0f);
    EXPECT_SAME_SAMPLES(got[1], passed);
}

// The largest level a sample holds is taken as it is (beyond it the patch is refused).
TEST_F(PatchTest, ALevelAtTheLargestFloatReachesTheOutputUnchanged) {
    writePatch("[input.x]\nsource = \"constant\"\nvalue = 3.4028234663852886e38\n[input.y]\nsource = \"pulse\"\n"
               "frequency = 1000\nlevel = -3.4028234663852886e38\n[module.a]\nplugin = " +
               toml(QN_WAVESHAPER_PATH) + "\n[output]\nchannels = [\"x\", \"y\"]\nseconds = 0.01\n");
    const Channels got = renderPatch();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_SAME_SAMPLES(got[0], std::vector<float>(480, std::numeric_limits<float>::max()));
    EXPECT_EQ(got[1][0], -std::numeric_limits<float>::max());
}

// --set MODULE.PIN=VALUE wins over the patch's own set, and reaches unset pins too.
TEST_F(PatchTest, CommandLineSetsWinOverThePatch) {
    writeWav(path("in.wav"), {noise(3001, 8)}, kRate);
    writePatch(std::string("[input.in]\nfile = \"in.wav\"\n[module.m]\nplugin = ") + toml(QN_LADDER_FILTER_PATH) +
               "\nset = { Cutoff = \"0.1\" }\n[[wire]]\nfrom = \"in\"\nto = \"m.Signal In\"\n"
               "[output]\nchannels = [\"m.Signal Out\"]\n");
    const Channels expected =
        render(QN_LADDER_FILTER_PATH, "in.wav", {"--set", "Cutoff=0.6", "--set", "Resonance=5V"});
    const Channels got = renderPatch({"--set", "m.Cutoff=0.6", "--set", "m.Resonance=5V"});
    ASSERT_EQ(got.size(), 1u);
    ASSERT_FALSE(expected.empty());
    EXPECT_SAME_SAMPLES(got[0], expected[0]);
}

// ---- A chain of two is two renders --------------------------------------------------------

struct Stage {
    const char* plugin;
    const char* input;
    const char* output;
    Sets sets;
};
struct ChainRow {
    const char* label;
    Stage first, second;
    bool firstToo;  // the first module's output is also an output channel
};
void PrintTo(const ChainRow& row, std::ostream* os) {
    *os << row.label;
}

class Chain : public PatchTest, public testing::WithParamInterface<ChainRow> {};

// The first module's output streams throughout, so the second hears what a file of it gives.
TEST_P(Chain, GivesWhatTwoRendersThroughAFileGive) {
    const ChainRow& row = GetParam();
    writeWav(path("in.wav"), {noise(7001, 5)}, kRate);
    const std::string a = std::string("a.") + row.first.output, b = std::string("b.") + row.second.output;
    writePatch("[input.in]\nfile = \"in.wav\"\n"
               "[module.a]\nplugin = " + toml(row.first.plugin) + "\nset = " + row.first.sets.table() + "\n" +
               "[module.b]\nplugin = " + toml(row.second.plugin) + "\nset = " + row.second.sets.table() + "\n" +
               "[[wire]]\nfrom = \"in\"\nto = " + toml(std::string("a.") + row.first.input) + "\n" +
               "[[wire]]\nfrom = " + toml(a) + "\nto = " + toml(std::string("b.") + row.second.input) + "\n" +
               "[output]\nchannels = [" + toml(b) + (row.firstToo ? ", " + toml(a) : std::string()) + "]\n");

    auto through = [&](const Stage& s, const std::string& in, const std::string& out) {
        std::vector<std::string> args = s.sets.args();
        args.push_back("--map");
        args.push_back(std::string(s.input) + "=" + path(in) + ":1");
        return render(s.plugin, in, args, out);
    };
    const Channels middle = through(row.first, "in.wav", "middle.wav");
    const Channels end = through(row.second, "middle.wav", "end.wav");
    const Channels got = renderPatch();
    ASSERT_EQ(got.size(), row.firstToo ? 2u : 1u);
    ASSERT_FALSE(middle.empty());
    ASSERT_FALSE(end.empty());
    EXPECT_SAME_SAMPLES(got[0], end[0]);
    if (row.firstToo) {
        EXPECT_SAME_SAMPLES(got[1], middle[0]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, Chain,
    testing::Values(
        ChainRow{"gen3_into_gen3",
                 {QN_WAVESHAPER_PATH, "Signal In", "Signal Out", {{{"Shape", "2V"}}}},
                 {QN_LADDER_FILTER_PATH, "Signal In", "Signal Out", {{{"Cutoff", "0.4"}, {"Resonance", "6V"}}}},
                 false},
        ChainRow{"gen2_into_gen3_and_the_output",
                 {QN_QUANTIZER_PATH, "Signal In", "Signal Out", {{{"Step Size", "1V"}, {"Resolution", "Samplerate"}}}},
                 {QN_TRIG_SHAPER_PATH, "Signal In", "Signal Out", {{{"Curve", "Tanh x5"}}}},
                 true},
        ChainRow{"gen3_into_gen2",
                 {QN_LADDER_FILTER_PATH, "Signal In", "Signal Out", {{{"Cutoff", "0.6"}}}},
                 {QN_PEAK_FOLLOWER_PATH, "Signal in", "Signal out", {{{"Attack", "-3V"}, {"Release", "2V"}}}},
                 true}),
    [](const testing::TestParamInfo<ChainRow>& i) { return std::string(i.param.label); });

// ---- A step sequencer driving a filter's cutoff ---------------------------------------------

// Gates of 5 V, 200 samples long, rising at these samples.
std::vector<float> gates(size_t length, const std::vector<size_t>& rises) {
    std::vector<float> g(length, 0.0f);
    for (size_t r : rises)
        for (size_t i = r; i < std::min(length, r + 200); ++i) g[i] = 0.5f;
    return g;
}

// The filter through the host library with the events the sequencer's output makes: it
// streams from the start (its held step, pin "16", is 0) and falls static at each rising
// gate on the next step's value.
std::vector<float> filterByHand(const std::vector<float>& signal, const std::vector<size_t>& rises,
                                const std::vector<float>& steps, float resonance, int32_t block) {
    qn::host::LoadError error;
    auto plugin = qn::host::AnyPlugin::load(QN_LADDER_FILTER_PATH, &error);
    EXPECT_TRUE(plugin) << error.message;
    if (!plugin) return {};
    auto driver = plugin->createDriver(float(kRate), block);
    driver->setStreaming(0);
    driver->setStreaming(1);
    driver->setValue(2, resonance);
    driver->start();
    std::vector<float> out;
    size_t next = 0;
    bool streaming = true;
    for (size_t pos = 0; pos < signal.size(); pos += size_t(block)) {
        const int32_t n = int32_t(std::min<size_t>(size_t(block), signal.size() - pos));
        std::copy(signal.begin() + long(pos), signal.begin() + long(pos) + n, driver->inputBuffer(0));
        if (streaming) std::fill(driver->inputBuffer(1), driver->inputBuffer(1) + n, 0.0f);
        for (; next < rises.size() && rises[next] < pos + size_t(n); ++next) {
            driver->changeValue(int32_t(rises[next] - pos), 1, steps[next % steps.size()]);
            streaming = false;
        }
        driver->process(n);
        const float* y = driver->outputBuffer(3);
        out.insert(out.end(), y, y + n);
    }
    return out;
}

TEST_F(PatchTest, AStepSequencerDrivingAFiltersCutoffIsTheHostLibraryDrivenByHand) {
    const size_t length = 12000;
    const std::vector<size_t> rises = {700, 1500, 2301, 2302 + 250, 6000, 6001 + 300, 9999};
    const std::vector<float> steps = {0.2f, 0.55f, 0.35f};
    const std::vector<float> signal = noise(length, 11);
    writeWav(path("gate.wav"), {gates(length, rises)}, kRate);
    writeWav(path("signal.wav"), {signal}, kRate);
    writePatch(std::string("[input.gate]\nfile = \"gate.wav\"\n[input.signal]\nfile = \"signal.wav\"\n") +
               "[module.seq]\nplugin = " + toml(QN_STEPPER_PATH) +
               "\nset = { steps = \"0.3\", \"1\" = \"0.2\", \"2\" = \"5.5V\", \"3\" = \"0.35\" }\n" +
               "[module.filter]\nplugin = " + toml(QN_LADDER_FILTER_PATH) + "\nset = { Resonance = \"7V\" }\n" +
               "[[wire]]\nfrom = \"gate\"\nto = \"seq.gate\"\n"
               "[[wire]]\nfrom = \"seq.out\"\nto = \"filter.Cutoff\"\n"
               "[[wire]]\nfrom = \"signal\"\nto = \"filter.Signal In\"\n"
               "[output]\nchannels = [\"filter.Signal Out\", \"seq.out\"]\n");
    const Channels got = renderPatch();
    ASSERT_EQ(got.size(), 2u);
    std::vector<float> cv(length, 0.0f);
    for (size_t k = 0; k < rises.size(); ++k)
        std::fill(cv.begin() + long(rises[k]), cv.end(), steps[k % steps.size()]);
    EXPECT_SAME_SAMPLES(got[1], cv);
    const std::vector<float> expected = filterByHand(signal, rises, steps, 0.7f, 64);
    EXPECT_SAME_SAMPLES(got[0], expected);
    // The steps made a difference: not the filter at a cutoff of 0 throughout.
    EXPECT_NE(got[0], filterByHand(signal, {}, steps, 0.7f, 64));
}

// ---- Sleep inside a patch ------------------------------------------------------------------

struct SleepRow {
    const char* label;
    const char* plugin;
    const char* input;
    const char* output;
    Sets sets;
    std::function<float(float)> level;  // the module's output for a static input, or null
};
void PrintTo(const SleepRow& row, std::ostream* os) {
    *os << row.label;
}

class SleepInAPatch : public PatchTest, public testing::WithParamInterface<SleepRow> {};

// The sequencer's output falls static at each rising gate, so the module after it sleeps
// between them: it holds its output, and the next step wakes it at that very sample.
TEST_P(SleepInAPatch, HoldsItsOutputAndWakesAtTheSampleItsInputMoves) {
    const SleepRow& row = GetParam();
    const size_t length = 60000;
    const std::vector<size_t> rises = {1000, 20011, 40097};
    writeWav(path("gate.wav"), {gates(length, rises)}, kRate);
    writePatch(std::string("[input.gate]\nfile = \"gate.wav\"\n") + "[module.seq]\nplugin = " + toml(QN_STEPPER_PATH) +
               "\nset = { steps = \"0.3\", \"1\" = \"0.2\", \"2\" = \"-0.33\", \"3\" = \"0.47\" }\n" +
               "[module.m]\nplugin = " + toml(row.plugin) + "\nset = " + row.sets.table() + "\n" +
               "[[wire]]\nfrom = \"gate\"\nto = \"seq.gate\"\n"
               "[[wire]]\nfrom = \"seq.out\"\nto = " + toml(std::string("m.") + row.input) + "\n" +
               "[output]\nchannels = [" + toml(std::string("m.") + row.output) + "]\n");
    Result r;
    const Channels got = renderPatch({}, &r);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].size(), length);
    const std::vector<float>& out = got[0];
    const float steps[] = {0.2f, -0.33f, 0.47f};
    for (size_t k = 0; k < rises.size(); ++k) {
        SCOPED_TRACE("step " + std::to_string(k + 1));
        const size_t from = rises[k], to = k + 1 < rises.size() ? rises[k + 1] : length;
        EXPECT_NE(out[from], out[from - 1]) << "not awake at sample " << from;
        for (size_t i = from; i < to; ++i) ASSERT_EQ(out[i], out[from]) << "sample " << i;
        if (row.level) {
            EXPECT_EQ(out[from], row.level(steps[k]));
        }
    }
    // The summary: the module was asleep or idle for most of the blocks.
    const std::regex line("\\n\\s+m\\s+\\S+\\s+[0-9.]+ ms\\s+[0-9.]+\\s+[0-9.]+%\\s+([0-9.]+)% of the blocks");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, line)) << r.err;
    EXPECT_GT(std::stod(m[1]), 90.0) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Modules, SleepInAPatch,
    testing::Values(SleepRow{"waveshaper", QN_WAVESHAPER_PATH, "Signal In", "Signal Out", {{{"Shape", "4V"}}}, nullptr},
                    SleepRow{"quantizer", QN_QUANTIZER_PATH, "Signal In", "Signal Out",
                             {{{"Step Size", "1V"}, {"Resolution", "Samplerate"}}},
                             [](float v) { return std::nearbyint(10.0f * v) * 0.1f; }}),
    [](const testing::TestParamInfo<SleepRow>& i) { return std::string(i.param.label); });

// The follower announces its settled envelope static from the sample after the call that
// settled it, a block's end: the module it feeds hears its output until that block boundary
// and from there the level the envelope has at that very sample.
TEST_F(PatchTest, ASettledLevelReachesTheNextModuleAtTheSampleItsModuleNames) {
    writeWav(path("in.wav"), {sine(3000, 0.05, 0.7f)}, kRate);
    writePatch(std::string("[input.in]\nfile = \"in.wav\"\n") + "[module.follow]\nplugin = " +
               toml(QN_PEAK_FOLLOWER_PATH) + "\nset = { Attack = \"-3V\", Release = \"0V\" }\n" +
               "[module.copy]\nplugin = " + toml(QN_WAVESHAPER_PATH) + "\nset = { Shape = \"0\" }\n" +
               "[[wire]]\nfrom = \"in\"\nto = \"follow.Signal in\"\n"
               "[[wire]]\nfrom = \"follow.Signal out\"\nto = \"copy.Signal In\"\n"
               "[output]\nchannels = [\"follow.Signal out\", \"copy.Signal Out\"]\n");
    const Channels got = renderPatch({"--tail", "1", "--block", "64"});
    ASSERT_EQ(got.size(), 2u);
    const std::vector<float>& envelope = got[0];
    const std::vector<float>& copy = got[1];
    size_t apart = 0;
    while (apart < copy.size() && copy[apart] == envelope[apart]) ++apart;
    ASSERT_LT(apart, copy.size()) << "the envelope never settled";
    ASSERT_GT(apart, 3000u);
    const size_t from = apart - 1;  // the static level's sample: the copy equals it there
    EXPECT_EQ(from % 64, 0u) << "sample " << from << " is no block boundary";
    for (size_t i = from; i < copy.size(); ++i) ASSERT_EQ(copy[i], envelope[from]) << "sample " << i;
}

// ---- Block sizes and repeated runs -----------------------------------------------------------

// Every built-in source, both generations, a static step sequence and streaming wires.
const char* const kWidePatch = R"(
[input.clock]
source = "pulse"
frequency = 37
width = 0.3
[input.saw]
source = "saw"
frequency = 110.5
level = "4V"
[input.lfo]
source = "sine"
frequency = 0.7
[input.hiss]
source = "noise"
seed = 9
level = 0.2
[input.file]
file = "in.wav"
[module.seq]
plugin = "@STEPPER@"
set = { steps = "0.4", "1" = "0.1", "2" = "0.6", "3" = "0.3", "4" = "0.45" }
[module.filter]
plugin = "@LADDER@"
set = { Resonance = "6V" }
[module.shaper]
plugin = "@WAVESHAPER@"
[module.follow]
plugin = "@FOLLOWER@"
set = { Attack = "-2V", Release = "2V" }
[module.width]
plugin = "@BALANCE@"
set = { "Balance Mode" = "Width" }
[[wire]]
from = "clock"
to = "seq.gate"
[[wire]]
from = "seq.out"
to = "filter.Cutoff"
[[wire]]
from = "saw"
to = "filter.Signal In"
[[wire]]
from = "hiss"
to = "shaper.Signal In"
[[wire]]
from = "lfo"
to = "shaper.Shape"
[[wire]]
from = "file"
to = "follow.Signal in"
[[wire]]
from = "follow.Signal out"
to = "width.Balance +/-5"
[[wire]]
from = "filter.Signal Out"
to = ["width.Audio_L"]
[[wire]]
from = "shaper.Signal Out"
to = "width.Audio_R"
[output]
channels = ["width.Left", "width.Right", "seq.out", "follow.Signal out", "lfo"]
)";

std::string substitute(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& [key, value] : values)
        for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    return text;
}

TEST_F(PatchTest, BlocksOf1And64And4096GiveTheSameSamplesAndTwoRunsTheSameBytes) {
    writeWav(path("in.wav"), {sine(20011, 0.002, 0.8f)}, kRate);
    writePatch(substitute(kWidePatch, {{"@STEPPER@", QN_STEPPER_PATH},
                                       {"@LADDER@", QN_LADDER_FILTER_PATH},
                                       {"@WAVESHAPER@", QN_WAVESHAPER_PATH},
                                       {"@FOLLOWER@", QN_PEAK_FOLLOWER_PATH},
                                       {"@BALANCE@", QN_STEREO_BALANCE_PATH}}));
    const Channels reference = renderPatch({"--block", "64", "--tail", "0.1"}, nullptr, "64.wav");
    ASSERT_EQ(reference.size(), 5u);
    ASSERT_EQ(reference[0].size(), 20011u + 4800u);
    for (const char* block : {"1", "4096"}) {
        SCOPED_TRACE(std::string("block ") + block);
        const Channels got = renderPatch({"--block", block, "--tail", "0.1"}, nullptr, std::string(block) + ".wav");
        ASSERT_EQ(got.size(), reference.size());
        for (size_t c = 0; c < got.size(); ++c) EXPECT_SAME_SAMPLES(got[c], reference[c]) << "channel " << c + 1;
    }
    renderPatch({"--block", "64", "--tail", "0.1"}, nullptr, "again.wav");
    EXPECT_TRUE(slurp(path("64.wav")) == slurp(path("again.wav")));
}

}  // namespace
