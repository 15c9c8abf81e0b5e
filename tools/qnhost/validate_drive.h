#pragma once
// How the checks drive a plug-in: a scenario (rate, block, streams, values and the moves of
// every input at their samples) fed block by block to instances between guard zones, and
// everything the host can see judged after every call.

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "host.h"

namespace qnhost::validate {

// Guard pattern on each side of every buffer: enough for a loop that runs a few past.
constexpr int32_t kGuard = 64;

// A case's own random numbers, seeded by the run's seed, the check and the case, so that
// --reproduce gives the case the very same inputs.
std::mt19937_64 caseRandom(uint64_t seed, const std::string& check, const std::string& caseId);
// The level range an audio input is driven over: its own, else around its default for
// controls and full scale for the first input (the signal).
std::pair<double, double> noiseRange(const PinDescription& p, bool first);
// length samples drawn uniformly from range.
std::vector<float> noise(std::mt19937_64& random, int64_t length, std::pair<double, double> range);

struct Move {
    int64_t sample;
    int32_t pin;
    bool streaming;  // audio pins: starts streaming; otherwise static at value
    double value;
};

struct Scenario {
    float rate = 48000.0f;
    int32_t block = 64;
    int64_t length = 0;
    std::vector<std::pair<int32_t, std::vector<float>>> streams;  // audio inputs streaming from 0
    std::vector<std::pair<int32_t, double>> values;              // static before the start
    std::vector<Move> moves;                                     // sorted by sample
    bool finiteInput = true;  // judge the outputs (only when every input is finite)
    // >= 0: every input is back in its range from this sample; an output still not finite
    // two blocks later is corrupted for good, the worse fault.
    int64_t backInRange = -1;
};

// What an outcome's fault is, so that callers judge it without reading its text.
enum class FaultKind {
    None,
    NoInstance,
    WrittenOutside,   // a guard zone was written
    Unwritten,        // an owed output sample kept the host's fill
    InputModified,    // a streaming input's buffer changed
    NonFinite,        // NaN or an infinity from finite input
    Subnormal,        // a subnormal from finite input
    StillNonFinite,   // not finite two blocks after every input was back in its range
};

struct Outcome {
    std::string fault;     // the first fault, empty when none
    bool failed = false;   // fault is a failure, not a warning
    FaultKind kind = FaultKind::None;
    // StillNonFinite: the kind of the fault before it, which its text quotes.
    FaultKind before = FaultKind::None;
    std::vector<std::vector<std::vector<float>>> outputs;  // [copy][output][sample]
};

// The block of n samples from pos as the host hands it over: the streams' samples, and the
// moves [first, last) queued at their offsets within the block.
void feedBlock(InstanceDriver& driver, const Scenario& s, int64_t pos, int32_t n, size_t first, size_t last);

// "NaN", "+Inf", "-Inf" or "a subnormal", for a fault's text.
const char* floatClass(float x);

// Instances with guard zones, set up for the scenario; empty with the reason on failure.
std::vector<std::unique_ptr<InstanceDriver>> makeDrivers(AnyPlugin& plugin, const Scenario& s, int copies,
                                                         std::string* why);
// Runs the scenario through `copies` instances side by side, block by block, each fed the
// same, checking after every call what the host can see: the guard zones, the streaming
// inputs as they were written, and (for finite input) every output sample.
Outcome drive(AnyPlugin& plugin, const Scenario& s, int copies, bool strict);
// The same through instances already made (makeDrivers).
Outcome driveWith(const PluginDescription& d, std::vector<std::unique_ptr<InstanceDriver>>& drivers, const Scenario& s,
                  bool strict);

// Every audio input streams noise.
void feedNoise(const PluginDescription& d, std::mt19937_64& random, Scenario* s, int32_t except = -1000000);
// A value a control may carry in normal use, or false for pins the host gives none.
bool randomValue(const PinDescription& p, std::mt19937_64& random, double* value);
// Every input moved now and then: values, choices, audio inputs to static and back.
std::vector<Move> randomMoves(const PluginDescription& d, std::mt19937_64& random, int64_t length);
// What each input's buffer holds at every sample of the scenario, as the driver fills it.
std::vector<std::pair<int32_t, std::vector<float>>> inputLevels(const PluginDescription& d, const Scenario& s);

// "r48000", as case names give a rate.
std::string rateName(float rate);

}  // namespace qnhost::validate
