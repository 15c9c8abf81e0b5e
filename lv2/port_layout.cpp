#include "port_layout.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <stdexcept>

namespace qn::lv2 {

using host::PinDescription;
using host::PinType;

namespace {

// Where a module gives no range, the span of a modular patch: +-10 V.
constexpr double kVolts = 10.0;

bool namesMilliseconds(const std::string& name) {
    std::string lower;
    for (char c : name) lower += char(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("(ms)") != std::string::npos;
}

}  // namespace

std::string moduleUri(const std::string& folder) {
    return "urn:quarnel-modules:" + folder;
}

const char* voltUnitUri() {
    return "urn:quarnel-modules:unit:volt";
}

std::string symbolFor(const std::string& name) {
    std::string out;
    bool gap = false;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) && u < 128) {
            if (gap && !out.empty()) out += '_';
            out += char(std::tolower(u));
            gap = false;
        } else {
            gap = true;
        }
    }
    if (out.empty()) out = "pin";
    if (std::isdigit(static_cast<unsigned char>(out[0]))) out = "pin_" + out;
    return out;
}

std::vector<Port> portLayout(const host::PluginDescription& plugin, const host::ModuleRecord* record) {
    if (record == nullptr)
        throw std::runtime_error(plugin.path + " has no module record beside it; the LV2 bundle presents only "
                                               "modules whose record says which pins are signals");
    std::vector<Port> ports;
    std::vector<Port> twins;  // the settings' CV ports, last
    auto add = [&](Port p) {
        p.index = uint32_t(ports.size());
        ports.push_back(std::move(p));
        return ports.back().index;
    };
    for (const PinDescription& pin : plugin.pins) {
        Port p;
        p.pin = pin.number;
        p.name = pin.name;
        p.symbol = symbolFor(pin.name);
        if (pin.audio() && !pin.input) {
            p.kind = PortKind::AudioOut;
            add(p);
        } else if (pin.audio() && !record->isSetting(pin)) {
            p.kind = PortKind::AudioIn;
            add(p);
        } else if (pin.audio()) {
            p.kind = PortKind::Setting;
            p.unit = namesMilliseconds(pin.name) ? Unit::Millisecond : Unit::Volt;
            p.defaultValue = pin.defaultValue * 10.0;
            p.minimum = pin.hasRange ? pin.rangeLow * 10.0 : -kVolts;
            p.maximum = pin.hasRange ? pin.rangeHigh * 10.0 : kVolts;
            p.minimum = std::min(p.minimum, p.defaultValue);
            p.maximum = std::max(p.maximum, p.defaultValue);
            p.ranged = true;
            const uint32_t control = add(p);
            // Its CV twin comes after every pin's port: a host that leaves it out (or never
            // connects it) still finds the other ports at the same indices. It adds to the
            // control port's value, so a twin connected to silence leaves the setting alone.
            Port cv = p;
            cv.kind = PortKind::SettingCv;
            cv.name = pin.name + " CV";
            cv.symbol = p.symbol + "_cv";
            cv.twin = control;
            cv.defaultValue = 0.0;
            cv.maximum = p.maximum - p.minimum;
            cv.minimum = -cv.maximum;
            twins.push_back(cv);
        } else if (pin.input && pin.type == PinType::Choice && !pin.choices.empty()) {
            p.kind = PortKind::Choice;
            p.integer = true;
            p.ranged = true;
            p.defaultValue = pin.defaultValue;
            p.minimum = p.maximum = p.defaultValue;
            for (const host::PinChoice& c : pin.choices) {
                p.scalePoints.push_back(ScalePoint{c.label, c.value});
                p.minimum = std::min(p.minimum, double(c.value));
                p.maximum = std::max(p.maximum, double(c.value));
            }
            add(p);
        } else if (pin.input && (pin.type == PinType::Int || pin.type == PinType::Byte || pin.type == PinType::Float)) {
            p.kind = PortKind::Number;
            p.integer = pin.type != PinType::Float;
            p.defaultValue = pin.defaultValue;
            add(p);
        }
        // Other pins (MIDI, text, non-audio outputs) have no port: they keep their default.
    }
    for (Port& cv : twins) ports[cv.twin].twin = add(cv);
    // Unique symbols: a later port whose symbol is taken gets _2, _3, ...
    std::set<std::string> taken;
    for (Port& p : ports) {
        std::string symbol = p.symbol;
        for (int n = 2; taken.count(symbol); ++n) symbol = p.symbol + "_" + std::to_string(n);
        p.symbol = symbol;
        taken.insert(symbol);
    }
    return ports;
}

}  // namespace qn::lv2
