// The bundle through lilv's own tools and the other command-line LV2 hosts, with LV2_PATH at
// the built bundle: lv2_validate, lv2ls, lv2info, and lv2apply, lv2file and lv2proc beside
// qnhost render of the same module, file and settings, sample for sample.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "lv2_host.h"
#include "plan.h"
#include "run_program.h"
#include "support.h"

namespace lv2test {
namespace {

namespace fs = std::filesystem;

const std::string kLv2Path = fs::path(QN_LV2_BUNDLE).parent_path().string();

ProgramRun lv2Tool(std::vector<std::string> argv, const std::string& lv2Path = kLv2Path) {
    return runProgram(argv, {"LV2_PATH=" + lv2Path});
}

using qnhosttest::writeWav;

// The file's channels, or none with a failure when it is not a 32-bit float file.
Channels readWav(const std::string& path) {
    const qnhosttest::Audio a = qnhosttest::readWav(path);
    if (a.format == 0) return {};  // not opened: the reader said so
    EXPECT_EQ(a.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT) << path << " is not 32-bit float";
    return a.channels;
}

class Folder : public testing::Test {
protected:
    void SetUp() override {
        dir_ = makeTempFolder("lv2-tools");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string dir_;
};

// ---- lv2_validate, lv2ls, lv2info

TEST(Lv2Validate, EveryTurtleFileOfTheBundleHasNoError) {
    std::vector<std::string> argv = {QN_LV2_VALIDATE};
    for (const auto& e : fs::directory_iterator(QN_LV2_BUNDLE))
        if (e.path().extension() == ".ttl") argv.push_back(e.path().string());
    ASSERT_EQ(argv.size(), 1 + 1 + bundledFolders().size()) << "the manifest and one file per module";
    const ProgramRun r = lv2Tool(argv);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("Found 0 errors"), std::string::npos) << r.out << r.err;
    EXPECT_EQ((r.out + r.err).find("warning"), std::string::npos) << r.out << r.err;
}

TEST(Lv2ls, ListsTheNineModules) {
    const ProgramRun r = lv2Tool({QN_LV2LS});
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> listed;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) listed.insert(line);
    std::set<std::string> expected;
    for (const std::string& folder : bundledFolders()) expected.insert("urn:quarnel-modules:" + folder);
    EXPECT_EQ(listed, expected);
}

// lv2bench instantiates and runs every module it supports; its figures are for the release
// build (the README); here only that it runs all nine.
TEST(Lv2bench, RunsTheNine) {
    const ProgramRun r = lv2Tool({QN_LV2BENCH, "-n", "8192", "-b", "512"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& folder : bundledFolders())
        EXPECT_TRUE(std::regex_search(r.out, std::regex("\\s" + qn::lv2::moduleUri(folder) + "\n"))) << r.out;
}

// lv2info's block for each port: from "Port N:" to the next.
std::map<uint32_t, std::string> portBlocks(const std::string& text) {
    std::map<uint32_t, std::string> blocks;
    const std::regex header("\\n\\tPort ([0-9]+):\\n");
    std::vector<std::pair<uint32_t, size_t>> starts;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), header); it != std::sregex_iterator(); ++it)
        starts.emplace_back(uint32_t(std::stoul((*it)[1])), size_t(it->position(0) + it->length(0)));
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? text.rfind("\n\tPort", starts[k + 1].second - 1) : text.size();
        blocks[starts[k].first] = text.substr(starts[k].second, end - starts[k].second);
    }
    return blocks;
}

std::string fixed(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", double(float(v)));
    return text;
}

class Lv2info : public testing::TestWithParam<std::string> {};

