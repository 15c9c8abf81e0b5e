#pragma once
// The LV2 face of a module: which ports it has, in which order, and what each carries.
// One function computes it from what the module reports through the host library and its
// record; the bridge and the Turtle generator both call it, so their port indices agree
// by construction.
//
//   - signal and gate inputs (the record's) become audio input ports;
//   - every other audio input is a setting: an input control port in volts (ten times the
//     sample value; the unit is ms where the pin's name says so), and an optional CV port
//     in the same unit whose signal adds to the control port's value;
//   - choice pins become integer control ports with one scale point per label, valued by
//     the choice number; integer and float pins become control ports of their own kind;
//   - audio outputs become audio output ports.
// Ports follow the pins in pin order; the CV ports come last, in the same order, so that a
// description without them (for a host that knows no CV) keeps every other index.

#include <cstdint>
#include <string>
#include <vector>

#include "any_plugin.h"
#include "module_record.h"

namespace qn::lv2 {

enum class PortKind {
    AudioIn,    // a signal or gate: streams from the host's buffer
    AudioOut,
    Setting,    // control port of an audio pin, in volts (or ms)
    SettingCv,  // the setting's CV twin, optional
    Choice,     // integer control port, enumerated
    Number,     // control port of an integer or float pin
};

enum class Unit { None, Volt, Millisecond };

struct ScalePoint {
    std::string label;
    int32_t value = 0;
};

struct Port {
    uint32_t index = 0;
    PortKind kind = PortKind::AudioIn;
    int32_t pin = 0;       // the module's pin
    std::string symbol;    // a C identifier, unique within the module
    std::string name;      // the pin's name as the module gives it (" CV" added for a twin)
    // Control and CV ports: in the port's unit. Ranged: minimum and maximum are given
    // (every port but a number pin's, which the module gives no range).
    double minimum = 0.0, maximum = 0.0, defaultValue = 0.0;
    bool ranged = false;
    bool integer = false;
    Unit unit = Unit::None;
    std::vector<ScalePoint> scalePoints;  // Choice ports
    uint32_t twin = 0;  // Setting: its CV port's index; SettingCv: its control port's

    bool input() const { return kind != PortKind::AudioOut; }
    bool audioRate() const { return kind == PortKind::AudioIn || kind == PortKind::AudioOut || kind == PortKind::SettingCv; }
};

// Throws std::runtime_error for a module the bridge cannot present (no record, say).
std::vector<Port> portLayout(const host::PluginDescription& plugin, const host::ModuleRecord* record);

// The module's stable URI; its last segment is the module's source folder name.
std::string moduleUri(const std::string& folder);
// The custom unit of settings: volts, which LV2's unit list lacks.
const char* voltUnitUri();

// A setting's sample value from its control port's value and its CV (volts, or ms): their
// sum divided by ten in double, rounded to float once. With no CV (0) it is exactly what
// qnhost render makes of --set PIN=<v>V.
inline float settingSample(float control, float cv = 0.0f) {
    return static_cast<float>((static_cast<double>(control) + static_cast<double>(cv)) / 10.0);
}

// A symbol made from a pin name: lower case, runs of other characters as one '_', never
// starting with a digit.
std::string symbolFor(const std::string& name);

}  // namespace qn::lv2
