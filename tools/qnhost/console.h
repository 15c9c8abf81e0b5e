#pragma once
// What every qnhost command shares: the global options, messages on standard error and the
// progress bar.

#include <chrono>
#include <cstdint>
#include <string>

namespace CLI {
class App;
}

namespace qnhost::cli {

struct Options {
    bool quiet = false;    // nothing but results and errors
    bool verbose = false;  // also what is fed where, and why files were skipped
    uint64_t seed = 1;     // for everything random (bench's noise)
};

Options& options();

// A line on standard error, unless --quiet.
void note(const std::string& line);
// A line on standard error with --verbose only.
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
