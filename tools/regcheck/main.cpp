// qn_regcheck: checks a generation-3 plug-in's registration text against the library
// itself, through the binary interface alone: the text follows the format, each plug-in id
// is one the library registers, an instance can be made, and every pin listed is bound in
// the module with the same direction and kind (as far as the interface shows them).
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "binary_probe.h"
#include "format_check.h"
#include "gen3_host.h"
#include "registration_text.h"

using namespace qnreg;

namespace {

// Each problem is printed to standard output as soon as it is found, and just the count is kept.
// main adds the problems of the text itself to the same count, so one number decides the exit
// status of the whole run.
struct Report {
    std::string file;
    int problems = 0;
    void problem(int line, const std::string& text) {
        std::printf("%s:%d: %s\n", file.c_str(), line, text.c_str());
        ++problems;
    }
};

// What a pin turned out to be, in the module author's words.
struct Seen {
    // While this is false, kind holds nothing but its initial Audio and must not be compared with
    // the text.
    bool kindKnown = false;
    PinKind kind = PinKind::Audio;
    bool output = false;
    bool directionKnown = false;
    // A noun phrase with its article, because the messages put it straight after "binds" or "so it
    // is".
    std::string words;
};

// Turns the probe's evidence on one bound id into a kind and a direction. The announced outputs
// must be looked up before the setBuffer answer: in a checks build a control output answers
// ControlStop too, and would otherwise pass for a control input. The caller has to filter out
// refused ids first, since in a checks build they would fall through to the audio input branch.
Seen describe(const ModuleProbe& probe, int32_t id) {
    Seen s;
    const auto pin = probe.pins.find(id);
    // An id absent from pins can still have announced itself as an output. One of the first two
    // branches then decides, and the Accepted chosen here goes unused.
    const BufferAnswer answer =
        pin == probe.pins.end() ? BufferAnswer::Accepted : pin->second.answer;
    if (probe.audioOutputs.count(id)) {
        s = {true, PinKind::Audio, true, true, "an audio output (MpAudioPin<MP_OUT>)"};
    } else if (probe.controlOutputs.count(id)) {
        s = {true, PinKind::Int, true, true, "a control output (MpControlPin<..., MP_OUT, ...>)"};
    } else if (answer == BufferAnswer::ControlStop) {
        s = {true, PinKind::Int, false, true, "a control input (MpControlPin<..., MP_IN, ...>)"};
    } else if (answer == BufferAnswer::MidiStop) {
        // The stop names the kind but not the direction, so output=false says nothing here;
        // checkPlugin exempts MIDI pins from the missing-output complaint for that reason.
        s = {true, PinKind::Midi, false, false, "a MIDI pin (MidiInPin or MidiOutPin)"};
    } else if (probe.checksBuild) {
        // With checks on, a control or MIDI pin would have stopped in setBuffer, so an id that
        // took its buffer is audio, and one that did not stream at graph start is an input.
        s = {true, PinKind::Audio, false, true, "an audio input (MpAudioPin<MP_IN>)"};
    } else {
        s.words = "an input or MIDI pin";  // no output announced it; the kind is not visible
    }
    return s;
}

// Names the class to bind for a pin as the text lists it, for the advice in messages. Int gives
// the 32-bit form, which agrees with the 4-byte size checkPlugin asks of an int output.
const char* pinClass(PinKind kind, bool output) {
    switch (kind) {
        case PinKind::Audio:
            return output ? "MpAudioPin<MP_OUT>" : "MpAudioPin<MP_IN>";
        case PinKind::Int:
            return output ? "MpControlPin<int, MP_OUT, MP_INT32>"
                          : "MpControlPin<int, MP_IN, MP_INT32>";
        case PinKind::Midi:
            return output ? "MidiOutPin" : "MidiInPin";
    }
    return "?";
}

void checkPlugin(qn::host::Gen3Plugin& library, const PluginEntry& entry, int32_t range,
                 Report& report) {
    const std::string who = "\"" + entry.id + "\"";
    std::set<int32_t> ids;
    int32_t highest = -1;
    for (const PinEntry& pin : entry.pins) {
        if (pin.id < 0) continue;
        ids.insert(pin.id);
        highest = std::max(highest, pin.id);
    }
    for (int32_t id = 0; id <= highest + range; ++id) ids.insert(id);

    const ModuleProbe probe = probeModule(library, entry.id, ids);
    if (!probe.created) {
        report.problem(
            entry.line,
            who + ": the library registers no module under this id (createInstance answers " +
                qn::host::gen3ResultName(probe.createResult) +
                "); make the id the one passed to registerPlugin, letter for letter");
        return;
    }
    if (!probe.failure.empty()) {
        report.problem(entry.line,
                       who + ": no instance could be opened for graph start: " + probe.failure);
        return;
    }

    std::set<int32_t> listed;
    for (const PinEntry& pin : entry.pins) {
        if (pin.id < 0) continue;
        listed.insert(pin.id);
        const std::string what = who + " pin " + std::to_string(pin.id) + " \"" + pin.name + "\"";
        const PinProbe& answer = probe.pins.at(pin.id);
        if (answer.answer == BufferAnswer::Refused) {
            report.problem(
                pin.line, what + ": the module binds no pin with this id (setBuffer fails); bind " +
                              pinClass(pin.kind, pin.output) + " with initializePin(" +
                              std::to_string(pin.id) + ", ...), or correct the id");
            continue;
        }
        if (answer.answer == BufferAnswer::OtherStop) {
            const std::string first = answer.text.substr(0, answer.text.find('\n'));
            report.problem(pin.line,
                           what + ": setBuffer on this pin stopped the library: " + first);
            continue;
        }
        const Seen seen = describe(probe, pin.id);
        if (seen.kindKnown && seen.kind != pin.kind) {
            report.problem(pin.line, what + ": listed with datatype \"" + kindName(pin.kind) +
                                         "\", but the module binds " + seen.words +
                                         " under this id; write datatype=\"" + kindName(seen.kind) +
                                         "\", or bind " + pinClass(pin.kind, pin.output));
            continue;
        }
        if (seen.output && !pin.output) {
            report.problem(pin.line, what + ": listed as an input, but the module binds " +
                                         seen.words + " under this id; write direction=\"out\"");
        } else if (pin.output && pin.kind != PinKind::Midi && !seen.output) {
            report.problem(
                pin.line,
                what +
                    ": listed as an output, but the pin bound under this id did not announce "
                    "itself at graph start as every output does, so it is " +
                    seen.words + "; write direction=\"in\", or bind " + pinClass(pin.kind, true));
        } else if (pin.output && pin.kind == PinKind::Int) {
            const int32_t size = probe.controlOutputs.at(pin.id);
            if (size != 4)
                report.problem(pin.line,
                               what + ": the module sends " + std::to_string(size) +
                                   "-byte values; an int pin carries 4 (a 32-bit integer)");
        }
    }

    std::set<int32_t> bound;
    for (const auto& [id, answer] : probe.pins)
        if (answer.answer != BufferAnswer::Refused) bound.insert(id);
    for (const auto& id : probe.audioOutputs) bound.insert(id);
    for (const auto& [id, size] : probe.controlOutputs) bound.insert(id);
    for (int32_t id : bound) {
        if (listed.count(id)) continue;
        report.problem(entry.line, who + ": the module binds pin id " + std::to_string(id) + " (" +
                                       describe(probe, id).words +
                                       "), which the text does not list; add a <Pin id=\"" +
                                       std::to_string(id) + "\" .../> for it");
    }

    if (report.problems == 0) {
        std::printf("ok %s %s: %zu pins bound as listed (%s)\n", report.file.c_str(), who.c_str(),
                    entry.pins.size(),
                    probe.checksBuild ? "built with checks: every pin's kind seen"
                                      : "without checks: outputs' kinds seen, inputs' bound only");
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Checks a generation-3 plug-in's registration text against the library: the text follows "
        "the\n"
        "format, every plug-in id is registered, an instance can be made, and every listed pin is "
        "bound\n"
        "with the same direction and kind. Exits 1 on any disagreement, naming the line to "
        "change."};
    std::string pluginPath;
    std::string textPath;
    int32_t range = 16;
    app.add_option("PLUGIN", pluginPath, "the plug-in library")
        ->required()
        ->check(CLI::ExistingFile);
    app.add_option("TEXT", textPath,
                   "its registration text (default: the .xml beside PLUGIN with the same stem)");
    app.add_option(
           "--range", range,
           "how many pin ids past the highest listed one to look for pins the text leaves out")
        ->check(CLI::Range(0, 4096));
    CLI11_PARSE(app, argc, argv);

    if (textPath.empty()) {
        const size_t slash = pluginPath.find_last_of('/');
        const size_t dot = pluginPath.find_last_of('.');
        textPath = (dot != std::string::npos && (slash == std::string::npos || dot > slash)
                        ? pluginPath.substr(0, dot)
                        : pluginPath) +
                   ".xml";
    }
    std::string content, why;
    const qn::host::TextFile read =
        qn::host::readTextFile(textPath, qn::host::kRegistrationTextLimit, &content, &why);
    if (read == qn::host::TextFile::TooLarge) {
        std::fprintf(stderr, "qn_regcheck: %s, far more than any registration text\n", why.c_str());
        return 1;
    }
    if (read != qn::host::TextFile::Read) {
        std::fprintf(stderr,
                     "qn_regcheck: cannot read the registration text %s; give its path after the "
                     "plug-in\n",
                     textPath.c_str());
        return 1;
    }

    Report report{textPath};
    const CheckedText text = parseRegistrationText(content);
    for (const std::string& p : text.problems) {
        std::printf("%s:%s\n", textPath.c_str(), p.substr(5).c_str());
        ++report.problems;
    }
    if (text.plugins.empty()) return 1;

    std::string error;
    auto library = qn::host::Gen3Plugin::load(pluginPath, &error);
    if (!library) {
        std::fprintf(stderr, "qn_regcheck: %s is not a generation-3 plug-in we can load: %s\n",
                     pluginPath.c_str(), error.c_str());
        return 1;
    }
    for (const PluginEntry& entry : text.plugins)
        if (!entry.id.empty()) checkPlugin(*library, entry, range, report);
    return report.problems == 0 ? 0 : 1;
}
