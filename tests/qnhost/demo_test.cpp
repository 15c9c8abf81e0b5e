// The demonstration end to end, as CI runs it: a WAV before and after and a PNG for each of
// the nine plug-ins, and every file that index.html names is there.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "run_program.h"

namespace fs = std::filesystem;

namespace {

TEST(DemoTest, WritesEveryFileItsPageNames) {
    const std::string folder = makeTempFolder("qnhost-demo-test");
    ASSERT_FALSE(folder.empty());
    const fs::path out = fs::path(folder) / "demo";
    const ProgramRun run = runProgram({QNHOST_PATH, "--quiet", "demo", "--out", out.string()});
    ASSERT_EQ(run.status, 0) << run.err;

    const char* const modules[] = {"waveshaper",     "step_sequencer", "ladder_filter",
                                   "trig_shaper",    "product_shaper", "peak_follower",
                                   "stereo_balance", "pitch_shifter",  "quantizer"};
    std::set<std::string> files;
    for (const auto& e : fs::directory_iterator(out)) files.insert(e.path().filename().string());
    for (const char* m : modules) {
        SCOPED_TRACE(m);
        int wavs = 0, pngs = 0;
        for (const std::string& f : files) {
            if (f.find(m) == std::string::npos) continue;
            const std::string head = slurp(out / f).substr(0, 8);
            if (f.size() > 4 && f.compare(f.size() - 4, 4, ".wav") == 0) {
                EXPECT_EQ(head.substr(0, 4), "RIFF") << f;
                ++wavs;
            }
            if (f.size() > 4 && f.compare(f.size() - 4, 4, ".png") == 0) {
                EXPECT_EQ(head, std::string("\x89PNG\r\n\x1a\n", 8)) << f;
                ++pngs;
            }
        }
        EXPECT_EQ(wavs, 2);  // before and after
        EXPECT_EQ(pngs, 1);
    }
    // The patches of several modules: their files, a plot and a graph each, on the page.
    const std::string index = slurp(out / "index.html");
    for (const char* p : {"10_sequenced_filter", "11_follower_width"}) {
        SCOPED_TRACE(p);
        const std::string stem = p;
        for (const std::string& name : {stem + "_before.wav", stem + "_after.wav"})
            EXPECT_EQ(slurp(out / name).substr(0, 4), "RIFF") << name;
        EXPECT_EQ(slurp(out / (stem + ".png")).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        EXPECT_NE(slurp(out / (stem + "_graph.svg")).find("<svg"), std::string::npos);
        EXPECT_NE(slurp(out / (stem + ".toml")).find("[[wire]]"), std::string::npos);
        for (const std::string& name : {stem + "_after.wav", stem + ".png", stem + "_graph.svg"})
            EXPECT_NE(index.find("\"" + name + "\""), std::string::npos) << name;
    }

    ASSERT_TRUE(fs::exists(out / "index.html"));
    const std::string page = slurp(out / "index.html");
    const std::regex reference("(?:src|href)=\"([^\"]+)\"");
    int named = 0;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), reference);
         it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[1].str();
        SCOPED_TRACE(name);
        EXPECT_TRUE(fs::exists(out / name));
        EXPECT_GT(fs::file_size(out / name), 0u);
        ++named;
    }
    EXPECT_GE(named, 9 * 3);
    // The table names what was made.
    EXPECT_NE(run.out.find("index.html"), std::string::npos) << run.out;
    for (const char* m : modules) EXPECT_NE(run.out.find(m), std::string::npos) << m;

    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace

namespace {

// The drum noise comes from --seed: the same seed gives the same files, another seed others.
TEST(DemoTest, TheSeedRepeatsTheTestSignal) {
    const std::string folder = makeTempFolder("qnhost-demo-seed");
    ASSERT_FALSE(folder.empty());
    auto before = [&](const std::string& name, const char* seed) {
        const std::string out = folder + "/" + name;
        const ProgramRun run = runProgram(
            {QNHOST_PATH, "--quiet", "--seed", seed, "demo", "--out", out, "--rate", "8000"});
        EXPECT_EQ(run.status, 0) << run.err;
        // The samples only: libsndfile's PEAK chunk carries the time of writing.
        const std::string wav = slurp(fs::path(out) / "01_waveshaper_before.wav");
        const size_t data = wav.find("data");
        return data == std::string::npos ? std::string() : wav.substr(data);
    };
    const std::string first = before("a", "1");
    EXPECT_GT(first.size(), 1000u);
    EXPECT_TRUE(before("b", "1") == first);
    EXPECT_FALSE(before("c", "2") == first);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace

namespace {

// What `qnhost demo --help` says of the test signal's length is what the files hold.
TEST(DemoTest, ItsHelpGivesTheLengthOfTheTestSignal) {
    const ProgramRun help = runProgram({QNHOST_PATH, "demo", "--help"});
    ASSERT_EQ(help.status, 0) << help.err;
    const char* const numbers[] = {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"};
    std::smatch said;
    ASSERT_TRUE(std::regex_search(help.out, said, std::regex("\\b([a-z]+) seconds\\b"))) << help.out;
    double seconds = 0.0;
    for (int i = 0; i < 10; ++i)
        if (said[1].str() == numbers[i]) seconds = i + 1;
    ASSERT_GT(seconds, 0.0) << said[0].str();

    const std::string folder = makeTempFolder("qnhost-demo-length");
    ASSERT_FALSE(folder.empty());
    const ProgramRun run = runProgram({QNHOST_PATH, "--quiet", "demo", "--out", folder, "--rate", "8000"});
    ASSERT_EQ(run.status, 0) << run.err;
    int wavs = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path().extension() != ".wav") continue;
        // The patches after the modules play drums of their own length.
        const std::string name = e.path().filename().string();
        const std::string stem = name.substr(0, name.rfind('_'));
        if (fs::exists(fs::path(folder) / (stem + ".toml"))) continue;
        SCOPED_TRACE(name);
        SF_INFO info{};
        SNDFILE* f = sf_open(e.path().c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        sf_close(f);
        EXPECT_EQ(info.samplerate, 8000);
        EXPECT_EQ(double(info.frames) / info.samplerate, seconds) << "the help says " << said[0].str();
        ++wavs;
    }
    EXPECT_GT(wavs, 0);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace
