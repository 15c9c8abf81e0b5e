#pragma once
// qnhost's demonstration: a short test signal made here (a drum-like pulse train, a saw
// sweep and a ramp) through each plug-in whose module record has [demo], with the settings
// the record gives to show what the module does, written as WAV files before and after, a
// plot per plug-in and an index.html that shows each plot beside players for its files.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qnhost {

struct DemoOptions {
    std::string outFolder = "demo-output";
    std::string pluginFolder;  // where to look for the plug-ins
    uint32_t seed = 1;         // for the noise in the drum sounds
    float sampleRate = 48000.0f;
    bool quiet = false;
    bool verbose = false;
    std::function<void(int done, int total)> progress;  // after each plug-in
};

struct DemoItem {
    std::string module;               // the plug-in's name
    std::string file;                 // the plug-in file
    std::string settings;             // what it was set to, in the user's words
    std::string before, after, plot;  // file names inside the out folder
    double seconds = 0.0;             // render time
    double asleepShare = 0.0;
};

// Writes everything into options.outFolder (made if missing) and returns what it made.
// Throws session::Error when no plug-in there has a demonstration, a record cannot be read
// or a file cannot be written.
std::vector<DemoItem> runDemo(const DemoOptions& options);

// The demonstration's test signal, mono, in sample units.
std::vector<float> demoTestSignal(float sampleRate, uint32_t seed);

}  // namespace qnhost
