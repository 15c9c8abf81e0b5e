#pragma once
// What one of our plug-ins is measured against, for a configuration its pins select: the
// bare loop of the same arithmetic and its Faust peers, the same rigs the comparison suite
// times. qnhost bench looks them up here by the name the module's record gives and the pin
// values. Beside them what both programs drive and time the rigs with.
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "any_plugin.h"
#include "rig.h"

namespace cmp {

using NamedRigs = std::vector<std::pair<std::string, MakeRig>>;

// What a module is held against besides its bare loop and the copy kernel: its Faust peers
// (null factories in a build without them, see peersBuilt) and the trigonometric shaper's
// scalar C-library loop.
NamedRigs ladderPeers();
NamedRigs trigPeers(int mode);
NamedRigs peakFollowerPeers(float release);
NamedRigs pitchShifterPeers();

// The stereo balance's routines in the module's order (see bare_gen2.cpp), by their names
// in the suite.
constexpr int kStereoRoutines = 11;
extern const char* const kStereoNames[kStereoRoutines];

// One block per run(): an instance driven the way the host application drives it
// (host/any_plugin.h), its values set, the given inputs streaming, started, and the
// streams' first block written once (the driver fills the static inputs, once a level:
// nothing here writes them).
class DriverRig final : public Rig {
public:
    using Values = std::vector<std::pair<int32_t, double>>;
    // pin and its first block of samples
    using Streams = std::vector<std::pair<int32_t, const float*>>;
    // Null, with the reason in error, where the plug-in gives no driver.
    static std::unique_ptr<DriverRig> make(std::shared_ptr<qn::host::AnyPlugin> plugin, float rate,
                                           int32_t block, const Values& values, const Streams& streams,
                                           std::string* error);
    // Processes blocks until the instance sleeps or idles, at most bound of them; whether it did.
    bool settle(int64_t bound);
    void run() override { driver_->process(block_); }
    // blocks blocks, one after another as a render runs them, the position counted here
    // as the render counts it (InstanceDriver::process(count, from)).
    void runBlocks(int blocks) {
        qn::host::InstanceDriver& driver = *driver_;
        const int32_t block = block_;
        int64_t at = driver.samplesProcessed();
        for (int k = 0; k < blocks; ++k, at += block) driver.process(block, at);
    }
    const float* output() const override { return out_; }
    qn::host::InstanceDriver& driver() { return *driver_; }

private:
    DriverRig() = default;
    std::shared_ptr<qn::host::AnyPlugin> plugin_;  // outlives the driver
    std::unique_ptr<qn::host::InstanceDriver> driver_;
    const float* out_ = nullptr;
    int32_t block_ = 0;
};

// The rig's fresh input (Rig::fresh), if it has one, filled before each block with the next
// block of one long stream, from its start again at its end.
class FreshFeed {
public:
    FreshFeed(const Rig& rig, const std::vector<float>& stream, int32_t block)
        : to_(rig.fresh()), stream_(stream), block_(size_t(block)) {}
    void next() {
        if (!to_) return;
        if (offset_ + block_ > stream_.size()) offset_ = 0;
        std::memcpy(to_, stream_.data() + offset_, sizeof(float) * block_);
        offset_ += block_;
    }

private:
    float* const to_;
    const std::vector<float>& stream_;
    const size_t block_;
    size_t offset_ = 0;
};

struct Reference {
    std::string configuration;  // the suite's name for it, "trig_shaper/mode3"
    std::string settings;       // what the bare loop fixes, for the reader
    MakeRig bare;               // null when no bare loop fits the configuration
    std::string noBare;         // why not
    NamedRigs peers;            // the Faust peers and other loops
    std::string noPeers;        // why peers the suite has are missing here
    std::string otherPeers;     // what the peers that are not Faust's are, for the reader
};

// The value a pin carries (its default unless set) and whether it streams.
using PinValueOf = std::function<double(int32_t pin)>;
using PinStreams = std::function<bool(int32_t pin)>;

// The references of the name a module record gives ([bench] reference: "ladder_filter"),
// read with that module's pin numbers. False for a name that none of them has.
bool findReference(const std::string& reference, const PinValueOf& value, const PinStreams& streams,
                   Reference* out);

// Whether this build holds the Faust peers; when not, why.
bool peersBuilt(std::string* why = nullptr);

}  // namespace cmp