TEST_P(Lv2info, ShowsTheModuleWithItsPortsRangesDefaultsAndLabels) {
    const Module& m = module(GetParam());
    const ProgramRun r = lv2Tool({QN_LV2INFO, "urn:quarnel-modules:" + GetParam()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Name:              " + m.plugin->description().name + "\n"), std::string::npos) << r.out;
    const auto blocks = portBlocks(r.out);
    ASSERT_EQ(blocks.size(), m.ports.size()) << r.out;
    for (const Port& p : m.ports) {
        SCOPED_TRACE("port " + std::to_string(p.index) + " " + p.symbol);
        ASSERT_TRUE(blocks.count(p.index));
        const std::string& b = blocks.at(p.index);
        EXPECT_NE(b.find("Symbol:      " + p.symbol + "\n"), std::string::npos) << b;
        EXPECT_NE(b.find("Name:        " + p.name + "\n"), std::string::npos) << b;
        const bool control = p.kind == PortKind::Setting || p.kind == PortKind::Choice || p.kind == PortKind::Number;
        EXPECT_EQ(b.find(p.kind == PortKind::SettingCv ? "#CVPort" : control ? "#ControlPort" : "#AudioPort") !=
                      std::string::npos,
                  true)
            << b;
        if (p.ranged && control) {  // lv2info gives a CV port's range and default no line
            EXPECT_NE(b.find("Minimum:     " + fixed(p.minimum) + "\n"), std::string::npos) << b;
            EXPECT_NE(b.find("Maximum:     " + fixed(p.maximum) + "\n"), std::string::npos) << b;
        }
        if (control) {
            EXPECT_NE(b.find("Default:     " + fixed(p.defaultValue) + "\n"), std::string::npos) << b;
        }
        for (const auto& point : p.scalePoints)
            EXPECT_NE(b.find(std::to_string(point.value) + " = \"" + point.label + "\"\n"), std::string::npos) << b;
    }
}

INSTANTIATE_TEST_SUITE_P(Modules, Lv2info, testing::ValuesIn(bundledFolders()),
                         [](const auto& info) { return info.param; });

// ---- The same samples as qnhost render

// Every control port of every module, off its default: volts (ms) for settings, labels for
// choices. Values that are no binary fraction show the conversion is the one render makes.
const std::map<std::string, std::map<std::string, std::string>> kSettings = {
    {"waveshaper", {{"Shape", "6.3"}}},
    {"step_sequencer",
     {{"steps", "7.9"}, {"1", "0.3"}, {"2", "1.1"}, {"3", "-0.7"}, {"4", "2.6"}, {"5", "0.9"}, {"6", "-1.3"},
      {"7", "3.7"}, {"8", "0.1"}, {"9", "4.4"}, {"10", "-2.2"}, {"11", "1.7"}, {"12", "0.6"}, {"13", "-0.4"},
      {"14", "2.9"}, {"15", "5.1"}, {"16", "-3.3"}, {"reset to", "2.5"}}},
    {"ladder_filter", {{"Cutoff", "6.3"}, {"Resonance", "3.1"}}},
    {"trig_shaper", {{"Aux In (unused)", "1.7"}, {"Curve", "Sine x9"}}},
    {"product_shaper", {{"Input B (Gain)", "7.3"}, {"Curve", "atan rational"}}},
    {"peak_follower", {{"Attack", "-2.5"}, {"Release", "3.3"}, {"Mode", "-20 dB"}}},
    {"stereo_balance",
     {{"Volume 10=100%", "7.7"},
      {"Balance +/-5", "2.2"},
      {"Balance Mode", "Analogue1"},
      {"Swap Outputs", "Swap"},
      {"Volume Mode", "Analogue"}}},
    {"pitch_shifter",
     {{"Pre-Delay (ms)", "3.5"},
      {"Pitch Shift", "0.7"},
      {"Window (ms)", "45.3"},
      {"System", "A"},
      {"Wave Quality", "Low"},
      {"Pitch Shift Mode", "Octave"},
      {"Active", "ON"},
      {"Midi_to_CV:Mono Mode(Poly Reset)", "On"}}},
    {"quantizer", {{"Step Size", "0.7"}, {"Resolution", "Samplerate"}}},
};

// A control port's value in the LV2 tools' form (a number) and in qnhost render's --set form.
struct Setting {
    std::string symbol;
    std::string lv2Value;
    std::string renderAssignment;
};

std::vector<Setting> settingsOf(const Module& m, const std::string& folder) {
    std::vector<Setting> out;
    const auto& table = kSettings.at(folder);
    size_t used = 0;
    for (const Port& p : m.ports) {
        if (p.kind != PortKind::Setting && p.kind != PortKind::Choice && p.kind != PortKind::Number) continue;
        const auto it = table.find(p.name);
        EXPECT_NE(it, table.end()) << folder << ": no value for control port " << p.name;
        if (it == table.end()) continue;
        ++used;
        if (p.kind == PortKind::Choice) {
            const auto point = std::find_if(p.scalePoints.begin(), p.scalePoints.end(),
                                            [&](const auto& s) { return s.label == it->second; });
            EXPECT_NE(point, p.scalePoints.end()) << p.name << " has no label " << it->second;
            if (point == p.scalePoints.end()) continue;
            EXPECT_NE(point->value, int32_t(p.defaultValue)) << p.name << " stays at its default";
            out.push_back(Setting{p.symbol, std::to_string(point->value), p.name + "=" + it->second});
        } else {
            // The float a tool reads from the text, given to render as the exact double it is.
            const float v = float(std::strtod(it->second.c_str(), nullptr));
            EXPECT_NE(double(v), double(float(p.defaultValue))) << p.name << " stays at its default";
            char exact[64];
            std::snprintf(exact, sizeof exact, "%.17g", double(v));
            out.push_back(Setting{p.symbol, it->second, p.name + "=" + exact + "V"});
        }
    }
    EXPECT_EQ(used, table.size()) << folder << ": a value for a port the module does not have";
    return out;
}

// The test file: a sine with noise on the first input, square gates of two lengths on the
// others (the sequencer's gate and reset, the shifter's gate, the balance's right channel).
Channels testSignal(size_t inputs, size_t frames) {
    Channels in;
    const std::vector<float> n = noise(frames, 7, 0.2f);
    for (size_t k = 0; k < inputs; ++k) {
        std::vector<float> s(frames);
        for (size_t i = 0; i < frames; ++i)
            s[i] = k == 0 ? 0.6f * float(std::sin(double(i) * 0.037)) + n[i]
                          : ((i / (k == 1 ? 75 : 550)) % 2 == 0 ? 0.5f : 0.0f);
        in.push_back(std::move(s));
    }
    return in;
}

constexpr size_t kFrames = 3000;  // blocks of 512 leave a partial last one of 440

class SameAsRender : public Folder, public testing::WithParamInterface<std::string> {
protected:
    // qnhost render of the same module, file and settings, in blocks of `block`.
    Channels render(const Module& m, const std::vector<Setting>& settings, int block) {
        std::vector<std::string> argv = {QNHOST_PATH,   "render", m.plugin->description().path, "-i", path("in.wav"),
                                         "-o", path("render.wav"), "--block", std::to_string(block)};
        for (const Setting& s : settings) {
            argv.push_back("--set");
            argv.push_back(s.renderAssignment);
        }
        // The file's channels feed the signal and gate pins, the same ones the LV2 tools feed
        // (render feeds no gate from a file unless mapped).
        int channel = 1;
        for (const Port* p : m.of(PortKind::AudioIn)) {
            argv.push_back("--map");
            argv.push_back("#" + std::to_string(p->pin) + "=" + path("in.wav") + ":" + std::to_string(channel++));
        }
        const ProgramRun r = runProgram(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        return readWav(path("render.wav"));
    }
    void SetUp() override {
        Folder::SetUp();
        writeWav(path("in.wav"), testSignal(module(GetParam()).of(PortKind::AudioIn).size(), kFrames));
    }
    // The outputs move, so equal files mean something.
    static void expectMoving(const Channels& out) {
        ASSERT_FALSE(out.empty());
        for (const auto& c : out)
            EXPECT_GT(std::set<float>(c.begin(), c.end()).size(), 1u) << "an output holds one value";
    }
};

// lv2apply runs one frame at a time.
TEST_P(SameAsRender, Lv2apply) {
    const Module& m = module(GetParam());
    const auto settings = settingsOf(m, GetParam());
    std::vector<std::string> argv = {QN_LV2APPLY, "-i", path("in.wav"), "-o", path("lv2apply.wav")};
    for (const Setting& s : settings) argv.insert(argv.end(), {"-c", s.symbol, s.lv2Value});
    argv.push_back("urn:quarnel-modules:" + GetParam());
    const ProgramRun r = lv2Tool(argv);
    ASSERT_EQ(r.status, 0) << r.err;
    const Channels lv2 = readWav(path("lv2apply.wav")), reference = render(m, settings, 1);
    expectMoving(reference);
    EXPECT_EQ(firstDifference(lv2, reference, "channel", "frame"), "");
}

TEST_P(SameAsRender, Lv2fileInBlocksOf512) {
    const Module& m = module(GetParam());
    const auto settings = settingsOf(m, GetParam());
    std::vector<std::string> argv = {QN_LV2FILE, "-i", path("in.wav"), "-o", path("lv2file.wav"), "-b", "512"};
    for (const Setting& s : settings) argv.insert(argv.end(), {"-p", s.symbol + ":" + s.lv2Value});
    argv.push_back("urn:quarnel-modules:" + GetParam());
    const ProgramRun r = lv2Tool(argv);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Channels lv2 = readWav(path("lv2file.wav")), reference = render(m, settings, 512);
    expectMoving(reference);
    EXPECT_EQ(firstDifference(lv2, reference, "channel", "frame"), "");
}

// lv2proc refuses a plug-in with a port type it does not know, CV among them: it runs the
// same bridge and modules from a bundle whose description leaves the CV ports out.
TEST_P(SameAsRender, Lv2procInBlocksOf512) {
    const Module& m = module(GetParam());
    const auto settings = settingsOf(m, GetParam());
    std::vector<std::string> argv = {QN_LV2PROC, "-i", path("in.wav"), "-o", path("lv2proc.wav"), "-n", "512"};
    for (const Setting& s : settings) argv.insert(argv.end(), {"-c", s.symbol + ":" + s.lv2Value});
    argv.push_back("urn:quarnel-modules:" + GetParam());
    const ProgramRun r = lv2Tool(argv, QN_LV2_PLAIN_PATH);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Channels lv2 = readWav(path("lv2proc.wav")), reference = render(m, settings, 512);
    expectMoving(reference);
    EXPECT_EQ(firstDifference(lv2, reference, "channel", "frame"), "");
}

INSTANTIATE_TEST_SUITE_P(Modules, SameAsRender, testing::ValuesIn(bundledFolders()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace lv2test
