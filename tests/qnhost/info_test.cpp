// qnhost info --json on each of the nine plug-ins agrees with what the plug-in itself
// reports through the host library (factory, registration text, module properties and pin
// descriptions).
#include <nlohmann/json.hpp>

#include <regex>

#include "gen2_host.h"
#include "gen3_host.h"
#include "qn_isa.h"
#include "support.h"

namespace {

using nlohmann::json;
using namespace qnhosttest;

// One row describes one plug-in for the tests below. The label also becomes part of the test's
// name, so it may hold only letters, digits and underscores and must not repeat; generation
// decides which branch of the comparison runs.
struct PluginRow {
    const char* label;
    const char* path;
    int generation;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PluginRow. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const PluginRow& row, std::ostream* os) {
    *os << row.label;
}


// Both the parameterized comparison and the list test read this table, so a new row extends both,
// and the list test takes its expected count from it.
const PluginRow kPlugins[] = {
    {"waveshaper", QN_WAVESHAPER_PATH, 3},       {"step_sequencer", QN_STEPPER_PATH, 3},
    {"ladder_filter", QN_LADDER_FILTER_PATH, 3}, {"trig_shaper", QN_TRIG_SHAPER_PATH, 3},
    {"product_shaper", QN_PRODUCT_SHAPER_PATH, 3}, {"peak_follower", QN_PEAK_FOLLOWER_PATH, 2},
    {"stereo_balance", QN_STEREO_BALANCE_PATH, 2}, {"pitch_shifter", QN_PITCH_SHIFTER_PATH, 2},
    {"quantizer", QN_QUANTIZER_PATH, 2},
};

// Takes one attribute out of a single start tag. The leading white space in the pattern keeps a
// search for id from matching the tail of a longer attribute name. A missing attribute and an
// empty one both give an empty string. The name enters the pattern unescaped, so it must hold no
// regex characters.
std::string attr(const std::string& element, const std::string& name) {
    std::smatch m;
    return std::regex_search(element, m, std::regex("\\s" + name + "=\"([^\"]*)\"")) ? m[1].str() : std::string();
}

// Scratch already brings the GoogleTest base class, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second one.
class Info : public Scratch, public testing::WithParamInterface<PluginRow> {};

TEST_P(Info, AgreesWithThePluginThroughTheHostLibrary) {
    const PluginRow& row = GetParam();
    const Result r = run({"info", row.path, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json info = json::parse(r.out);
    EXPECT_EQ(info["generation"], row.generation);
    EXPECT_EQ(info["path"], row.path);

    if (row.generation == 3) {
        std::string error;
        auto plugin = qn::host::Gen3Plugin::load(row.path, &error);
        ASSERT_TRUE(plugin) << error;
        const auto sdk = plugin->sdkInformation();
        EXPECT_EQ(info["revision"], sdk.revision);
        EXPECT_EQ(info["compiler"], std::string(sdk.compiler.begin(), sdk.compiler.end()));
        // The registration text beside the library.
        const std::string xmlPath = std::string(row.path).substr(0, std::string(row.path).find_last_of('.')) + ".xml";
        const std::string xml = slurp(xmlPath);
        std::smatch plug;
        ASSERT_TRUE(std::regex_search(xml, plug, std::regex("<Plugin\\s[^>]*>")));
        EXPECT_EQ(info["id"], attr(plug.str(), "id"));
        EXPECT_EQ(info["name"], attr(plug.str(), "name"));
        EXPECT_EQ(info["category"], attr(plug.str(), "category"));
        EXPECT_EQ(info["graphics_api"], attr(plug.str(), "graphicsApi"));
        const std::string id = info["id"];
        EXPECT_TRUE(plugin->createInstance(std::u16string(id.begin(), id.end()), 64)) << "no instance for " << id;
        std::vector<std::string> pins;
        const std::regex pin("<Pin\\s[^>]*>");
        for (auto it = std::sregex_iterator(xml.begin(), xml.end(), pin); it != std::sregex_iterator(); ++it)
            pins.push_back(it->str());
        ASSERT_EQ(info["pins"].size(), pins.size());
        for (size_t i = 0; i < pins.size(); ++i) {
            const json& p = info["pins"][i];
            SCOPED_TRACE(pins[i]);
            EXPECT_EQ(p["number"], std::stoi(attr(pins[i], "id")));
            EXPECT_EQ(p["name"], attr(pins[i], "name"));
            EXPECT_EQ(p["direction"], attr(pins[i], "direction"));
            EXPECT_EQ(p["datatype"], attr(pins[i], "datatype"));
            if (attr(pins[i], "direction") == "in") {
                EXPECT_EQ(p["default"]["text"], attr(pins[i], "default"));
                EXPECT_EQ(p["default"]["value"].get<double>(), std::stod(attr(pins[i], "default")));
            }
            // Mode labels: "label=value,..." in the metadata attribute.
            const std::string metadata = attr(pins[i], "metadata");
            std::string labels;
            if (p.contains("choices"))
                for (const json& c : p["choices"])
                    labels += (labels.empty() ? "" : ",") + c["label"].get<std::string>() + "=" +
                              std::to_string(c["value"].get<int>());
            EXPECT_EQ(labels, metadata);
        }
    } else {
        std::string error;
        auto plugin = qn::host::Gen2Plugin::load(row.path, &error);
        ASSERT_TRUE(plugin) << error;
        QNModuleProperties props{};
        ASSERT_EQ(plugin->getModuleProperties(0, &props), 1);
        EXPECT_EQ(info["name"], props.name);
        EXPECT_EQ(info["id"], props.id);
        EXPECT_EQ(info["about"], props.about);
        EXPECT_EQ(info["revision"], props.sdk_version);
        EXPECT_EQ(info["index"], 0);
        EXPECT_EQ(info["gui_object"], qn::host::Gen2GuiInstance::create(*plugin) != nullptr);
        auto instance = qn::host::Gen2Instance::create(*plugin);
        ASSERT_TRUE(instance);
        instance->open();
        ASSERT_EQ(info["pins"].size(), size_t(instance->pinCount()));
        for (int32_t i = 0; i < instance->pinCount(); ++i) {
            const QNPinProperties& d = instance->pin(i);
            const json& p = info["pins"][size_t(i)];
            SCOPED_TRACE(d.name);
            EXPECT_EQ(p["number"], i);
            EXPECT_EQ(p["name"], d.name);
            EXPECT_EQ(p["direction"], d.direction == DR_OUT ? "out" : "in");
            EXPECT_EQ(p["flags"], d.flags);
            if (d.direction == DR_OUT) continue;
            EXPECT_EQ(p["default"]["text"], d.default_value);
            if (d.datatype == DT_FSAMPLE) {
                // Written in volts; the pin carries a tenth of that.
                EXPECT_EQ(p["type"], "audio");
                EXPECT_DOUBLE_EQ(p["default"]["volts"].get<double>(), std::stod(d.default_value));
                EXPECT_DOUBLE_EQ(p["default"]["value"].get<double>(), std::stod(d.default_value) / 10.0);
            }
            if (d.datatype == DT_CHOICE) {
                EXPECT_EQ(p["type"], "choice");
                // "a,b,c" (items by position) or "On=1,Off=0" (items with their values).
                const bool valued = std::string(d.datatype_extra).find('=') != std::string::npos;
                std::string labels;
                for (const json& c : p["choices"])
                    labels += (labels.empty() ? "" : ",") + c["label"].get<std::string>() +
                              (valued ? "=" + std::to_string(c["value"].get<int>()) : std::string());
                EXPECT_EQ(labels, d.datatype_extra);
                EXPECT_EQ(p["default"]["value"].get<double>(), std::stod(d.default_value));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(NinePlugins, Info, testing::ValuesIn(kPlugins),
                         [](const testing::TestParamInfo<PluginRow>& i) { return std::string(i.param.label); });

// A library that carries its registration text is described without the file beside it.
TEST_F(Scratch, RegistrationTextCarriedByTheLibraryStandsInForAMissingFile) {
    // The library is copied alone into the test's folder, so no .xml file lies next to it.
    const std::string lonely = path("Stepper.so");
    std::filesystem::copy_file(QN_STEPPER_PATH, lonely);
    const Result alone = run({"info", lonely, "--json"});
    const Result beside = run({"info", QN_STEPPER_PATH, "--json"});
    ASSERT_EQ(alone.status, 0) << alone.err;
    ASSERT_EQ(beside.status, 0) << beside.err;
    json a = json::parse(alone.out), b = json::parse(beside.out);
    EXPECT_EQ(a["registration"], lonely + " (carried by the library)");
    // Just the description is compared; path and registration name where the library and its text
    // were found, and those differ between the two runs.
    for (const char* key : {"id", "name", "category", "pins"}) EXPECT_EQ(a[key], b[key]) << key;
}

// list finds all nine in the folders given, each once with its generation.
TEST_F(Scratch, ListFindsEveryPlugin) {
    // Plug-ins that share a folder put it on the command line more than once. The size check below
    // then demands that repeated folders give no repeated entries.
    std::vector<std::string> args = {"list", "--json"};
    for (const PluginRow& row : kPlugins) args.push_back(std::filesystem::path(row.path).parent_path().string());
    const Result r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const json list = json::parse(r.out);
    ASSERT_EQ(list.size(), std::size(kPlugins));
    for (const PluginRow& row : kPlugins) {
        const auto it = std::find_if(list.begin(), list.end(), [&](const json& e) { return e["path"] == row.path; });
        ASSERT_NE(it, list.end()) << row.path;
        EXPECT_EQ((*it)["generation"], row.generation);
    }
}

// Which instruction-set path the plug-in's routines run on: the five with routines per path
// choose at load (the widest the processor runs, or what QN_ISA asks where it can), and a
// value they cannot follow makes the library say so once on standard error; a plug-in with
// one path reads no QN_ISA. qnhost itself prints no note.
TEST_F(Scratch, InfoSaysWhichInstructionSetPathRuns) {
    const std::string best = qn::isa::name(qn::isa::best());
    // What a request gives on this processor, and the library's note ("" for none).
    const auto chosen = [](const char* request, std::string* note) {
        char text[128];
        const qn::isa::Path p = qn::isa::choose(request, qn::isa::best(), text, sizeof text);
        *note = text[0] ? std::string(text) + "\n" : "";
        return std::string(qn::isa::name(p));
    };
    std::string avx2Note, avx512Note;
    const std::string avx2 = chosen("avx2", &avx2Note), avx512 = chosen("avx512", &avx512Note);
    const std::string unknown = "QN_ISA=AVX2: not sse2, avx2 or avx512; running " + best;
    const std::string oneWay = "Routines on: as built (the plug-in has one path)";
    struct Case {
        const char* path;
        const char* request;  // "": QN_ISA empty, as good as not set
        std::string line;     // the text's line
        std::string note;     // standard error
    };
    const Case cases[] = {
        {QN_WAVESHAPER_PATH, "",
         "Routines on: " + best +
             " (the widest this processor runs, chosen when it loads; QN_ISA=sse2|avx2|avx512 "
             "forces one)",
         ""},
        {QN_TRIG_SHAPER_PATH, "sse2", "Routines on: sse2 (QN_ISA=sse2)", ""},
        {QN_PRODUCT_SHAPER_PATH, "avx2", "Routines on: " + avx2, avx2Note},
        {QN_QUANTIZER_PATH, "avx512", "Routines on: " + avx512, avx512Note},
        {QN_STEREO_BALANCE_PATH, "AVX2", "Routines on: " + best + " (" + unknown + ")",
         unknown + "\n"},
        {QN_LADDER_FILTER_PATH, "avx2", oneWay, ""},
        {QN_PEAK_FOLLOWER_PATH, "nonsense", oneWay, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " QN_ISA=" + c.request);
        const std::vector<std::string> environment = {std::string("QN_ISA=") + c.request};
        const Result r = run({"info", c.path}, environment);
        ASSERT_EQ(r.status, 0) << r.err;
        const size_t at = r.out.find("Routines on: ");
        ASSERT_NE(at, std::string::npos) << r.out;
        const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
        EXPECT_EQ(line.substr(0, c.line.size()), c.line);
        EXPECT_EQ(r.err, c.note);
        const Result j = run({"info", c.path, "--json"}, environment);
        ASSERT_EQ(j.status, 0) << j.err;
        EXPECT_EQ(json::parse(j.out)["instruction_set"]["path"],
                  line.substr(13, line.find(" (") - 13));
    }
}

}  // namespace
