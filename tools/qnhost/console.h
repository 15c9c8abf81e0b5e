#pragma once
// What every qnhost command shares: the global options, messages on standard error and the
// progress bar.

#include <chrono>
#include <cstdint>
#include <string>

#include <CLI/CLI.hpp>

namespace CLI {
class App;
}

namespace qnhost::cli {

struct Options {
    bool quiet = false;    // nothing but results and errors
    bool verbose = false;  // also what is fed where, and why files were skipped
    uint64_t seed = 1;     // for everything random (bench's noise, the demonstration's drums)
};

Options& options();

// Where list and demo look for plug-ins when given no folder: the modules installed with this
// program (<prefix>/bin/qnhost finds <prefix>/modules), else the build's module folder.
std::string defaultModulesFolder();

// Text from files, plug-ins and the command line as a terminal may show it: control bytes,
// C1 controls and bytes that are not UTF-8 written as \xNN, so none of them can move the
// cursor, clear the screen or fake a line.
std::string shown(const std::string& text);

// A number option within [low, high]: NaN and infinities fail too (CLI::Range lets NaN by).
CLI::Validator finiteRange(double low, double high);

// A line on standard error, unless --quiet (shown()).
void note(const std::string& line);
// A line on standard error with --verbose only (shown()).
void detail(const std::string& line);

// A bar on standard error, only when it is a terminal, not --quiet, and the work has taken
// more than a second.
class Progress {
public:
    explicit Progress(std::string label);
    ~Progress();
    void update(int64_t done, int64_t total);
    void finish();

private:
    std::string label_;
    std::chrono::steady_clock::time_point began_;
    bool enabled_;
    bool shown_ = false;
    double drawn_ = 0.0;  // seconds after the start of the last drawing
};

// The commands, each in its own file.
void addListCommand(CLI::App& app);
void addInfoCommand(CLI::App& app);
void addRenderCommand(CLI::App& app);
void addBenchCommand(CLI::App& app);
void addValidateCommand(CLI::App& app);
void addPatchCommand(CLI::App& app);

}  // namespace qnhost::cli
