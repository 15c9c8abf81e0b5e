// The registration-text reader on any text, and the generation-3 description the loader
// builds from what it read. A case passes when:
//   - text that is not well-formed gives a reason, a line from 1, and no elements;
//   - well-formed text gives one root and a flat tree whose ranges nest: each element's
//     children follow it in document order and tile its range, lines never go back;
//   - named() and first() find exactly the elements of that name inside the range;
//   - a description is made exactly when there is a Plugin element: its pins are that
//     element's Pin elements, in pin order, each of the kind its datatype gives, choice pins
//     with their choices, outputs without a default; and every default goes through the
//     conversions the host hands values with.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "any_plugin_parts.h"
#include "conversions.h"
#include "registration_text.h"

namespace {

using qn::host::PinDescription;
using qn::host::PinType;
using qn::host::PluginDescription;
using qn::host::RegistrationText;
using qn::host::XmlElement;

[[noreturn]] void finding(const char* what, size_t index = 0) {
    std::fprintf(stderr, "%s (element %zu)\n", what, index);
    std::abort();
}

void checkTree(const RegistrationText& xml) {
    const std::vector<XmlElement>& e = xml.elements();
    if (e.empty()) finding("well-formed text without a root");
    if (e.front().end != e.size()) finding("the root does not hold every element");
    int line = 1;
    for (size_t i = 0; i < e.size(); ++i) {
        if (e[i].end <= i || e[i].end > e.size()) finding("an element's range is outside the text", i);
        if (e[i].line < line) finding("an element's line goes back", i);
        line = e[i].line;
        // The children tile the range: the first follows at once, each next one where the
        // one before ended, and the last ends with the parent.
        size_t next = i + 1;
        for (size_t c : e[i].children) {
            if (c != next) finding("a child is not where the one before it ended", i);
            next = e[c].end;
        }
        if (next != e[i].end) finding("the children do not end with their parent", i);
    }
}

void checkLookup(const RegistrationText& xml, const std::string& name, const XmlElement* within) {
    const std::vector<XmlElement>& e = xml.elements();
    size_t from = 0, to = e.size();
    if (within) {
        from = size_t(within - e.data()) + 1;
        to = within->end;
    }
    std::vector<const XmlElement*> expected;
    for (size_t i = from; i < to; ++i)
        if (e[i].name == name) expected.push_back(&e[i]);
    if (xml.named(name, within) != expected) finding("named() misses or adds elements");
    if (xml.first(name, within) != (expected.empty() ? nullptr : expected.front())) finding("first() is not the first");
}

void checkDescription(const RegistrationText& xml) {
    PluginDescription d;
    const XmlElement* plug = xml.first("Plugin");
    std::string fault;
    const bool described = qn::host::detail::describeRegistration(xml, &d, &fault);
    if (described && !fault.empty()) finding("a description made despite a fault");
    if (!described && plug != nullptr && fault.empty()) finding("no description of a Plugin element, and no fault");
    if (described && plug == nullptr) finding("a description made without a Plugin element");
    if (!described) {
        if (!d.pins.empty() || !d.id.empty()) finding("a description left behind without a Plugin element");
        return;
    }
    if (d.id != plug->attributeOr("id") || d.name != plug->attributeOr("name")) finding("the Plugin's id or name lost");
    if (d.pins.size() != xml.named("Pin", plug).size()) finding("pins lost or added");
    for (size_t i = 0; i < d.pins.size(); ++i) {
        const PinDescription& p = d.pins[i];
        if (i > 0 && d.pins[i - 1].number > p.number) finding("pins out of pin order", i);
        if (d.pin(p.number) == nullptr || d.pin(p.number)->number != p.number) finding("a pin not found by its number", i);
        const std::string type = qn::host::detail::lower(p.datatype);
        const PinType want = type == "float" ? PinType::Audio
                             : type == "int" ? (p.choices.empty() ? PinType::Int : PinType::Choice)
                                             : PinType::Other;
        if (p.type != want) finding("a pin of the wrong kind for its datatype", i);
        if (p.type != PinType::Choice && !p.choices.empty()) finding("choices on a pin that is no choice", i);
        for (const qn::host::PinChoice& c : p.choices)
            if (p.choiceByValue(c.value) == nullptr || p.choiceByLabel(c.label) == nullptr)
                finding("a choice not found by its value or label", i);
        if (!p.input && (p.defaultValue != 0.0 || !p.defaultText.empty())) finding("an output with a default", i);
        // What the host does with a default: a sample for an audio input, an integer for a
        // control pin. Defined for every double; the sanitizers say otherwise.
        volatile float sample = qn::host::toSample(p.defaultValue);
        volatile int32_t integer = qn::host::toInteger<int32_t>(p.defaultValue);
        (void)sample;
        (void)integer;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const RegistrationText xml = RegistrationText::read(text);
    if (!xml.wellFormed()) {
        if (xml.error().empty() || xml.errorLine() < 1 || !xml.elements().empty() || xml.root() != nullptr)
            finding("malformed text without a reason and a line, or with elements");
        checkDescription(xml);
        return 0;
    }
    checkTree(xml);
    const XmlElement* plug = xml.first("Plugin");
    checkLookup(xml, "Plugin", nullptr);
    checkLookup(xml, "Pin", plug);
    checkLookup(xml, "Audio", plug);
    checkLookup(xml, "Pin", nullptr);
    checkDescription(xml);
    return 0;
}
