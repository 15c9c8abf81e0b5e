#include "plugin_description.h"

#include <cstdlib>
#include <limits>
#include <sstream>

#include "any_plugin_parts.h"

namespace qn::host {

namespace detail {

double number(const char* text) {
    if (text == nullptr) return 0.0;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    return end == text ? 0.0 : v;
}

std::vector<PinChoice> parseChoices(const std::string& list) {
    std::vector<PinChoice> out;
    if (list.empty()) return out;
    std::stringstream items(list);
    std::string item;
    int32_t position = 0;
    while (std::getline(items, item, ',')) {
        PinChoice choice{trim(item), position++};
        const auto eq = item.find_last_of('=');
        if (eq != std::string::npos) {
            const std::string value = trim(item.substr(eq + 1));
            char* end = nullptr;
            const long v = std::strtol(value.c_str(), &end, 10);
            // A value beyond 32 bits is no value: the item is a label as written.
            if (!value.empty() && *end == '\0' && v >= std::numeric_limits<int32_t>::min() &&
                v <= std::numeric_limits<int32_t>::max()) {
                choice.label = trim(item.substr(0, eq));
                choice.value = static_cast<int32_t>(v);
            }
        }
        out.push_back(choice);
    }
    return out;
}

}  // namespace detail

using detail::lower;

const PinChoice* PinDescription::choiceByLabel(const std::string& label) const {
    for (const PinChoice& c : choices)
        if (c.label == label) return &c;
    const std::string wanted = lower(label);
    for (const PinChoice& c : choices)
        if (lower(c.label) == wanted) return &c;
    return nullptr;
}

const PinChoice* PinDescription::choiceByValue(int32_t value) const {
    for (const PinChoice& c : choices)
        if (c.value == value) return &c;
    return nullptr;
}

const PinDescription* PluginDescription::pin(int32_t number) const {
    for (const PinDescription& p : pins)
        if (p.number == number) return &p;
    return nullptr;
}

std::vector<const PinDescription*> PluginDescription::audioInputs() const {
    std::vector<const PinDescription*> out;
    for (const PinDescription& p : pins)
        if (p.audio() && p.input) out.push_back(&p);
    return out;
}

std::vector<const PinDescription*> PluginDescription::audioOutputs() const {
    std::vector<const PinDescription*> out;
    for (const PinDescription& p : pins)
        if (p.audio() && !p.input) out.push_back(&p);
    return out;
}

}  // namespace qn::host
