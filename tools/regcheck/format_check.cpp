#include "format_check.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>

#include "registration_text.h"

namespace qnreg {

namespace {

using qn::host::XmlElement;

std::string at(int line) {
    return "line " + std::to_string(line) + ": ";
}

bool parseInteger(const std::string& text, long long* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    *value = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0';
}

bool parseNumber(const std::string& text) {
    if (text.empty()) return false;
    char* end = nullptr;
    std::strtod(text.c_str(), &end);
    return *end == '\0';
}

// Attributes an element may carry; anything else is most likely a misspelling.
void checkAttributes(const XmlElement& e, const std::set<std::string>& allowed,
                     std::vector<std::string>& problems) {
    for (const auto& [name, value] : e.attributes) {
        (void)value;
        if (!allowed.count(name)) {
            std::string list;
            for (const std::string& a : allowed) list += (list.empty() ? "" : ", ") + a;
            problems.push_back(at(e.line) + "<" + e.name + "> has no attribute \"" + name +
                               "\"; it takes " + list);
        }
    }
}

const std::string* attribute(const XmlElement& e, const char* name) {
    auto it = e.attributes.find(name);
    return it == e.attributes.end() ? nullptr : &it->second;
}

// "label=value,label=value" or "label,label" (values are the positions).
void parseChoices(const std::string& text, PinEntry& pin, std::vector<std::string>& problems) {
    size_t start = 0;
    int32_t position = 0;
    std::set<int32_t> seen;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string item = text.substr(start, comma - start);
        ChoiceItem choice{item, position};
        const size_t eq = item.rfind('=');
        if (eq != std::string::npos) {
            long long v = 0;
            choice.label = item.substr(0, eq);
            if (!parseInteger(item.substr(eq + 1), &v)) {
                problems.push_back(at(pin.line) + "pin " + std::to_string(pin.id) +
                                   " metadata item \"" + item +
                                   "\" has no whole number after '='; write label=number");
                v = position;
            }
            choice.value = static_cast<int32_t>(v);
        }
        if (choice.label.empty())
            problems.push_back(at(pin.line) + "pin " + std::to_string(pin.id) +
                               " metadata has an empty item; separate labels by single commas");
        if (!seen.insert(choice.value).second)
            problems.push_back(at(pin.line) + "pin " + std::to_string(pin.id) +
                               " metadata gives value " + std::to_string(choice.value) +
                               " twice; each item needs its own value");
        pin.choices.push_back(choice);
        ++position;
        start = comma + 1;
    }
}

PinEntry readPin(const XmlElement& e, std::vector<std::string>& problems) {
    PinEntry pin;
    pin.line = e.line;
    checkAttributes(e, {"id", "name", "direction", "datatype", "rate", "default", "metadata"},
                    problems);
    long long id = -1;
    const std::string* idText = attribute(e, "id");
    if (!idText || !parseInteger(*idText, &id) || id < 0 || id > INT32_MAX) {
        problems.push_back(at(e.line) +
                           "<Pin> needs id=\"N\", the decimal pin id given to initializePin");
        id = -1;
    }
    pin.id = static_cast<int32_t>(id);
    const std::string label = "pin " + (idText ? *idText : std::string("?"));
    if (const std::string* name = attribute(e, "name"); name && !name->empty())
        pin.name = *name;
    else
        problems.push_back(at(e.line) + label + " needs name=\"...\", the label users see");

    const std::string* direction = attribute(e, "direction");
    if (direction && (*direction == "in" || *direction == "out"))
        pin.output = *direction == "out";
    else
        problems.push_back(at(e.line) + label + " needs direction=\"in\" or direction=\"out\"");

    const std::string* datatype = attribute(e, "datatype");
    if (datatype && *datatype == "float")
        pin.kind = PinKind::Audio;
    else if (datatype && *datatype == "int")
        pin.kind = PinKind::Int;
    else if (datatype && *datatype == "midi")
        pin.kind = PinKind::Midi;
    else
        problems.push_back(at(e.line) + label +
                           " needs datatype=\"float\" (audio), \"int\" (a 32-bit control value) "
                           "or \"midi\"");

    if (const std::string* rate = attribute(e, "rate")) {
        if (*rate != "audio" || pin.kind != PinKind::Audio)
            problems.push_back(at(e.line) + label +
                               ": rate=\"audio\" is the only rate, and only for datatype "
                               "\"float\"; leave it out for int and midi pins");
    } else if (pin.kind == PinKind::Audio && datatype) {
        problems.push_back(at(e.line) + label +
                           " is an audio pin: write rate=\"audio\" with datatype=\"float\"");
    }

    const std::string* def = attribute(e, "default");
    if (def) pin.defaultValue = *def;
    if (pin.output && def)
        problems.push_back(at(e.line) + label + " is an output: outputs take no default");
    if (!pin.output && direction && pin.kind != PinKind::Midi && !def)
        problems.push_back(at(e.line) + label +
                           " is an input: give its initial value as default=\"...\"");
    if (pin.kind == PinKind::Midi && def)
        problems.push_back(at(e.line) + label + " is a MIDI pin: MIDI pins take no default");
    long long defInt = 0;
    if (def && !pin.output && pin.kind == PinKind::Audio && !parseNumber(*def))
        problems.push_back(at(e.line) + label + " default \"" + *def + "\" is not a number");
    if (def && !pin.output && pin.kind == PinKind::Int && !parseInteger(*def, &defInt))
        problems.push_back(at(e.line) + label + " default \"" + *def + "\" is not a whole number");

    if (const std::string* metadata = attribute(e, "metadata")) {
        if (pin.kind != PinKind::Int) {
            problems.push_back(at(e.line) + label +
                               ": metadata (the choice labels) is for datatype \"int\" pins");
        } else {
            parseChoices(*metadata, pin, problems);
            const bool listed = std::any_of(pin.choices.begin(), pin.choices.end(),
                                            [&](const ChoiceItem& c) { return c.value == defInt; });
            if (def && parseInteger(*def, &defInt) && !listed)
                problems.push_back(at(e.line) + label + " default " + *def +
                                   " is none of the values its metadata lists");
        }
    }
    return pin;
}

PluginEntry readPlugin(const qn::host::RegistrationText& doc, const XmlElement& e,
                       std::vector<std::string>& problems) {
    PluginEntry plugin;
    plugin.line = e.line;
    checkAttributes(e, {"id", "name", "category", "graphicsApi", "helpUrl"}, problems);
    if (const std::string* id = attribute(e, "id"); id && !id->empty())
        plugin.id = *id;
    else
        problems.push_back(at(e.line) +
                           "<Plugin> needs id=\"...\", the unique id given to registerPlugin");
    if (const std::string* name = attribute(e, "name"); name && !name->empty())
        plugin.name = *name;
    else
        problems.push_back(at(e.line) + "<Plugin> needs name=\"...\", the name users see");
    if (const std::string* api = attribute(e, "graphicsApi"); api && *api != "none")
        problems.push_back(at(e.line) + "graphicsApi=\"" + *api +
                           "\": modules of this framework have no user-interface object; write "
                           "graphicsApi=\"none\"");

    int audioElements = 0;
    std::set<int32_t> ids;
    for (size_t k = 0; k < e.children.size(); ++k) {
        const XmlElement* child = &doc.child(e, k);
        if (child->name != "Audio") {
            problems.push_back(at(child->line) + "<Plugin> holds <Audio> only, not <" +
                               child->name + ">");
            continue;
        }
        if (++audioElements > 1) {
            problems.push_back(at(child->line) +
                               "<Plugin> holds one <Audio>; list every pin in it");
            continue;
        }
        checkAttributes(*child, {}, problems);
        for (size_t p = 0; p < child->children.size(); ++p) {
            const XmlElement* pinElement = &doc.child(*child, p);
            if (pinElement->name != "Pin") {
                problems.push_back(at(pinElement->line) +
                                   "<Audio> holds <Pin> elements only, not <" + pinElement->name +
                                   ">");
                continue;
            }
            PinEntry pin = readPin(*pinElement, problems);
            if (pin.id >= 0 && !ids.insert(pin.id).second)
                problems.push_back(at(pin.line) + "pin id " + std::to_string(pin.id) +
                                   " is listed twice; every pin has its own id");
            plugin.pins.push_back(std::move(pin));
        }
    }
    if (audioElements == 0)
        problems.push_back(at(e.line) + "<Plugin> needs an <Audio> element listing its pins");
    return plugin;
}

}  // namespace

