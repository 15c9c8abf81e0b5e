#pragma once
// A sequence of runs, played through the bridge as an LV2 host does and through the host
// library's driver as the bridge is meant to, so the tests can compare the two sample for
// sample.
#include <map>
#include <string>
#include <vector>

#include "lv2_host.h"

namespace lv2test {

struct Step {
    uint32_t samples = 0;
    std::map<std::string, float> set;                // control port symbol -> value from this run on
    std::map<std::string, std::vector<float>> cv;    // CV port symbol -> its signal from this run on
    std::vector<std::string> disconnectCv;           // CV ports left unconnected from this run on
};

struct Plan {
    std::string folder;
    BlockOptions options;
    std::vector<Step> steps;
    bool inPlace = false;    // every output shares its buffer with an input
    bool reconnect = false;  // every port gets other buffers before every run
    std::vector<std::string> unconnectedAudio;  // audio inputs the host never connects
    unsigned seed = 1;
};

using Channels = std::vector<std::vector<float>>;  // per audio output, the whole plan

// The block the bridge takes for these options.
int32_t effectiveBlock(const BlockOptions& options);
// Values for every control port, turn steps away from its default (a sixteenth of its range
// each, the next scale point), as Step::set takes them; turn 0: the defaults.
std::map<std::string, float> movedControls(const Module& m, int turn = 1);

Channels runBridge(const Plan& plan);
// The same through the driver; asleep: the samples the instance was not called for.
Channels runReference(const Plan& plan, int64_t* asleep = nullptr);

// The first difference, or empty; channel and sample name what a and b hold (a file's
// channels and frames, say).
std::string firstDifference(const Channels& a, const Channels& b, const std::string& channel = "output",
                            const std::string& sample = "sample");

}  // namespace lv2test
