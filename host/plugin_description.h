#pragma once
// What a plug-in of either generation says about itself, as the host learns it (generation
// 3: the registration text beside the library; generation 2: the module's pin
// descriptions). Part of host/any_plugin.h.

#include <cstdint>
#include <string>
#include <vector>

namespace qn::host {

enum class PinType { Audio, Choice, Int, Float, Byte, Other };

struct PinChoice {
    std::string label;
    int32_t value = 0;  // what the pin carries when this item is chosen
};

struct PinDescription {
    int32_t number = 0;    // generation 3: the pin id; generation 2: the DSP pin index
    std::string name;      // as the module labels it
    bool input = true;
    PinType type = PinType::Audio;
    std::string datatype;  // as the module writes it ("float", "int", "DT_FSAMPLE", ...)
    // The default as the module writes it. Generation-2 audio pins write volts (ten times
    // the sample value); choices write the item's value.
    std::string defaultText;
    // The default in what the pin carries: audio pins in sample units (1.0 is 10 V),
    // choices and numbers as they are. Outputs: 0.
    double defaultValue = 0.0;
    std::vector<PinChoice> choices;  // Choice pins only
    // Range in sample units, where the module gives one.
    bool hasRange = false;
    double rangeLow = 0.0, rangeHigh = 0.0;
    // Generation 2: the description's flags (IO_*); generation 3: 0.
    int32_t flags = 0;

    bool audio() const { return type == PinType::Audio; }
    // The choice with this label (exact first, then ignoring case), or null.
    const PinChoice* choiceByLabel(const std::string& label) const;
    const PinChoice* choiceByValue(int32_t value) const;
};

struct PluginDescription {
    std::string path;
    int generation = 0;        // 2 or 3
    std::string id;            // generation 3: unique id; generation 2: module id
    int32_t index = 0;         // generation 2: module index in the library (always 0 here)
    std::string name;
    std::string about;         // generation 2: about text; generation 3: empty
    std::string category;      // generation 3: menu path from the registration text
    int32_t revision = 0;      // generation 3: framework revision; generation 2: version
    std::string compiler;      // generation 3: compiler text; generation 2: empty
    std::string registrationPath;  // generation 3: where the registration text was read
    std::string graphicsApi;       // generation 3: from the registration text ("none")
    bool guiObject = false;        // generation 2: makeModule makes a GUI object (kind 2)
    std::vector<PinDescription> pins;  // in pin order

    const PinDescription* pin(int32_t number) const;
    std::vector<const PinDescription*> audioInputs() const;
    std::vector<const PinDescription*> audioOutputs() const;
};

}  // namespace qn::host
