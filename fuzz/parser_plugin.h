#pragma once
// A made-up plug-in description for the fuzz targets of qnhost's text parsers: every pin type,
// names with spaces, an "=", digits only and a "#", choices whose labels are numbers, and pin
// numbers at the edges of 32 bits. No library is loaded.

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "host.h"

namespace qnfuzz {

inline const qnhost::PluginDescription& parserPlugin() {
    using namespace qnhost;
    static const PluginDescription d = [] {
        PluginDescription p;
        p.name = "Parser Probe";
        auto pin = [&p](int32_t number, const char* name, bool input, PinType type) -> PinDescription& {
            PinDescription x;
            x.number = number;
            x.name = name;
            x.input = input;
            x.type = type;
            p.pins.push_back(x);
            return p.pins.back();
        };
        pin(0, "Signal In", true, PinType::Audio);
        PinDescription& curve = pin(1, "Curve", true, PinType::Choice);
        curve.choices = {{"Tanh x5", 0}, {"3", 1}, {"a=b", 7}, {"0", -2}, {"", 2147483647}};
        pin(2, "Volume 10=100%", true, PinType::Float);
        pin(3, "7", true, PinType::Int);
        pin(4, "Byte", true, PinType::Byte);
        pin(5, "#1", true, PinType::Other);
        pin(6, "Signal Out", false, PinType::Audio);
        pin(-3, "Negative", true, PinType::Int);
        pin(2147483647, "Last", true, PinType::Audio);
        pin(-2147483647 - 1, "First", true, PinType::Float);
        return p;
    }();
    return d;
}

// What the session promises of a value it accepted for a pin: an input of the plug-in,
// and a value its storage holds.
inline void checkValue(int32_t number, double value) {
    using namespace qnhost;
    const PinDescription* p = parserPlugin().pin(number);
    bool ok = p != nullptr && p->input && std::isfinite(value);
    if (ok) {
        switch (p->type) {
            case PinType::Choice:
                ok = p->choiceByValue(static_cast<int32_t>(value)) != nullptr &&
                     value == double(static_cast<int32_t>(value));
                break;
            case PinType::Int: ok = value == std::floor(value) && value >= INT32_MIN && value <= INT32_MAX; break;
            case PinType::Byte: ok = value == std::floor(value) && value >= 0 && value <= 255; break;
            default: ok = std::fabs(value) <= FLT_MAX; break;
        }
    }
    if (!ok) {
        std::fprintf(stderr, "accepted pin %d = %.17g, which it cannot hold\n", int(number), value);
        std::abort();
    }
}

}  // namespace qnfuzz
