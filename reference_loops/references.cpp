#include "references.h"

#include <algorithm>
#include <cmath>

namespace cmp {

namespace {

int choice(const PinValueOf& value, int32_t pin) {
    return static_cast<int>(std::lround(value(pin)));
}

// The peers this build holds; those it does not (null factories) named in noPeers.
void addPeers(Reference* r, NamedRigs peers) {
    for (auto& p : peers) {
        if (p.second) {
            r->peers.push_back(std::move(p));
            continue;
        }
        std::string why;
        peersBuilt(&why);
        if (r->noPeers.empty()) r->noPeers = why + ": no";
        else r->noPeers += ",";
        r->noPeers += " " + p.first;
    }
}

// The stereo balance's choice of routine, in the suite's numbering (kStereoNames):
// a streaming control stands for a value that is neither 0 nor 1 nor 0.5.
int stereoRoutine(int balanceMode, bool analogue, double volume, double balance) {
    const int law = analogue ? 1 : 0;
    if (balanceMode == 3) {
        if (std::fabs(balance) != 0.5) return 9 + law;
        return volume == 1.0 ? 0 : 1 + law;
    }
    if (balance == 0.0 && !std::signbit(balance)) return volume == 1.0 ? 0 : 1 + law;
    switch (balanceMode) {
        case 0: return 3 + law;
        case 1: return 5 + law;
        default: return 7 + law;
    }
}

}  // namespace

#if !QN_COMPARE_PEERS
// No Faust compiler, no peers.
MakeRig Peer::moogVcf(bool) { return nullptr; }
MakeRig Peer::ampFollowerAr(float) { return nullptr; }
MakeRig Peer::transpose() { return nullptr; }
#endif

NamedRigs ladderPeers() {
    return {{"moog_vcf", Peer::moogVcf(false)}, {"moog_vcf_audio", Peer::moogVcf(true)}};
}

NamedRigs trigPeers(int mode) { return {{"libm_scalar", Bare::trigScalar(mode)}}; }

NamedRigs peakFollowerPeers(float release) { return {{"amp_follower_ar", Peer::ampFollowerAr(release)}}; }

NamedRigs pitchShifterPeers() { return {{"transpose", Peer::transpose()}}; }

const char* const kStereoNames[kStereoRoutines] = {
    "copy",         "volumeLin",    "volumeAna",    "linearLin", "linearAna", "analogue1Lin",
    "analogue1Ana", "analogue2Lin", "analogue2Ana", "widthLin",  "widthAna"};

std::unique_ptr<DriverRig> DriverRig::make(std::shared_ptr<qn::host::AnyPlugin> plugin, float rate,
                                           int32_t block, const Values& values, const Streams& streams,
                                           std::string* error) {
    auto driver = plugin->createDriver(rate, block, error);
    if (!driver) return nullptr;
    // Only the streams' buffers are written here, and only while they stream.
    driver->setStaticInputsKept(true);
    for (const auto& v : values) driver->setValue(v.first, v.second);
    for (const auto& s : streams) driver->setStreaming(s.first);
    driver->start();
    for (const auto& s : streams) {
        float* in = driver->inputBuffer(s.first);
        if (in) std::copy(s.second, s.second + block, in);
    }
    auto rig = std::unique_ptr<DriverRig>(new DriverRig);
    const auto outputs = plugin->description().audioOutputs();
    rig->out_ = outputs.empty() ? nullptr : driver->outputBuffer(outputs.front()->number);
    rig->plugin_ = std::move(plugin);
    rig->driver_ = std::move(driver);
    rig->block_ = block;
    return rig;
}

bool DriverRig::settle(int64_t bound) {
    for (int64_t i = 0; i < bound && !driver_->asleep(); ++i) run();
    return driver_->asleep();
}

bool peersBuilt(std::string* why) {
#if QN_COMPARE_PEERS
    if (why) why->clear();
    return true;
#else
    if (why) *why = "built without the Faust compiler (install the Debian package faust and build again)";
    return false;
#endif
}

bool findReference(const std::string& reference, const PinValueOf& value, const PinStreams& streams,
                   Reference* out) {
    Reference r;
    if (reference == "waveshaper") {
        r.configuration = "waveshaper";
        r.bare = Bare::waveshaper();
    } else if (reference == "ladder_filter") {
        const float cutoff = float(value(1)), resonance = float(value(2));
        r.configuration = "ladder_filter";
        r.settings = "cutoff and resonance static at their values here";
        r.bare = Bare::ladder(cutoff, resonance);
        addPeers(&r, ladderPeers());
    } else if (reference == "step_sequencer") {
        r.configuration = "step_sequencer";
        r.settings = "the suite's gate pulses and step levels";
        r.bare = Bare::stepper();
    } else if (reference == "trig_shaper") {
        const int mode = choice(value, 3);
        r.configuration = "trig_shaper/mode" + std::to_string(mode);
        if (mode >= 0 && mode < 13) {
            r.bare = Bare::trig(mode);
            if (!r.bare)
                r.noBare = "Curve " + std::to_string(mode) +
                           " runs the module's own kernels (modules/trig_shaper/JaDsMath.h), which have no "
                           "bare loop here";
            addPeers(&r, trigPeers(mode));
            r.otherPeers = "libm_scalar: the curve through the C library, one sample at a time";
        } else {
            r.noBare = "Curve " + std::to_string(mode) + " is none of the 13 curves";
        }
    } else if (reference == "product_shaper") {
        const int mode = choice(value, 3);
        r.configuration = "product_shaper/curve" + std::to_string(mode);
        if (mode >= 0 && mode < 23) r.bare = Bare::product(mode);
        else r.noBare = "Curve " + std::to_string(mode) + " is none of the 23 curves";
    } else if (reference == "peak_follower") {
        const float release = float(value(2));
        r.configuration = "peak_follower";
        r.settings = "attack -0.4 and the release static (set Attack=-0.4 for the same coefficients)";
        r.bare = Bare::peakFollower(release);
        addPeers(&r, peakFollowerPeers(release));
    } else if (reference == "quantizer") {
        const bool blockRate = choice(value, 3) == 1;
        r.configuration = blockRate ? "quantizer/block_rate" : "quantizer/sample_rate";
        r.bare = Bare::quantizer(blockRate);
    } else if (reference == "stereo_balance") {
        const bool streaming = streams(2) || streams(3);
        const double volume = streams(2) ? 2.0 : value(2), balance = streams(3) ? 2.0 : value(3);
        const int routine = stereoRoutine(choice(value, 6), choice(value, 8) != 0, volume, balance);
        r.configuration = std::string("stereo_balance/") + kStereoNames[routine] +
                          (streaming ? "/streaming" : "/static");
        r.bare = Bare::stereoBalance(routine, streaming);
    } else if (reference == "pitch_shifter") {
        const int system = choice(value, 5);
        const bool high = choice(value, 6) == 1;
        static const char* const systems[] = {"A", "B", "C", "D"};
        if (choice(value, 8) == 0) {
            r.configuration = "pitch_shifter";
            r.noBare = "Active is off, so the module is silent (set Active=ON)";
        } else if (system < 1 || system > 4) {
            r.configuration = "pitch_shifter";
            r.noBare = "System " + std::to_string(system) + " shifts nothing (set System to A, B, C or D)";
        } else {
            r.configuration = std::string("pitch_shifter/") + systems[system - 1] + (high ? "_high" : "_low");
            r.settings = "7 semitones up, 60 ms window, no pre-delay";
            r.bare = Bare::pitchShifter(system, high);
        }
        addPeers(&r, pitchShifterPeers());
    } else {
        return false;
    }
    *out = std::move(r);
    return true;
}

}  // namespace cmp
