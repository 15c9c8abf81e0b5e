// The module-record reader on any text, and the record it reads resolved against a made-up
// plug-in description that has the pins our modules' records name (and outputs, control
// pins and pin numbers at the edges of 32 bits). A ModuleRecordError naming the record is
// what malformed or ill-fitting text should give; any other exception escaping is a
// finding. A record read passes when its generation is 2 or 3, its choices of view, feed and
// signal are among those known, its numbers are finite and no pin is resolved yet; resolved,
// when every pin it names is the description's pin of that name, of the kind its key takes,
// and no input is both a signal and a gate.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "module_record.h"

namespace {

using qn::host::ModuleRecord;
using qn::host::ModuleRecordError;
using qn::host::PinDescription;
using qn::host::PinType;
using qn::host::PluginDescription;
using qn::host::RecordPin;

constexpr const char* kSource = "fuzz/Probe.toml";

const PluginDescription& probePlugin() {
    static const PluginDescription d = [] {
        PluginDescription p;
        p.path = "fuzz/Probe.so";
        p.generation = 3;
        p.id = "Probe";
        int32_t number = 0;
        auto pin = [&p, &number](const char* name, bool input, PinType type) {
            PinDescription x;
            x.number = number++;
            x.name = name;
            x.input = input;
            x.type = type;
            p.pins.push_back(x);
        };
        for (const char* name :
             {"Signal In", "Signal in", "Input A", "Input B (Gain)", "Audio", "Audio_L", "Audio_R", "gate", "reset",
              "steps", "reset to", "1", "2", "3", "4", "5", "6", "7", "8", "Cutoff", "Resonance", "Shape", "Attack",
              "Release", "Step Size", "Resolution", "Pitch Shift", "Balance +/-5", "Midi_to_CV:Gate(Poly Reset)", ""})
            pin(name, true, PinType::Audio);
        pin("Curve", true, PinType::Choice);
        p.pins.back().choices = {{"Tanh", 0}, {"Clip", 1}};
        pin("Balance Mode", true, PinType::Choice);
        p.pins.back().choices = {{"Law", 0}};
        pin("Active", true, PinType::Int);
        pin("System", true, PinType::Other);
        pin("Gain", true, PinType::Float);
        pin("Signal Out", false, PinType::Audio);
        pin("out", false, PinType::Audio);
        pin("Count", false, PinType::Int);
        pin("First", true, PinType::Audio);
        p.pins.back().number = INT32_MIN;
        pin("Last", true, PinType::Audio);
        p.pins.back().number = INT32_MAX;
        return p;
    }();
    return d;
}

[[noreturn]] void finding(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

enum class Want { AnyPin, Input, AudioInput };

// Every pin the record names, with what its key takes.
void eachPin(ModuleRecord& r, const std::function<void(RecordPin&, Want, const char*)>& f) {
    auto maybe = [&f](std::optional<RecordPin>& p, Want want, const char* key) {
        if (p) f(*p, want, key);
    };
    for (RecordPin& p : r.signals) f(p, Want::AudioInput, "pins.signals");
    for (RecordPin& p : r.gates) f(p, Want::AudioInput, "pins.gates");
    for (auto* list : {&r.documented})
        for (ModuleRecord::Documented& d : *list) maybe(d.pin, Want::Input, "validate");
    if (r.diverges)
        for (ModuleRecord::Range& range : r.diverges->ranges) f(range.pin, Want::Input, "validate.diverges.ranges");
    if (r.plot) {
        ModuleRecord::Plot& p = *r.plot;
        maybe(p.signal, Want::AudioInput, "plot.signal");
        maybe(p.sweep, Want::Input, "plot.sweep");
        maybe(p.panel, Want::Input, "plot.panel");
        maybe(p.product, Want::AudioInput, "plot.product");
        for (auto& x : p.presets) f(x.pin, Want::Input, "plot.presets");
        for (auto& x : p.inputs) f(x.pin, Want::AudioInput, "plot.inputs");
        for (auto& x : p.ramps) f(x.pin, Want::Input, "plot.ramps");
    }
    if (r.demo) {
        ModuleRecord::Demo& d = *r.demo;
        for (auto& s : d.settings) f(s.pin, Want::Input, "demo.settings");
        maybe(d.stepsPin, Want::Input, "demo.steps");
        maybe(d.sweepPin, Want::Input, "demo.sweep");
    }
}

void checkRead(ModuleRecord& r) {
    if (r.path != kSource) finding("the record forgets where it was read");
    if (r.generation != 2 && r.generation != 3) finding("generation " + std::to_string(r.generation));
    std::vector<double> numbers;
    if (r.held) numbers.insert(numbers.end(), {r.held->absolute, r.held->perSample});
    if (r.diverges)
        for (const auto& range : r.diverges->ranges) numbers.insert(numbers.end(), {range.low, range.high});
    if (r.plot) {
        const ModuleRecord::Plot& p = *r.plot;
        static const std::set<std::string> kViews = {"transfer", "response", "envelope", "steps", "waveforms"};
        static const std::set<std::string> kSignals = {"sine", "saw", "gate", "bursts"};
        if (!kViews.count(p.view)) finding("plot.view \"" + p.view + "\"");
        numbers.insert(numbers.end(), p.sweepValues.begin(), p.sweepValues.end());
        numbers.insert(numbers.end(), p.panelValues.begin(), p.panelValues.end());
        numbers.insert(numbers.end(), {p.rangeVolts, p.seconds, p.excerptStart, p.excerptLength});
        for (const auto& x : p.presets) numbers.push_back(x.value);
        for (const auto& x : p.inputs) {
            if (!kSignals.count(x.kind)) finding("plot.inputs signal \"" + x.kind + "\"");
            numbers.insert(numbers.end(), {x.frequency, x.volts});
        }
        for (const auto& x : p.ramps) numbers.insert(numbers.end(), {x.from, x.to});
    }
    if (r.demo) {
        static const std::set<std::string> kFeeds = {"mono", "stereo", "gates"};
        if (!kFeeds.count(r.demo->feed)) finding("demo.feed \"" + r.demo->feed + "\"");
    }
    for (double v : numbers)
        if (!std::isfinite(v)) finding("a number that is not finite");
    eachPin(r, [](RecordPin& p, Want, const char* key) {
        if (p.number != -1) finding(std::string(key) + ": a pin resolved before resolving");
    });
}

void checkResolved(ModuleRecord& r, const PluginDescription& plugin) {
    eachPin(r, [&plugin](RecordPin& p, Want want, const char* key) {
        const PinDescription* d = plugin.pin(p.number);
        if (!d || d->name != p.name) finding(std::string(key) + ": \"" + p.name + "\" resolved to another pin");
        if (want != Want::AnyPin && !d->input) finding(std::string(key) + ": \"" + p.name + "\" is an output");
        if (want == Want::AudioInput && !d->audio()) finding(std::string(key) + ": \"" + p.name + "\" is no audio input");
    });
    for (const PinDescription& p : plugin.pins)
        if (r.isSignal(p.number) && r.isGate(p.number)) finding("\"" + p.name + "\" is a signal and a gate");
    if (qn::host::signalInputs(plugin, &r).size() != r.signals.size()) finding("signal inputs lost");
}

void checkMessage(const ModuleRecordError& e) {
    if (std::string(e.what()).compare(0, std::string(kSource).size(), kSource) != 0)
        finding(std::string("a message that does not name the record: ") + e.what());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ModuleRecord r;
    try {
        r = qn::host::parseModuleRecord(text, kSource);
    } catch (const ModuleRecordError& e) {
        checkMessage(e);
        return 0;
    }
    checkRead(r);
    try {
        qn::host::resolveModuleRecord(r, probePlugin());
    } catch (const ModuleRecordError& e) {
        checkMessage(e);
        return 0;
    }
    checkResolved(r, probePlugin());
    return 0;
}
