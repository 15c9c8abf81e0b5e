// qnhost info PLUGIN: everything the plug-in says about itself, and its pins.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "console.h"
#include "isa_path.h"
#include "session.h"

namespace qnhost::cli {

namespace {

using session::formatNumber;

// Shared by the JSON and the text table. Both put the pin's datatype string beside this word,
// which still tells pins apart when they fall under "other".
const char* typeName(PinType t) {
    switch (t) {
        case PinType::Audio: return "audio";
        case PinType::Choice: return "choice";
        case PinType::Int: return "int";
        case PinType::Float: return "float";
        case PinType::Byte: return "byte";
        default: return "other";
    }
}

std::string defaultText(const PinDescription& p) {
    if (!p.input) return "";
    if (p.audio()) return formatNumber(p.defaultValue) + " (" + formatNumber(p.defaultValue * 10.0) + " V)";
    if (p.type == PinType::Choice) {
        // The default comes from the plug-in's text: converted only where an int holds it.
        const bool fits = p.defaultValue >= INT32_MIN && p.defaultValue <= INT32_MAX;
        const PinChoice* c = fits ? p.choiceByValue(static_cast<int32_t>(p.defaultValue)) : nullptr;
        return formatNumber(p.defaultValue) + (c ? " (" + c->label + ")" : std::string());
    }
    return formatNumber(p.defaultValue);
}

nlohmann::json toJson(const PluginDescription& d) {
    nlohmann::json pins = nlohmann::json::array();
    for (const PinDescription& p : d.pins) {
        nlohmann::json pin = {{"number", p.number},
                              {"name", p.name},
                              {"direction", p.input ? "in" : "out"},
                              {"type", typeName(p.type)},
                              {"datatype", p.datatype}};
        if (p.input) {
            pin["default"] = {{"text", p.defaultText}, {"value", p.defaultValue}};
            if (p.audio()) pin["default"]["volts"] = p.defaultValue * 10.0;
        }
        if (!p.choices.empty()) {
            nlohmann::json choices = nlohmann::json::array();
            for (const PinChoice& c : p.choices) choices.push_back({{"label", c.label}, {"value", c.value}});
            pin["choices"] = choices;
        }
        if (p.hasRange) pin["range"] = {{"low", p.rangeLow}, {"high", p.rangeHigh}};
        if (d.generation == 2) pin["flags"] = p.flags;
        pins.push_back(pin);
    }
    nlohmann::json out = {{"path", d.path},   {"generation", d.generation}, {"id", d.id},
                          {"name", d.name},   {"revision", d.revision},     {"pins", pins}};
    const IsaPath isa = isaPathOf(d.path);
    out["instruction_set"] = {{"path", isa.name}, {"why", isa.why}};
    if (d.generation == 2) {
        out["index"] = d.index;
        out["about"] = d.about;
        out["gui_object"] = d.guiObject;
    } else {
        out["compiler"] = d.compiler;
        out["category"] = d.category;
        out["registration"] = d.registrationPath;
        out["graphics_api"] = d.graphicsApi;
    }
    return out;
}

// Every text from the plug-in or its files goes through shown(): a name with control bytes
// must not move the cursor or fake a line.
void printText(const PluginDescription& d) {
    std::printf("File:        %s\n", shown(d.path).c_str());
    if (d.generation == 3) {
        std::printf("Generation:  3, framework revision %d, compiler \"%s\"\n", d.revision, shown(d.compiler).c_str());
        std::printf("Unique id:   %s\n", shown(d.id).c_str());
        std::printf("Name:        %s\n", shown(d.name).c_str());
        std::printf("Category:    %s\n", shown(d.category).c_str());
        std::printf("Graphics:    %s\n", shown(d.graphicsApi).c_str());
        std::printf("Pins from:   %s\n", shown(d.registrationPath).c_str());
    } else {
        std::printf("Generation:  2, framework version %d\n", d.revision);
        std::printf("Module id:   %s (index %d)\n", shown(d.id).c_str(), d.index);
        std::printf("Name:        %s\n", shown(d.name).c_str());
        std::printf("GUI object:  %s\n", d.guiObject ? "yes" : "no");
        std::printf("About:\n");
        std::stringstream about(d.about);
        std::string line;
        while (std::getline(about, line)) std::printf("  | %s\n", shown(line).c_str());
    }
    const IsaPath isa = isaPathOf(d.path);
    std::printf("Routines on: %s (%s)\n", isa.name.c_str(), isa.why.c_str());
    size_t wName = 4, wType = 4, wDefault = 7;
    for (const PinDescription& p : d.pins) {
        wName = std::max(wName, shown(p.name).size() + 2);
        wType = std::max(wType, std::string(typeName(p.type)).size() + shown(p.datatype).size() + 3);
        wDefault = std::max(wDefault, shown(defaultText(p)).size());
    }
    std::printf("\nPins (default: sample value, 1 = 10 V):\n");
    std::printf("  %3s  %-*s  %-3s  %-*s  %-*s  %s\n", "#", int(wName), "NAME", "DIR", int(wType), "TYPE",
                int(wDefault), "DEFAULT", "CHOICES / RANGE");
    for (const PinDescription& p : d.pins) {
        const std::string type = std::string(typeName(p.type)) + " (" + shown(p.datatype) + ")";
        std::string extra;
        if (p.hasRange)
            extra = formatNumber(p.rangeLow) + " .. " + formatNumber(p.rangeHigh) + " (" +
                    formatNumber(p.rangeLow * 10) + " .. " + formatNumber(p.rangeHigh * 10) + " V)";
        if (!p.choices.empty()) extra = std::to_string(p.choices.size()) + " choices:";
        std::printf("  %3d  %-*s  %-3s  %-*s  %-*s  %s\n", p.number, int(wName), ("\"" + shown(p.name) + "\"").c_str(),
                    p.input ? "in" : "out", int(wType), type.c_str(), int(wDefault), shown(defaultText(p)).c_str(),
                    extra.c_str());
        const int indent = int(2 + 3 + 2 + wName + 2 + 3 + 2 + wType + 2 + wDefault + 2);
        for (const PinChoice& c : p.choices)
            std::printf("%*s%3d = %s\n", indent, "", c.value, shown(c.label).c_str());
    }
    std::printf("\nDefaults as written by the module: ");
    bool first = true;
    for (const PinDescription& p : d.pins) {
        if (!p.input) continue;
        std::printf("%s%d=%s", first ? "" : ", ", p.number, shown(p.defaultText).c_str());
        first = false;
    }
    std::printf("%s\n", d.generation == 2 ? " (audio pins in volts)" : "");
}

}  // namespace

// Registers the subcommand, whose callback loads the plug-in and prints its description in one of
// the two forms. The arguments are shared with the callback because parsing fills them after this
// function has returned.
void addInfoCommand(CLI::App& app) {
    struct Args {
        std::string plugin;
        bool json = false;
    };
    auto args = std::make_shared<Args>();
    CLI::App* cmd = app.add_subcommand("info", "Show what a plug-in says about itself and its pins");
    cmd->add_option("PLUGIN", args->plugin, "Plug-in file")->required();
    cmd->add_flag("--json", args->json, "Print it as JSON, for scripts");
    cmd->footer("\nExample:\n  qnhost info build/modules/product_shaper/KW_SDA.qnm --json");
    cmd->callback([args] {
        // Kept in a local until printing is done, since both printers work on a reference to the
        // description obtained through it.
        auto plugin = session::loadPlugin(args->plugin);
        if (args->json) std::cout << toJson(plugin->description()).dump(2) << "\n";
        else printText(plugin->description());
    });
}

}  // namespace qnhost::cli
