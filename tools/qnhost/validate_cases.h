#pragma once
// What every check family (validate_<family>.cpp) gets from the runner (validate_runner.cpp):
// case selection and reporting, the plug-in, and the runner's way of driving instances on
// noise, so that they judge the outputs as every other check does. The runner calls the
// families in the order below.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "host.h"
#include "validate.h"
#include "validate_drive.h"

namespace qnhost::validate {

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

// The library file: its exports, the libraries it links, loading it again and again, and
// many instances alive at once.
void libraryChecks(const CaseContext& context);
// Processing at every rate and block size on noise, each input at its extremes, sweeps of
// exact levels, and non-finite input.
void processChecks(const CaseContext& context);
// Two instances fed alike give the same output.
void determinismCheck(const CaseContext& context);
// Allocation, locking and system calls inside the audio routines.
void realtimeCheck(const CaseContext& context);
// The sleep and idle protocol, with static inputs and with inputs that move.
void sleepCheck(const CaseContext& context);
// Instances on threads of their own give what one gives alone.
void threadsCheck(const CaseContext& context);
// Reads (and writes) one element past the end or before the start of any buffer.
void fencedCheck(const CaseContext& context);
// How much longer subnormal input takes than normal input of the same work.
void denormalCheck(const CaseContext& context);
// Behaviour that breaks no rule but is unlikely to be meant (warnings; failures with --strict).
void heuristicsCheck(const CaseContext& context);
// The binary interface of the plug-in's generation: identity queries, reference counts,
// creation, result codes, records and unknown event types.
void interfaceChecks(const CaseContext& context);

}  // namespace qnhost::validate
