// The bundle as an LV2 host reads it (lilv), with the checks a lint tool makes: the port
// indices the bridge uses, valid unique symbols, minimum <= default <= maximum, unique
// scale points, and the plug-in's own data.
#include <gtest/gtest.h>
#include <lilv/lilv.h>

#include <memory>
#include <regex>
#include <set>

#include "lv2_host.h"

namespace lv2test {
namespace {

struct World {
    LilvWorld* world = lilv_world_new();
    World() {
        LilvNode* bundle = lilv_new_file_uri(world, nullptr, (std::string(QN_LV2_BUNDLE) + "/").c_str());
        lilv_world_load_bundle(world, bundle);
        lilv_node_free(bundle);
    }
    ~World() { lilv_world_free(world); }
    LilvNode* uri(const char* u) { return lilv_new_uri(world, u); }
};

World& world() {
    static World w;
    return w;
}

// A node that frees itself.
using Node = std::unique_ptr<LilvNode, decltype(&lilv_node_free)>;
Node node(LilvNode* n) {
    return Node(n, &lilv_node_free);
}

TEST(Lint, TheBundleHoldsTheNineWithTheirFolderAsTheLastSegment) {
    const LilvPlugins* all = lilv_world_get_all_plugins(world().world);
    std::set<std::string> folders;
    LILV_FOREACH (plugins, i, all) {
        const std::string uri = lilv_node_as_uri(lilv_plugin_get_uri(lilv_plugins_get(all, i)));
        folders.insert(uri.substr(uri.find_last_of("/#:") + 1));
    }
    EXPECT_EQ(folders, std::set<std::string>(bundledFolders().begin(), bundledFolders().end()));
}

class Lint : public testing::TestWithParam<std::string> {
protected:
    const LilvPlugin* plugin() {
        const LilvPlugins* all = lilv_world_get_all_plugins(world().world);
        Node uri = node(world().uri(qn::lv2::moduleUri(GetParam()).c_str()));
        return lilv_plugins_get_by_uri(all, uri.get());
    }
};

TEST_P(Lint, ThePluginSaysWhatItIsAndNeedsNoFeature) {
    const LilvPlugin* p = plugin();
    ASSERT_NE(p, nullptr);
    const Module& m = module(GetParam());
    Node name = node(lilv_plugin_get_name(p));
    ASSERT_TRUE(name);
    EXPECT_EQ(lilv_node_as_string(name.get()), m.plugin->description().name);
    auto value = [&](const char* predicate) {
        Node pred = node(world().uri(predicate));
        LilvNodes* values = lilv_plugin_get_value(p, pred.get());
        std::string out = values && lilv_nodes_size(values) == 1 ? lilv_node_as_string(lilv_nodes_get_first(values)) : "";
        lilv_nodes_free(values);
        return out;
    };
    EXPECT_FALSE(value("http://www.w3.org/2000/01/rdf-schema#comment").empty());
    EXPECT_TRUE(std::regex_match(value(LV2_CORE__minorVersion), std::regex("[0-9]+")));
    EXPECT_TRUE(std::regex_match(value(LV2_CORE__microVersion), std::regex("[0-9]+")));
    LilvNodes* required = lilv_plugin_get_required_features(p);
    EXPECT_EQ(lilv_nodes_size(required), 0u);
    lilv_nodes_free(required);
    Node hardRt = node(world().uri(LV2_CORE__hardRTCapable));
    EXPECT_TRUE(lilv_plugin_has_feature(p, hardRt.get()));
}

TEST_P(Lint, PortsAreTheBridgesWithValidUniqueSymbolsRangesAndScalePoints) {
    const LilvPlugin* p = plugin();
    ASSERT_NE(p, nullptr);
    const Module& m = module(GetParam());
    ASSERT_EQ(lilv_plugin_get_num_ports(p), m.ports.size());
    Node audio = node(world().uri(LV2_CORE__AudioPort)), control = node(world().uri(LV2_CORE__ControlPort)),
         cv = node(world().uri(LV2_CORE__CVPort)), input = node(world().uri(LV2_CORE__InputPort)),
         output = node(world().uri(LV2_CORE__OutputPort)),
         optional = node(world().uri(LV2_CORE__connectionOptional));
    std::set<std::string> symbols;
    const std::regex identifier("[_a-zA-Z][_a-zA-Z0-9]*");
    for (const Port& expected : m.ports) {
        SCOPED_TRACE("port " + std::to_string(expected.index) + " " + expected.symbol);
        const LilvPort* port = lilv_plugin_get_port_by_index(p, expected.index);
        ASSERT_NE(port, nullptr);
        const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(p, port));
        EXPECT_EQ(symbol, expected.symbol);
        EXPECT_TRUE(std::regex_match(symbol, identifier)) << symbol;
        EXPECT_TRUE(symbols.insert(symbol).second) << symbol << " twice";
        Node name = node(lilv_port_get_name(p, port));
        EXPECT_EQ(lilv_node_as_string(name.get()), expected.name);
        const LilvNode* type = expected.kind == PortKind::SettingCv ? cv.get()
                               : expected.audioRate()                ? audio.get()
                                                                     : control.get();
        EXPECT_TRUE(lilv_port_is_a(p, port, type));
        EXPECT_TRUE(lilv_port_is_a(p, port, expected.input() ? input.get() : output.get()));
        EXPECT_EQ(lilv_port_has_property(p, port, optional.get()), expected.kind == PortKind::SettingCv);

        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        lilv_port_get_range(p, port, &def, &min, &max);
        if (expected.ranged) {
            EXPECT_TRUE(def && min && max);
            if (def && min && max) {
                EXPECT_LE(lilv_node_as_float(min), lilv_node_as_float(def));
                EXPECT_LE(lilv_node_as_float(def), lilv_node_as_float(max));
                EXPECT_LT(lilv_node_as_float(min), lilv_node_as_float(max));
                EXPECT_EQ(lilv_node_as_float(def), float(expected.defaultValue));
            }
        }
        LilvScalePoints* points = lilv_port_get_scale_points(p, port);
        std::set<std::string> labels;
        std::set<float> values;
        LILV_FOREACH (scale_points, i, points) {
            const LilvScalePoint* point = lilv_scale_points_get(points, i);
            const std::string label = lilv_node_as_string(lilv_scale_point_get_label(point));
            const float v = lilv_node_as_float(lilv_scale_point_get_value(point));
            EXPECT_TRUE(labels.insert(label).second) << "scale point " << label << " twice";
            EXPECT_TRUE(values.insert(v).second) << "scale point value " << v << " twice";
            if (min && max) {
                EXPECT_GE(v, lilv_node_as_float(min));
                EXPECT_LE(v, lilv_node_as_float(max));
            }
        }
        EXPECT_EQ(labels.size(), expected.scalePoints.size());
        lilv_scale_points_free(points);
        lilv_node_free(def);
        lilv_node_free(min);
        lilv_node_free(max);
    }
}

INSTANTIATE_TEST_SUITE_P(Modules, Lint, testing::ValuesIn(bundledFolders()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace lv2test
