#pragma once
// A patch: modules wired together, read from a TOML file and checked against the plug-ins
// before anything runs. Every key is checked (a misspelt one is an error), and every error
// names the patch file, the line and column, and the module, input or pin it is about.
//
//   [input.drums]            file = "drums.wav"            (channel = N, from 1)
//   [input.clock]            source = "pulse"  frequency = 8  width = 0.25
//   [module.seq]             plugin = "Stepper.so"  set = { steps = "0.8", "1" = "2V" }
//   [[wire]]                 from = "clock"  to = "seq.gate"   (to may be a list)
//   [output]                 channels = ["filter.Signal Out", "seq.out"]
//
// The README has the full key reference. Reading resolves everything a render needs: the
// plug-ins are loaded, pins and values resolved, input files opened for their headers and
// the modules put in an order where each comes after everything that feeds it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "session.h"

namespace qnhost::patch {

// A place in the patch file; line 0 when there is none (the command line).
struct Place {
    int line = 0;
    int column = 0;
};

// Where a signal comes from: a patch input, or an audio output of a module.
struct Source {
    int input = -1;    // index into Patch::inputs, or -1
    int module = -1;   // index into Patch::modules, or -1
    int32_t pin = -1;  // the module's output pin
    bool isInput() const { return input >= 0; }
};

struct Input {
    enum class Kind { File, Silence, Constant, Noise, Sine, Saw, Pulse };
    std::string name;
    Place at;
    Kind kind = Kind::Silence;
    std::string file;      // File: the path, resolved against the patch's folder
    int channel = 0;       // File: from 0
    int64_t frames = 0;    // File: its length
    float fileRate = 0.0f;  // File: its sample rate
    double value = 0.0;      // Constant: in sample units
    double level = 0.5;      // Noise, Sine, Saw: peak; Pulse: the high level (sample units)
    double frequency = 0.0;  // Sine, Saw, Pulse: Hz
    double width = 0.5;      // Pulse: the share of each period that is high
    uint32_t seed = 1;       // Noise
    // Files stream until they end; the built-in oscillators and noise always; a constant
    // and silence never.
    bool streams() const { return kind != Kind::Silence && kind != Kind::Constant; }
    // In the user's words: "file drums.wav, channel 1", "sine 0.5 Hz, 5 V".
    std::string describe() const;
};

struct Setting {
    int32_t pin = 0;
    double value = 0.0;   // what the pin carries
    std::string text;     // as the user wrote it
    Place at;
    bool fromCommandLine = false;
};

struct Module {
    std::string name;
    Place at;
    std::string plugin;                  // as written
    std::shared_ptr<AnyPlugin> loaded;
    std::vector<Setting> settings;       // unwired inputs given a value, one per pin
    const PluginDescription& description() const { return loaded->description(); }
};

struct Wire {
    Source from;
    int module = -1;   // the input's module
    int32_t pin = -1;  // the input pin
    Place at;
};

struct Channel {
    Source from;
    std::string text;  // as written
};

struct Patch {
    std::string path;  // the patch file
    std::vector<Input> inputs;
    std::vector<Module> modules;
    std::vector<Wire> wires;
    std::vector<Channel> channels;  // the output file's, in order
    std::vector<int> order;         // module indices, each after everything that feeds it
    float sampleRate = 48000.0f;    // the files', else [output] sample_rate, else 48000
    double seconds = -1.0;          // [output] seconds, or -1
    int64_t longestFile = -1;       // frames of the longest input file, or -1 without one

    // What feeds this input of the module: its wire, or null.
    const Wire* wireInto(int module, int32_t pin) const;
    // "seq.out", "drums"
    std::string name(const Source& source) const;
};

// A sample value in volts for people: "6 V", "-2.5 V".
std::string volts(double sampleValue);

struct ReadOptions {
    // Where a plug-in given by a file name (or a path relative to it) is looked for after
    // the patch's own folder: where qnhost list looks.
    std::vector<std::string> pluginFolders;
    // MODULE.PIN=VALUE from the command line, over the patch's own set.
    std::vector<std::string> sets;
    uint32_t seed = 1;  // noise inputs without a seed of their own
};

// The patch's modules in an order where each comes after everything that feeds it (among
// those free to go, the one written first). Throws Error(Cycle) naming every module on a
// ring and the wires that make it.
std::vector<int> runOrder(const Patch& patch);

// Reads and checks the patch file. Throws session::Error with the status of the fault:
// Usage (not TOML, an unknown or missing key), Unreadable (the patch or an input file),
// NotAPlugin, UnknownPin, UnknownChoice, NotANumber, SampleRateMismatch, UnknownModule,
// BadWire, Cycle.
Patch readPatch(const std::string& path, const ReadOptions& options);

// The same from text; source names it in messages, folder is where relative paths start.
Patch parsePatch(const std::string& text, const std::string& source, const std::string& folder,
                 const ReadOptions& options);

}  // namespace qnhost::patch