const char* kindName(PinKind kind) {
    switch (kind) {
        case PinKind::Audio:
            return "float";
        case PinKind::Int:
            return "int";
        case PinKind::Midi:
            return "midi";
    }
    return "?";
}

CheckedText parseRegistrationText(const std::string& text) {
    CheckedText result;
    const qn::host::RegistrationText doc = qn::host::RegistrationText::read(text);
    if (!doc.wellFormed()) {
        result.problems.push_back(at(doc.errorLine()) + "not well-formed XML (" + doc.error() + ")");
        return result;
    }
    const XmlElement* root = doc.root();
    if (!root || root->name != "PluginList") {
        result.problems.push_back(at(root ? root->line : 1) + "the root element must be <PluginList>");
        return result;
    }
    checkAttributes(*root, {}, result.problems);
    std::set<std::string> ids;
    for (size_t k = 0; k < root->children.size(); ++k) {
        const XmlElement* child = &doc.child(*root, k);
        if (child->name != "Plugin") {
            result.problems.push_back(at(child->line) +
                                      "<PluginList> holds <Plugin> elements only, not <" +
                                      child->name + ">");
            continue;
        }
        PluginEntry plugin = readPlugin(doc, *child, result.problems);
        if (!plugin.id.empty() && !ids.insert(plugin.id).second)
            result.problems.push_back(at(plugin.line) + "plug-in id \"" + plugin.id +
                                      "\" is listed twice");
        result.plugins.push_back(std::move(plugin));
    }
    if (result.plugins.empty() && result.problems.empty())
        result.problems.push_back(at(root->line) + "<PluginList> lists no <Plugin>");
    return result;
}

}  // namespace qnreg
