// Module records: every shipped module's record reads and fits its library, a record with a
// fault names the file, the place and what is wrong, and the tools draw, demonstrate and
// benchmark a plug-in by the record beside it.
#include <fstream>

#include "any_plugin.h"
#include "module_record.h"
#include "support.h"

namespace {

using qn::host::ModuleRecordError;

std::shared_ptr<qn::host::AnyPlugin> load(const char* path) {
    qn::host::LoadError error;
    auto plugin = qn::host::AnyPlugin::load(path, &error);
    EXPECT_TRUE(plugin) << error.message;
    return plugin;
}

struct Shipped {
    const char* path;
    const char* folder;
    std::vector<const char*> signals;
    bool stereo = false;
    std::vector<const char*> silentWhen = {};  // "PIN=VALUE"
};

TEST(ModuleRecord, EveryShippedModuleHasOneThatFitsItsLibrary) {
    const Shipped shipped[] = {
        {QN_WAVESHAPER_PATH, "waveshaper", {"Signal In"}},
        {QN_STEPPER_PATH, "step_sequencer", {"gate", "reset"}},
        {QN_LADDER_FILTER_PATH, "ladder_filter", {"Signal In"}},
        {QN_TRIG_SHAPER_PATH, "trig_shaper", {"Signal In"}},
        {QN_PRODUCT_SHAPER_PATH, "product_shaper", {"Input A"}},
        {QN_PEAK_FOLLOWER_PATH, "peak_follower", {"Signal in"}},
        {QN_STEREO_BALANCE_PATH, "stereo_balance", {"Audio_L", "Audio_R"}, true},
        {QN_PITCH_SHIFTER_PATH, "pitch_shifter", {"Audio"}, false, {"Active=OFF"}},
        {QN_QUANTIZER_PATH, "quantizer", {"Signal In"}},
    };
    for (const Shipped& s : shipped) {
        SCOPED_TRACE(s.path);
        auto plugin = load(s.path);
        ASSERT_TRUE(plugin);
        std::shared_ptr<const qn::host::ModuleRecord> record;
        ASSERT_NO_THROW(record = qn::host::findModuleRecord(plugin->description()));
        ASSERT_TRUE(record);
        EXPECT_EQ(record->folder, s.folder);
        EXPECT_EQ(record->benchReference, s.folder);
        ASSERT_TRUE(record->held);
        ASSERT_TRUE(record->plot);
        ASSERT_TRUE(record->demo);
        const auto signals = qn::host::signalInputs(plugin->description(), record.get());
        ASSERT_EQ(signals.size(), s.signals.size());
        for (size_t k = 0; k < signals.size(); ++k) EXPECT_EQ(signals[k]->name, s.signals[k]);
        EXPECT_EQ(record->stereo, s.stereo);
        ASSERT_EQ(record->silentWhen.size(), s.silentWhen.size());
        for (size_t k = 0; k < s.silentWhen.size(); ++k) {
            const auto& w = record->silentWhen[k];
            EXPECT_EQ(w.pin.name + "=" + w.value, s.silentWhen[k]);
            EXPECT_EQ(plugin->description().pin(w.pin.number)->name, w.pin.name);
            EXPECT_FALSE(w.why.empty());
        }
    }
}

TEST(ModuleRecord, APluginWithoutOneIsForeign) {
    auto plugin = load(QN_OTHER_PLUGIN_PATH);
    ASSERT_TRUE(plugin);
    EXPECT_EQ(qn::host::findModuleRecord(plugin->description()), nullptr);
    // Every audio input is then a signal, in pin order.
    EXPECT_EQ(qn::host::signalInputs(plugin->description(), nullptr), plugin->description().audioInputs());
}

// Text that reads; each case below changes one thing of it.
const char* const kGood = R"(id = "My MOX MVCFL LP2"
generation = 3
folder = "ladder_filter"
[pins]
signals = ["Signal In"]
[validate.held]
why = "rings out"
)";

