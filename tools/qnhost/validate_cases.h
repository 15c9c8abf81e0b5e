#pragma once
// What the checks kept in files of their own (validate_<topic>.cpp) get from the runner in
// validate.cpp: case selection and reporting, the plug-in, and the runner's way of driving
// instances on noise, so that they judge the outputs as every other check does.

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "host.h"
#include "validate.h"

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

struct CaseContext {
    AnyPlugin* plugin = nullptr;
    const Options* options = nullptr;
    std::function<bool(const std::string& check, const std::string& caseId)> selected;
    std::function<void(const std::string& check, const std::string& caseId)> begin;
    std::function<void(const std::string& check, const std::string& caseId, Verdict, const std::string& reason)> report;
    // One instance made with its buffers against a fence (Fence::None: guard zones), shown to
    // ready() before the first call, then driven at 48000 Hz on noise with every input moved
    // at random (seeded by check and case): the first fault, empty when none, and whether it
    // is a failure.
    std::function<std::pair<std::string, bool>(Fence fence, int32_t block, int64_t length, const std::string& check,
                                               const std::string& caseId,
                                               const std::function<void(InstanceDriver&)>& ready)>
        driveNoise;
};

// The binary interface of the plug-in's generation: identity queries, reference counts,
// creation, result codes, records and unknown event types.
void interfaceChecks(const CaseContext& context);
// Reads (and writes) one element past the end or before the start of any buffer.
void fencedCheck(const CaseContext& context);
// How much longer subnormal input takes than normal input of the same work.
void denormalCheck(const CaseContext& context);

}  // namespace qnhost::validate
