// qnhost patch on patches a user gets wrong: each fault with its place in the patch file,
// the module or pin it is about, its exit status, and no output file left behind.
#include <map>
#include <regex>

#include "support.h"

namespace {

using namespace qnhosttest;

struct PatchErrorRow {
    const char* label;
    const char* text;  // the patch; @WS@ is the waveshaper, @TRIG@ the trigonometric shaper
    int status;
    const char* where;    // "line:column" the message starts with, or "" for none
    const char* message;  // a regular expression the message holds
    std::vector<std::string> args = {};
};
void PrintTo(const PatchErrorRow& row, std::ostream* os) {
    *os << row.label;
}

class PatchErrors : public Scratch, public testing::WithParamInterface<PatchErrorRow> {};

TEST_P(PatchErrors, NameThePlaceAndWhatIsWrongAndWriteNothing) {
    const PatchErrorRow& row = GetParam();
    std::string text = row.text;
    const std::map<std::string, std::string> plugins = {{"@WS@", QN_WAVESHAPER_PATH}, {"@TRIG@", QN_TRIG_SHAPER_PATH}};
    for (const auto& [key, value] : plugins)
        for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    std::ofstream(path("patch.toml")) << text;
    writeWav(path("mono.wav"), {sine(100)}, 48000);
    writeWav(path("slow.wav"), {sine(100)}, 44100);
    const std::vector<std::string> before = files();

    for (const bool check : {false, true}) {
        SCOPED_TRACE(check ? "--check" : "-o out.wav");
        std::vector<std::string> args = {"patch", path("patch.toml")};
        if (check) args.push_back("--check");
        else args.insert(args.end(), {"-o", path("out.wav"), "--graph", path("out.svg")});
        args.insert(args.end(), row.args.begin(), row.args.end());
        const Result r = run(args);
        EXPECT_EQ(r.status, row.status) << r.err;
        const std::string start = "qnhost: " + path("patch.toml") + ":" + (*row.where ? row.where + std::string(": ") : "");
        if (*row.where) {
            EXPECT_EQ(r.err.substr(0, start.size()), start) << r.err;
        }
        EXPECT_TRUE(std::regex_search(r.err, std::regex(row.message))) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;  // one line
        EXPECT_EQ(files(), before);  // nothing written, nothing left behind
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PatchErrors,
    testing::Values(
        PatchErrorRow{"not_toml", "[module.a]\nplugin = \"@WS@\nx = 1\n", 2, "", "patch.toml:2:[0-9]+: not a patch in TOML"},
        PatchErrorRow{"unknown_key_at_the_top",
                      "[module.a]\nplugin = \"@WS@\"\n[output]\nchannels = [\"a.Signal Out\"]\n[wires]\nfrom = \"a\"\n",
                      2, "5:2", "unknown key \"wires\" \\(misspelt\\?\\); the keys here are input, module, wire, output"},
        PatchErrorRow{"unknown_key_of_a_source",
                      "[input.lfo]\nsource = \"sine\"\nfrequency = 2\nwidth = 0.3\n[module.a]\nplugin = \"@WS@\"\n"
                      "[output]\nchannels = [\"a.Signal Out\"]\n",
                      2, "4:1", "input \"lfo\": unknown key \"width\".* source, frequency, level"},
        PatchErrorRow{"unknown_key_of_a_module",
                      "[module.a]\nplugin = \"@WS@\"\nsett = { Shape = 1 }\n[output]\nchannels = [\"a.Signal Out\"]\n", 2,
                      "3:1", "module \"a\": unknown key \"sett\""},
        PatchErrorRow{"misspelt_key_that_is_needed", "[module.a]\nplugn = \"@WS@\"\n", 2, "2:1",
                      "module \"a\": unknown key \"plugn\" \\(misspelt\\?\\); the keys here are plugin, set"},
        PatchErrorRow{"unknown_key_of_a_wire",
                      "[module.a]\nplugin = \"@WS@\"\n[module.b]\nplugin = \"@TRIG@\"\n[[wire]]\nform = \"a.Signal Out\"\n"
                      "from = \"a.Signal Out\"\nto = \"b.Signal In\"\n[output]\nchannels = [\"b.Signal Out\"]\n",
                      2, "6:1", "wire: unknown key \"form\""},
        PatchErrorRow{"unknown_key_of_the_output",
                      "[module.a]\nplugin = \"@WS@\"\n[output]\nchannels = [\"a.Signal Out\"]\nsecond = 2\n", 2, "5:1",
                      "output: unknown key \"second\".*channels, sample_rate, seconds"},
        PatchErrorRow{"unknown_source", "[input.x]\nsource = \"square\"\n[module.a]\nplugin = \"@WS@\"\n", 2, "2:10",
                      "input \"x\": there is no source \"square\"; the sources are silence, constant"},
        // Levels as render takes them: what a 32-bit float sample holds.
        PatchErrorRow{"constant_beyond_float", "[input.x]\nsource = \"constant\"\nvalue = 1e39\n[module.a]\nplugin = \"@WS@\"\n",
                      6, "3:9",
                      "input \"x\": value = 1e\\+39 is out of range: a level is a 32-bit float sample "
                      "\\(-3.4028234663852886e\\+38 to 3.4028234663852886e\\+38\\)"},
        PatchErrorRow{"level_beyond_float_in_volts",
                      "[input.x]\nsource = \"sine\"\nfrequency = 2\nlevel = \"-4e39V\"\n[module.a]\nplugin = \"@WS@\"\n", 6,
                      "4:9", "input \"x\": level = \"-4e39V\" is out of range: a level is a 32-bit float sample"},
        PatchErrorRow{"noise_level_beyond_float", "[input.x]\nsource = \"noise\"\nlevel = -1e300\n[module.a]\nplugin = \"@WS@\"\n",
                      6, "3:9", "input \"x\": level = -1e\\+300 is out of range"},
        PatchErrorRow{"unknown_plugin", "[module.a]\nplugin = \"NoSuchPlugin.so\"\n", 3, "2:10",
                      "module \"a\": no plug-in \"NoSuchPlugin.so\""},
        PatchErrorRow{"unknown_module",
                      "[module.a]\nplugin = \"@WS@\"\n[[wire]]\nfrom = \"filter.Signal Out\"\nto = \"a.Signal In\"\n"
                      "[output]\nchannels = [\"a.Signal Out\"]\n",
                      13, "4:8", "the patch has no module \"filter\" \\(its modules: a"},
        PatchErrorRow{"unknown_input",
                      "[module.a]\nplugin = \"@WS@\"\n[[wire]]\nfrom = \"drums\"\nto = \"a.Signal In\"\n"
                      "[output]\nchannels = [\"a.Signal Out\"]\n",
                      13, "4:8", "the patch has no input \"drums\""},
        PatchErrorRow{"unknown_pin_in_a_set", "[module.a]\nplugin = \"@WS@\"\nset = { Shap = \"2V\" }\n", 4, "3:9",
                      "module \"a\": MOX Waveshaper has no pin \"Shap\"; its pins are: 0 \"Signal In\", 1 \"Shape\""},
        PatchErrorRow{"unknown_pin_in_a_wire",
                      "[module.a]\nplugin = \"@WS@\"\n[module.b]\nplugin = \"@TRIG@\"\n[[wire]]\nfrom = \"a.Signal Out\"\n"
                      "to = \"b.Signal Inn\"\n[output]\nchannels = [\"b.Signal Out\"]\n",
                      4, "7:6", "module \"b\": JA Trig Shaper has no pin \"Signal Inn\""},
        PatchErrorRow{"unknown_label", "[module.b]\nplugin = \"@TRIG@\"\nset = { Curve = \"Tanh x6\" }\n", 5, "3:17",
                      "module \"b\": pin 3 \"Curve\" has no choice \"Tanh x6\"; choose one of: 0 \"Triangle fold\""},
        PatchErrorRow{"not_a_number", "[module.a]\nplugin = \"@WS@\"\nset = { Shape = \"lots\" }\n", 6, "3:17",
                      "\"lots\" is not a number for pin 1 \"Shape\""},
        PatchErrorRow{"output_into_output",
                      "[module.a]\nplugin = \"@WS@\"\n[module.b]\nplugin = \"@TRIG@\"\n[[wire]]\nfrom = \"a.Signal Out\"\n"
                      "to = \"b.Signal Out\"\n[output]\nchannels = [\"b.Signal Out\"]\n",
                      14, "7:6", "\"b.Signal Out\" is an output; a wire goes from an output into an input"},
        PatchErrorRow{"from_an_input",
                      "[module.a]\nplugin = \"@WS@\"\n[module.b]\nplugin = \"@TRIG@\"\n[[wire]]\nfrom = \"a.Shape\"\n"
                      "to = \"b.Signal In\"\n[output]\nchannels = [\"b.Signal Out\"]\n",
                      14, "6:8", "\"a.Shape\" is an input; a wire starts at a module's output or a patch input"},
        PatchErrorRow{"into_another_datatype",
                      "[module.a]\nplugin = \"@WS@\"\n[module.b]\nplugin = \"@TRIG@\"\n[[wire]]\nfrom = \"a.Signal Out\"\n"
                      "to = \"b.Curve\"\n[output]\nchannels = [\"b.Signal Out\"]\n",
                      14, "7:6", "\"b.Curve\" is a choice pin \\(int\\), and a wire carries samples"},
        PatchErrorRow{"second_wire_into_one_input",
                      "[input.x]\nsource = \"noise\"\n[module.a]\nplugin = \"@WS@\"\n[module.b]\nplugin = \"@TRIG@\"\n"
                      "[[wire]]\nfrom = \"a.Signal Out\"\nto = \"b.Signal In\"\n"
                      "[[wire]]\nfrom = \"x\"\nto = [\"a.Signal In\", \"b.Signal In\"]\n"
                      "[output]\nchannels = [\"b.Signal Out\"]\n",
                      14, "12:22",
                      "\"b.Signal In\" already takes the wire from \"a.Signal Out\" \\(line 9\\); an input takes one wire"},
        PatchErrorRow{"channel_naming_nothing",
                      "[module.a]\nplugin = \"@WS@\"\n[output]\nchannels = [\"a.Signal Out\", \"filter.Signal Out\"]\n", 13,
                      "4:29", "output channel \"filter.Signal Out\": the patch has no module \"filter\""},
        PatchErrorRow{"channel_naming_an_input",
                      "[module.a]\nplugin = \"@WS@\"\n[output]\nchannels = [\"a.Shape\"]\n", 14, "4:13",
                      "\"a.Shape\" is an input; an output channel takes a module's output or a patch input"},
        PatchErrorRow{"cycle",
                      "[module.a]\nplugin = \"@WS@\"\n[module.b]\nplugin = \"@TRIG@\"\n[module.c]\nplugin = \"@WS@\"\n"
                      "[module.d]\nplugin = \"@WS@\"\n"
                      "[[wire]]\nfrom = \"c.Signal Out\"\nto = \"a.Signal In\"\n"
                      "[[wire]]\nfrom = \"a.Signal Out\"\nto = [\"b.Signal In\", \"d.Signal In\"]\n"
                      "[[wire]]\nfrom = \"b.Signal Out\"\nto = \"c.Shape\"\n"
                      "[output]\nchannels = [\"d.Signal Out\"]\n",
                      15, "11:6", "the modules a -> b -> c -> a feed each other in a ring \\(the wires at lines 14, 17, 11\\)"},
        PatchErrorRow{"feeding_itself",
                      "[module.a]\nplugin = \"@WS@\"\n[[wire]]\nfrom = \"a.Signal Out\"\nto = \"a.Shape\"\n"
                      "[output]\nchannels = [\"a.Signal Out\"]\n",
                      15, "5:6", "the module \"a\" feeds itself \\(the wire at line 5\\)"},
        PatchErrorRow{"set_and_wired",
                      "[input.x]\nsource = \"noise\"\n[module.a]\nplugin = \"@WS@\"\nset = { \"Signal In\" = 0.5 }\n"
                      "[[wire]]\nfrom = \"x\"\nto = \"a.Signal In\"\n[output]\nchannels = [\"a.Signal Out\"]\n",
                      2, "5:23", "\"a.Signal In\" is fed by the wire at line 8; it cannot also be set"},
        PatchErrorRow{"command_line_set_of_no_module", "[module.a]\nplugin = \"@WS@\"\n[output]\nchannels = [\"a.Signal Out\"]\n",
                      13, "", "--set zz.Shape=1: the patch has no module \"zz\"; its modules are a", {"--set", "zz.Shape=1"}},
        PatchErrorRow{"unreadable_input_file",
                      "[input.drums]\nfile = \"drums.wav\"\n[module.a]\nplugin = \"@WS@\"\n[output]\nchannels = [\"a.Signal Out\"]\n",
                      8, "2:8", "input \"drums\": cannot read .*drums.wav"},
        PatchErrorRow{"no_such_channel",
                      "[input.x]\nfile = \"mono.wav\"\nchannel = 2\n[module.a]\nplugin = \"@WS@\"\n"
                      "[output]\nchannels = [\"a.Signal Out\"]\n",
                      2, "3:11", "input \"x\": channel 2 of mono.wav, which has 1 channel"},
        PatchErrorRow{"sample_rates_apart",
                      "[input.x]\nfile = \"mono.wav\"\n[input.y]\nfile = \"slow.wav\"\n[module.a]\nplugin = \"@WS@\"\n"
                      "[output]\nchannels = [\"a.Signal Out\", \"y\"]\n",
                      7, "3:1", "input \"y\": .*slow.wav is 44100 Hz, but .*mono.wav \\(input \"x\"\\) is 48000 Hz"}),
    [](const testing::TestParamInfo<PatchErrorRow>& i) { return std::string(i.param.label); });

// A patch with nothing wrong: --check says so and writes nothing.
TEST_F(Scratch, PatchCheckOfAGoodPatchSaysSoAndWritesNothing) {
    std::ofstream(path("patch.toml")) << "[input.lfo]\nsource = \"sine\"\nfrequency = 3\n[module.a]\nplugin = "
                                      << "\"" QN_WAVESHAPER_PATH "\"\n[[wire]]\nfrom = \"lfo\"\nto = \"a.Signal In\"\n"
                                      << "[output]\nchannels = [\"a.Signal Out\"]\nseconds = 2\n";
    const std::vector<std::string> before = files();
    const Result r = run({"patch", "--check", path("patch.toml")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("1 module(s), 1 wire(s), 1 output channel(s), 96000 samples at 48000 Hz; nothing wrong"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(files(), before);
}

}  // namespace