TEST(ModuleRecord, AFaultNamesTheFileThePlaceAndWhatIsWrong) {
    struct Case {
        const char* text;
        const char* message;  // a part of it
    };
    const Case cases[] = {
        {"id = \"x\"\ngeneration = 3\nfolder = \"f\"\nsignal = [\"In\"]\n", "r.toml:4:1: unknown key signal (misspelt?)"},
        {"id = \"x\"\ngeneration = 3\nfolder = \"f\"\n[validate.held]\nwhy = \"w\"\nabsolut = 1\n",
         "r.toml:6:1: unknown key validate.held.absolut"},
        {"id = \"x\"\ngeneration = 3\nfolder = \"f\"\n[plot]\nview = \"pie\"\n", "view is \"pie\"; it is one of"},
        {"id = \"x\"\ngeneration = 3\nfolder = \"f\"\n[plot]\nview = \"steps\"\nseconds = \"2\"\n",
         "plot.seconds must be a number"},
        {"id = \"x\"\ngeneration = 4\nfolder = \"f\"\n", "generation is 2 or 3"},
        {"id = \"x\"\ngeneration = 3\nfolder = \"f\"\n[demo]\norder = 4294967297\nslug = \"s\"\ntext = \"t\"\n",
         "r.toml:5:9: demo.order is a place from 0 to 9999"},
        {"generation = 3\nfolder = \"f\"\n", "the key id is missing"},
        {"id = \"x\"\ngeneration = 3\nfolder = \"f\"\n[validate.held]\n", "the key validate.held.why is missing"},
        {"id = \"x\"\ngeneration = 3\nfolder = \"f\"\n[[validate.exempt]]\nheuristic = \"could-sleep\"\n",
         "validate.exempt.why is missing"},
        {"id = \"x\"\ngeneration = 3\nfolder = \"f\"\n[pins\n", "r.toml:4:"},
        {"id = \"x\"\ngeneration = 3\nfolder = \"f\"\n[validate.held]\nwhy = \"w\"\nper_sample = inf\n",
         "validate.held.per_sample must be a finite number"},
        // An allowance for an input names it; one for the module as a whole names none.
        {"id = \"x\"\ngeneration = 3\nfolder = \"f\"\n[[validate.documented]]\nwhat = \"w\"\n",
         "the key validate.documented.pin is missing"},
        // Output left unwritten and allocation on events are no longer allowances a record gives.
        {"id = \"x\"\ngeneration = 3\nfolder = \"f\"\n[[validate.unwritten]]\npin = \"Curve\"\nwhat = \"w\"\n",
         "r.toml:4:12: unknown key validate.unwritten"},
        {"id = \"x\"\ngeneration = 3\nfolder = \"f\"\n[[validate.realtime]]\nwhat = \"w\"\n",
         "unknown key validate.realtime"},
        {"id = \"x\"\ngeneration = 3\nfolder = \"f\"\n[[render.silent_when]]\npin = \"A\"\nvalue = \"OFF\"\n",
         "the key render.silent_when.why is missing"},
        {"id = \"x\"\ngeneration = 3\nfolder = \"f\"\n[[render.silent_when]]\npin = \"A\"\nvalue = \"OFF\"\nwhy = \"w\"\n"
         "when = 1\n",
         "r.toml:8:1: unknown key render.silent_when.when"},
        {"id = \"x\"\ngeneration = 3\nfolder = \"f\"\n[render]\nsilent = []\n", "unknown key render.silent"},
        {"id = \"x\"\ngeneration = 3\nfolder = \"f\"\n[pins]\nstereo = \"yes\"\n", "pins.stereo must be true or false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            qn::host::parseModuleRecord(c.text, "r.toml");
            ADD_FAILURE() << "read without a word";
        } catch (const ModuleRecordError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    EXPECT_NO_THROW(qn::host::parseModuleRecord(kGood, "r.toml"));
}

// Letters beyond ASCII read in texts, a line-ending backslash before them too, and are
// refused with the place outside texts; none of them is taken for whitespace. Among them
// code points from each range the TOML library's whitespace test once left undefined.
TEST(ModuleRecord, LettersBeyondAsciiReadInTextsAndAreRefusedElsewhere) {
    struct Case {
        const char* id;       // what follows "id = "
        const char* read;     // the id read; null: refused
        const char* message;  // refused: a part of the message
    };
    const Case cases[] = {
        {u8"\"r\u00e9\"", u8"r\u00e9", nullptr},
        {u8"\"\"\"a\\\n\u00e9\"\"\"", u8"a\u00e9", nullptr},
        {u8"\"\"\"a\\\n  \u03e1\"\"\"", u8"a\u03e1", nullptr},
        {u8"\"\"\"a\\\n\u3004\"\"\"", u8"a\u3004", nullptr},
        {u8"\"\"\"a\\\n\ufe50\"\"\"", u8"a\ufe50", nullptr},
        {u8"'\u0499'", u8"\u0499", nullptr},
        {u8"\"a\"\u00e9", nullptr, "r.toml:1:"},
        {u8"\"a\" \u2c5e", nullptr, "r.toml:1:"},
        {u8"1\ufefe", nullptr, "r.toml:1:"},
        {u8"\"a\"\n\u00a1 = 1", nullptr, "r.toml:2:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string text = std::string("id = ") + c.id + "\ngeneration = 3\nfolder = \"f\"\n";
        try {
            const qn::host::ModuleRecord record = qn::host::parseModuleRecord(text, "r.toml");
            if (c.read) EXPECT_EQ(record.id, c.read);
            else ADD_FAILURE() << "read without a word";
        } catch (const ModuleRecordError& e) {
            if (c.read) ADD_FAILURE() << e.what();
            else EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(ModuleRecord, PinsItNamesMustBeTheModulesAndOfTheRightKind) {
    auto plugin = load(QN_LADDER_FILTER_PATH);
    ASSERT_TRUE(plugin);
    struct Case {
        const char* replace;  // in place of the signals line
        const char* message;
    };
    const Case cases[] = {
        {"signals = [\"Signal in\"]", "names the pin \"Signal in\", which"},
        {"signals = [\"Signal Out\"]", "\"Signal Out\", an output"},
        {"signals = [\"Signal In\", \"Signal In\"]", "\"Signal In\" twice"},
        {"signals = [\"Signal In\"]\nstereo = true", "pins.stereo needs two or more signals"},
        {"signals = [\"Signal In\"]\n[[render.silent_when]]\npin = \"Cutof\"\nvalue = \"0\"\nwhy = \"w\"",
         "render.silent_when names the pin \"Cutof\""},
        {"signals = [\"Signal In\"]\n[[render.silent_when]]\npin = \"Signal Out\"\nvalue = \"0\"\nwhy = \"w\"",
         "\"Signal Out\", an output"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.replace);
        std::string text = kGood;
        text.replace(text.find("signals = [\"Signal In\"]"), std::string("signals = [\"Signal In\"]").size(), c.replace);
        qn::host::ModuleRecord record = qn::host::parseModuleRecord(text, "r.toml");
        try {
            qn::host::resolveModuleRecord(record, plugin->description());
            ADD_FAILURE() << "resolved without a word";
        } catch (const ModuleRecordError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("r.toml"), std::string::npos) << e.what();
        }
    }
}

using Records = qnhosttest::Scratch;

TEST_F(Records, ARecordBesideAnotherModulesLibraryIsNotItsRecord) {
    // The ladder filter's record, copied beside a copy of the waveshaper under the same stem.
    const std::string lib = path("MoxMvcflLp2.so");
    const std::string xml = path("MoxMvcflLp2.xml");
    std::filesystem::copy_file(QN_WAVESHAPER_PATH, lib);
    std::filesystem::copy_file(std::filesystem::path(QN_WAVESHAPER_PATH).replace_extension(".xml"), xml);
    std::filesystem::copy_file(std::filesystem::path(QN_LADDER_FILTER_PATH).replace_extension(".toml"),
                               path("MoxMvcflLp2.toml"));
    auto plugin = load(lib.c_str());
    ASSERT_TRUE(plugin);
    EXPECT_EQ(qn::host::findModuleRecord(plugin->description()), nullptr);
}

// What each tool makes of a copy of the quantizer with each record beside it: none, one with
// neither picture nor demonstration, one with both, and one with a misspelt key, which every
// tool refuses with its file and line rather than treating the plug-in as foreign.
struct RecordRow {
    const char* label;
    const char* record;  // null: none
    std::vector<std::string> args;  // {LIB}, {DIR}, {OUT}: the copy, its folder, a folder for output
    int status;
    std::vector<std::string> said;  // parts of what it prints (either stream)
};

class RecordsAndTools : public Records, public testing::WithParamInterface<RecordRow> {};

const char* const kBare = "id = \"Pellwin Quantizer\"\ngeneration = 2\nfolder = \"quantizer\"\n";
const char* const kPictured = R"(id = "Pellwin Quantizer"
generation = 2
folder = "quantizer"
[plot]
view = "steps"
signal = "Signal In"
[demo]
slug = "own_steps"
text = "Its own demonstration."
)";
const char* const kMisspelt = "id = \"Pellwin Quantizer\"\ngeneration = 2\nfolder = \"quantizer\"\nsignal = [\"Signal In\"]\n";

TEST_P(RecordsAndTools, EachToolReadsTheRecordBesideThePlugin) {
    const RecordRow& row = GetParam();
    std::filesystem::create_directory(path("lib"));
    const std::string lib = path("lib/qn_gain.qnm");
    std::filesystem::copy_file(QN_QUANTIZER_PATH, lib);
    if (row.record) std::ofstream(path("lib/qn_gain.toml")) << row.record;
    std::vector<std::string> args = row.args;
    for (std::string& a : args)
        for (const auto& [token, value] : {std::pair<std::string, std::string>{"{LIB}", lib}, {"{DIR}", path("lib")},
                                          {"{OUT}", path("out")}})
            if (a.compare(0, token.size(), token) == 0) a = value + a.substr(token.size());
    const qnhosttest::Result r = run(args);
    EXPECT_EQ(r.status, row.status) << r.out << r.err;
    for (const std::string& part : row.said)
        EXPECT_NE((r.out + r.err).find(part), std::string::npos) << part << " in:\n" << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Tools, RecordsAndTools,
    testing::Values(
        RecordRow{"plot_without_a_record", nullptr, {"plot", "{LIB}", "-o", "{DIR}/p.svg"}, 0, {"input and output waveforms"}},
        RecordRow{"plot_without_a_picture", kBare, {"plot", "{LIB}", "-o", "{DIR}/p.svg"}, 0, {"input and output waveforms"}},
        RecordRow{"plot_of_its_picture", kPictured, {"plot", "{LIB}", "-o", "{DIR}/p.svg"}, 0, {"steps over a ramp"}},
        RecordRow{"demo_without_a_record", nullptr, {"demo", "--plugins", "{DIR}", "--out", "{OUT}", "--rate", "8000"}, 3,
                  {"has a demonstration in its module record"}},
        RecordRow{"demo_without_one_in_the_record", kBare, {"demo", "--plugins", "{DIR}", "--out", "{OUT}", "--rate", "8000"},
                  3, {"has a demonstration in its module record"}},
        RecordRow{"demo_of_its_own", kPictured, {"demo", "--plugins", "{DIR}", "--out", "{OUT}", "--rate", "8000"}, 0,
                  {"01_own_steps_before.wav", "01_own_steps.png"}},
        RecordRow{"bench_without_a_reference", kBare, {"bench", "{LIB}", "--runs", "1", "--seconds", "0.01"}, 0,
                  {"names no reference"}},
        RecordRow{"plot_of_a_misspelt_record", kMisspelt, {"plot", "{LIB}", "-o", "{DIR}/p.svg"}, 2,
                  {"qn_gain.toml:4:1: unknown key signal"}},
        RecordRow{"demo_of_a_misspelt_record", kMisspelt, {"demo", "--plugins", "{DIR}", "--out", "{OUT}"}, 2,
                  {"qn_gain.toml:4:1: unknown key signal"}},
        RecordRow{"render_of_a_misspelt_record", kMisspelt, {"render", "{LIB}", "-i", "{DIR}/in.wav", "-o", "{DIR}/out.wav"},
                  2, {"qn_gain.toml:4:1: unknown key signal"}},
        RecordRow{"bench_of_a_misspelt_record", kMisspelt, {"bench", "{LIB}", "--runs", "1", "--seconds", "0.01"}, 2,
                  {"qn_gain.toml:4:1: unknown key signal"}},
        RecordRow{"validate_with_a_misspelt_record", kMisspelt, {"validate", "{LIB}", "--reproduce", "library.load"}, 11,
                  {"FAIL  library.load", "qn_gain.toml:4:1: unknown key signal"}}),
    [](const testing::TestParamInfo<RecordRow>& i) { return std::string(i.param.label); });

}  // namespace
