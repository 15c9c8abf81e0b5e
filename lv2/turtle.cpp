// qn_lv2_turtle [--without-cv] BUNDLE MINOR MICRO FOLDER/FILE...: writes the bundle's
// manifest.ttl and one <folder>.ttl per module, from what each module in the bundle reports
// through the host library and its record, with the port layout the bridge uses.
// --without-cv leaves the settings' CV ports out (they come last, so every other index
// stays): the description for a host that refuses CV ports.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "any_plugin.h"
#include "module_record.h"
#include "port_layout.h"

namespace {

using qn::lv2::Port;
using qn::lv2::PortKind;

const char* const kBinary = QN_LV2_BINARY;  // the bridge's file name in the bundle

const char* const kPrefixes =
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";

// A Turtle string literal.
std::string literal(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

// A decimal that reads back as the same float (hosts hold port values as floats): the
// fewest fixed-point digits that do.
std::string decimal(double value) {
    const float f = float(value);
    char text[96];
    for (int digits = 1; digits <= 60; ++digits) {
        std::snprintf(text, sizeof text, "%.*f", digits, double(f));
        if (std::strtof(text, nullptr) == f) break;
    }
    return text;
}

std::string pluginClass(const qn::host::PluginDescription& d) {
    if (d.category == "Filters") return "lv2:Plugin, lv2:FilterPlugin";
    if (d.category == "Waveshapers") return "lv2:Plugin, lv2:WaveshaperPlugin";
    return "lv2:Plugin";
}

std::string comment(const qn::host::PluginDescription& d) {
    if (!d.about.empty()) return d.about;
    return d.category.empty() ? d.name : d.name + " (" + d.category + ")";
}

std::string portText(const Port& p) {
    std::ostringstream t;
    t << "[\n        a ";
    switch (p.kind) {
        case PortKind::AudioIn: t << "lv2:InputPort, lv2:AudioPort"; break;
        case PortKind::AudioOut: t << "lv2:OutputPort, lv2:AudioPort"; break;
        case PortKind::SettingCv: t << "lv2:InputPort, lv2:CVPort"; break;
        default: t << "lv2:InputPort, lv2:ControlPort"; break;
    }
    t << " ;\n        lv2:index " << p.index << " ;\n        lv2:symbol " << literal(p.symbol)
      << " ;\n        lv2:name " << literal(p.name);
    if (p.kind != PortKind::AudioIn && p.kind != PortKind::AudioOut) {
        t << " ;\n        lv2:default " << (p.integer ? std::to_string(std::lround(p.defaultValue)) : decimal(p.defaultValue));
        if (p.ranged) {
            if (p.integer)
                t << " ;\n        lv2:minimum " << std::lround(p.minimum) << " ;\n        lv2:maximum " << std::lround(p.maximum);
            else
                t << " ;\n        lv2:minimum " << decimal(p.minimum) << " ;\n        lv2:maximum " << decimal(p.maximum);
        }
    }
    std::vector<std::string> properties;
    if (p.kind == PortKind::SettingCv) properties.push_back("lv2:connectionOptional");
    if (p.integer) properties.push_back("lv2:integer");
    if (p.kind == PortKind::Choice) properties.push_back("lv2:enumeration");
    for (size_t k = 0; k < properties.size(); ++k)
        t << (k == 0 ? " ;\n        lv2:portProperty " : ", ") << properties[k];
    if (p.unit == qn::lv2::Unit::Volt) t << " ;\n        units:unit <" << qn::lv2::voltUnitUri() << ">";
    if (p.unit == qn::lv2::Unit::Millisecond) t << " ;\n        units:unit units:ms";
    for (size_t k = 0; k < p.scalePoints.size(); ++k)
        t << (k == 0 ? " ;\n        lv2:scalePoint " : " , ") << "[ rdfs:label " << literal(p.scalePoints[k].label)
          << " ; rdf:value " << p.scalePoints[k].value << " ]";
    t << "\n    ]";
    return t.str();
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
    const std::filesystem::path partial = path.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) throw std::runtime_error("cannot write " + partial.string());
    }
    std::filesystem::rename(partial, path);
}

}  // namespace

int main(int argc, char** argv) {
    const bool withoutCv = argc > 1 && std::string(argv[1]) == "--without-cv";
    if (withoutCv) {
        --argc;
        ++argv;
    }
    if (argc < 5) {
        std::fprintf(stderr, "usage: qn_lv2_turtle [--without-cv] BUNDLE MINOR MICRO FOLDER/FILE...\n");
        return 2;
    }
    try {
        const std::filesystem::path bundle = argv[1];
        const std::string minor = argv[2], micro = argv[3];
        std::ostringstream manifest;
        manifest << kPrefixes << "\n";
        for (int a = 4; a < argc; ++a) {
            const std::filesystem::path relative = argv[a];
            const std::string folder = relative.parent_path().string();
            qn::host::LoadError error;
            auto plugin = qn::host::AnyPlugin::load((bundle / relative).string(), &error);
            if (!plugin) throw std::runtime_error(error.message);
            const qn::host::PluginDescription& d = plugin->description();
            auto record = qn::host::findModuleRecord(d);
            if (record && record->folder != folder)
                throw std::runtime_error((bundle / relative).string() + ": its record names the folder " +
                                         record->folder + ", but it lies in " + folder);
            std::vector<Port> ports = qn::lv2::portLayout(d, record.get());
            if (withoutCv)
                ports.erase(std::remove_if(ports.begin(), ports.end(),
                                           [](const Port& p) { return p.kind == PortKind::SettingCv; }),
                            ports.end());
            const std::string uri = "<" + qn::lv2::moduleUri(folder) + ">";

            manifest << uri << "\n    a lv2:Plugin ;\n    lv2:binary <" << kBinary << "> ;\n    rdfs:seeAlso <"
                     << folder << ".ttl> .\n\n";

            std::ostringstream t;
            t << kPrefixes << "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
              << "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
              << "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n\n";
            t << "<" << qn::lv2::voltUnitUri() << ">\n    a units:Unit ;\n    rdfs:label \"volt\" ;\n"
              << "    units:symbol \"V\" ;\n    units:render \"%f V\" .\n\n";
            t << uri << "\n    a " << pluginClass(d) << " ;\n    doap:name " << literal(d.name)
              << " ;\n    rdfs:comment " << literal(comment(d)) << " ;\n    lv2:minorVersion " << minor
              << " ;\n    lv2:microVersion " << micro
              << " ;\n    lv2:optionalFeature lv2:hardRTCapable, opts:options ;\n"
              << "    opts:supportedOption bufsz:maxBlockLength, bufsz:nominalBlockLength";
            for (size_t k = 0; k < ports.size(); ++k)
                t << (k == 0 ? " ;\n    lv2:port " : " , ") << portText(ports[k]);
            t << " .\n";
            writeFile(bundle / (folder + ".ttl"), t.str());
        }
        writeFile(bundle / "manifest.ttl", manifest.str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qn_lv2_turtle: %s\n", e.what());
        return 1;
    }
    return 0;
}
