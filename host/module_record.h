#pragma once
// A module's record: what the tools know of a module that the module itself does not say.
// One small TOML file per module, beside its source (modules/<folder>/<file stem>.toml) and,
// in a build or an archive, beside its library. Every tool reads it through this one reader:
//   - which audio inputs carry signals and which carry settings (render's routing, the LV2
//     bridge, patches), and whether the signals are one signal's channels;
//   - what most likely silenced a render (render's warnings);
//   - what the validator allows the module (the held level while it sleeps, results its
//     documentation gives for inputs outside their use, heuristics it answers);
//   - the picture qnhost plot draws and the demonstration's settings and text;
//   - the benchmark reference it is measured against.
// A plug-in without a record is a foreign plug-in to every tool: all its audio inputs are
// signals in pin order, the validator allows rounding only, plot draws waveforms.
//
// The format is documented in docs/writing-a-module.md ("The module record"). Every key is
// checked: a key the reader does not know is an error, never ignored.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "any_plugin.h"

namespace qn::host {

// A record that cannot be read or does not fit its plug-in: the message names the file,
// the line and column where there is one, and what is wrong.
class ModuleRecordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A pin of the module as the record names it, resolved against the plug-in's pins.
struct RecordPin {
    std::string name;    // as the module names it
    int32_t number = -1;  // the pin's number; -1 before resolve()
};

// A value as a user writes it after --set PIN= (sample value, volts with V, a label).
struct RecordSetting {
    RecordPin pin;
    std::string value;
};

struct ModuleRecord {
    std::string path;        // the file it was read from
    std::string id;          // the module's id; a record for another id is not this module's
    int generation = 0;      // 2 or 3
    std::string folder;      // the module's source folder name ("ladder_filter")

    // ---- Pins
    // Audio inputs that carry a signal, in the order a file's channels feed them. Every
    // other audio input carries a setting (a level a user sets, and may modulate).
    std::vector<RecordPin> signals;
    // Audio inputs that carry gates or triggers: sample-exact like signals, but never fed
    // from a file unless the user maps one there.
    std::vector<RecordPin> gates;
    // pins.stereo: the signal inputs are the channels of one signal (left, right), so a mono
    // file feeds each of them; otherwise a mono file feeds the first.
    bool stereo = false;
    bool isSignal(int32_t pin) const;
    bool isGate(int32_t pin) const;
    // An audio input that is neither a signal nor a gate: a level a user sets.
    bool isSetting(const PinDescription& pin) const;

    // ---- qnhost render: the likely cause of an output silent for a whole render
    // [[render.silent_when]]: with this input at this value the module writes silence
    // (value as after --set PIN=, why: what to do about it).
    struct SilentWhen {
        RecordPin pin;
        std::string value;
        std::string why;
    };
    std::vector<SilentWhen> silentWhen;

    // ---- The validator's allowances, each with the reason the module's documentation gives
    struct Held {  // how far a static output may move from the level the host holds
        double absolute = 0.0;
        double perSample = 0.0;     // growing with every sample from the request
        bool ringsOut = false;      // may still move between the announcement and the request
        int64_t notBefore = 0;      // samples after the last event an announcement must come
        std::string why;
    };
    std::optional<Held> held;
    struct Documented {  // a result the documentation gives for an input outside its use
        std::optional<RecordPin> pin;  // none: the module as a whole
        std::string what;
    };
    std::vector<Documented> documented;  // non-finite output for this input (pin required)
    struct Range {
        RecordPin pin;
        double low = 0.0, high = 0.0;  // sample units
    };
    struct Diverges {  // arithmetic that may run away with inputs outside these ranges
        std::vector<Range> ranges;
        std::string what;
    };
    std::optional<Diverges> diverges;
    struct Exempt {  // a --strict heuristic the documentation answers
        std::string heuristic;
        std::string why;
    };
    std::vector<Exempt> exempt;
    const Exempt* exemptFrom(const std::string& heuristic) const;

    // ---- qnhost plot: the picture
    struct PlotSignal {
        RecordPin pin;
        std::string kind;  // sine, saw, gate, bursts
        double frequency = 0.0;  // Hz
        double volts = 0.0;      // peak
    };
    struct PlotPreset {
        RecordPin pin;
        double value = 0.0;  // what the pin carries
    };
    struct PlotRamp {
        RecordPin pin;
        double from = 0.0, to = 0.0;  // what the pin carries, over the render
    };
    struct Plot {
        std::string view;  // transfer, response, envelope, steps, waveforms
        std::optional<RecordPin> signal;   // the input the picture drives
        std::optional<RecordPin> sweep;    // one curve per value of this pin
        std::vector<double> sweepValues;   // empty for a choice pin: every item
        std::optional<RecordPin> panel;    // one panel per value of this pin
        std::vector<double> panelValues;
        double rangeVolts = 10.0;          // transfer and steps: the input's span, +-
        std::optional<RecordPin> product;  // transfer: the input the signal is multiplied by
        std::vector<PlotPreset> presets;   // settings the picture needs; the user's own win
        std::vector<PlotSignal> inputs;    // waveforms: the test signals
        std::vector<PlotRamp> ramps;       // waveforms: controls moved over the render
        double seconds = 1.0;              // envelope and waveforms
        double excerptStart = 0.0, excerptLength = 0.0;  // waveforms: the part shown; 0: all
        bool spectrum = false;             // waveforms: spectra beside
    };
    std::optional<Plot> plot;

    // ---- qnhost demo: the module's place on the demonstration page
    struct Demo {
        int order = 0;      // place on the page (ascending)
        std::string slug;   // file names: NN_<slug>_before.wav
        std::string text;   // one line for the page: what is heard
        std::string feed;   // mono, stereo, gates
        std::vector<RecordSetting> settings;
        std::optional<RecordPin> stepsPin;      // one value after another over the signal
        std::vector<std::string> stepsValues;
        std::optional<RecordPin> sweepPin;      // a pin moved from one value to another
        std::string sweepFrom, sweepTo;
        bool sweepBack = false;                 // and back, as a triangle
    };
    std::optional<Demo> demo;

    // ---- Benchmarks: the reference loops it is measured against ("ladder_filter"), or empty
    std::string benchReference;
};

// Reads a record from TOML text; source names it in messages. Pins stay unresolved.
// Throws ModuleRecordError.
ModuleRecord parseModuleRecord(const std::string& text, const std::string& source);

// Every pin the record names resolved against the plug-in's pins (a signal must be an audio
// input, a range's pin an input, ...). Throws ModuleRecordError naming the record's pin and
// the plug-in's pins when one does not fit.
void resolveModuleRecord(ModuleRecord& record, const PluginDescription& plugin);

// Where a plug-in's record lies: beside the library, named after its file stem.
std::string moduleRecordPath(const std::string& pluginPath);

// The record of a plug-in, read and resolved, or null when there is none beside it or the
// one there is for another module (a different id or generation: a foreign plug-in then).
// Throws ModuleRecordError for a record that is there but cannot be read or does not fit.
std::shared_ptr<const ModuleRecord> findModuleRecord(const PluginDescription& plugin);

// The audio inputs that carry signals, in feeding order: the record's, or for a plug-in
// without one every audio input in pin order.
std::vector<const PinDescription*> signalInputs(const PluginDescription& plugin, const ModuleRecord* record);

}  // namespace qn::host
