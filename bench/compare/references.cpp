#include "references.h"

#include <cmath>

#include "mp_sdk_common.h"

// The product shaper's bare loops hold the module's own source, framework and all.
const qnmp::MpToolchain qnmp::kPluginToolchain = {QN_MP_BUILDING_TOOLCHAIN};

namespace cmp {

namespace {

int choice(const PinValueOf& value, int32_t pin) {
    return static_cast<int>(std::lround(value(pin)));
}

#if QN_COMPARE_PEERS
void addPeer(Reference* r, const char* name, MakeRig peer) {
    r->peers.emplace_back(name, std::move(peer));
}
#else
void addPeer(Reference* r, const char* name, MakeRig) {
    std::string why;
    peersBuilt(&why);
    if (r->noPeers.empty()) r->noPeers = why + ": no";
    else r->noPeers += ",";
    r->noPeers += std::string(" ") + name;
}
#endif

// The stereo balance's choice of routine, in the suite's numbering (kStereoNames there):
// a streaming control stands for a value that is neither 0 nor 1 nor 0.5.
int stereoRoutine(int balanceMode, bool analogue, double volume, double balance) {
    // Each Lin routine is followed by its Ana twin, so adding law picks between them: mode 1,
    // analogue, balance 0.3 gives 5 + 1 = 6, analogue1Ana.
    const int law = analogue ? 1 : 0;
    if (balanceMode == 3) {
        // In the width mode the neutral balance is 0.5 of either sign, not 0; only there can the
        // routine shrink to a volume or a plain copy.
        if (std::fabs(balance) != 0.5) return 9 + law;
        return volume == 1.0 ? 0 : 1 + law;
    }
    // Negative zero compares equal to 0.0, so the sign bit is tested too: -0.0 goes on to the
    // balance routines below.
    if (balance == 0.0 && !std::signbit(balance)) return volume == 1.0 ? 0 : 1 + law;
    switch (balanceMode) {
        case 0: return 3 + law;
        case 1: return 5 + law;
        default: return 7 + law;
    }
}

const char* const kStereoNames[] = {"copy",        "volumeLin",    "volumeAna",   "linearLin",
                                    "linearAna",   "analogue1Lin", "analogue1Ana", "analogue2Lin",
                                    "analogue2Ana", "widthLin",    "widthAna"};

}  // namespace

bool peersBuilt(std::string* why) {
#if QN_COMPARE_PEERS
    // Cleared so that a caller reusing the string does not keep an earlier reason.
    if (why) why->clear();
    return true;
#else
    if (why) *why = "built without the Faust compiler (install the Debian package faust and build again)";
    return false;
#endif
}

bool findReference(int generation, const std::string& id, const PinValueOf& value,
                   const PinStreams& streams, Reference* out) {
    Reference r;
    if (generation == 3 && id == "My MOX Waveshaper") {
        r.configuration = "waveshaper";
        r.bare = Bare::waveshaper();
    } else if (generation == 3 && id == "My MOX MVCFL LP2") {
        const float cutoff = float(value(1)), resonance = float(value(2));
        r.configuration = "ladder_filter";
        r.settings = "cutoff and resonance static at their values here";
        r.bare = Bare::ladder(cutoff, resonance);
#if QN_COMPARE_PEERS
        addPeer(&r, "moog_vcf", Peer::moogVcf(false));
        addPeer(&r, "moog_vcf_audio", Peer::moogVcf(true));
#else
        addPeer(&r, "moog_vcf", nullptr);
        addPeer(&r, "moog_vcf_audio", nullptr);
#endif
    } else if (generation == 3 && id == "QN Step Sequencer") {
        r.configuration = "step_sequencer";
        r.settings = "the suite's gate pulses and step levels";
        r.bare = Bare::stepper();
    } else if (generation == 3 && id == "My JA DS") {
        const int mode = choice(value, 3);
        r.configuration = "trig_shaper/mode" + std::to_string(mode);
        if (mode >= 0 && mode < 13) {
            r.bare = Bare::trig(mode);
            if (!r.bare)
                r.noBare = "Curve " + std::to_string(mode) +
                           " runs the module's own kernels (modules/trig_shaper/JaDsMath.h), which have no "
                           "bare loop here";
            r.peers.emplace_back("libm_scalar", Bare::trigScalar(mode));
            r.otherPeers = "libm_scalar: the curve through the C library, one sample at a time";
        } else {
            r.noBare = "Curve " + std::to_string(mode) + " is none of the 13 curves";
        }
    } else if (generation == 3 && id == "KW SDA") {
        const int mode = choice(value, 3);
        r.configuration = "product_shaper/curve" + std::to_string(mode);
        if (mode >= 0 && mode < 23) r.bare = Bare::product(mode);
        else r.noBare = "Curve " + std::to_string(mode) + " is none of the 23 curves";
    } else if (generation == 2 && id == "pw:PeakFollow") {
        const float release = float(value(2));
        r.configuration = "peak_follower";
        r.settings = "attack -0.4 and the release static (set Attack=-0.4 for the same coefficients)";
        r.bare = Bare::peakFollower(release);
#if QN_COMPARE_PEERS
        addPeer(&r, "amp_follower_ar", Peer::ampFollowerAr(release));
#else
        addPeer(&r, "amp_follower_ar", nullptr);
#endif
    } else if (generation == 2 && id == "Pellwin Quantizer") {
        const bool blockRate = choice(value, 3) == 1;
        r.configuration = blockRate ? "quantizer/block_rate" : "quantizer/sample_rate";
        r.bare = Bare::quantizer(blockRate);
    } else if (generation == 2 && id == "ST_Bal_Vol_ZL2003") {
        const bool streaming = streams(2) || streams(3);
        const double volume = streams(2) ? 2.0 : value(2), balance = streams(3) ? 2.0 : value(3);
        const int routine = stereoRoutine(choice(value, 6), choice(value, 8) != 0, volume, balance);
        r.configuration = std::string("stereo_balance/") + kStereoNames[routine] +
                          (streaming ? "/streaming" : "/static");
        r.bare = Bare::stereoBalance(routine, streaming);
        r.channels = 2;
    } else if (generation == 2 && id == "PitchShifter_ZL2007") {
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
#if QN_COMPARE_PEERS
        addPeer(&r, "transpose", Peer::transpose());
#else
        addPeer(&r, "transpose", nullptr);
#endif
    } else {
        return false;
    }
    *out = std::move(r);
    return true;
}

}  // namespace cmp
