#pragma once
// One thing the comparison times: something that processes one block per run() call, set
// up (plug-in loaded, instance opened, buffers filled, first events sent) before timing.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace cmp {

class Rig {
public:
    virtual ~Rig() = default;
    // One block. Whatever it writes stays visible to the benchmark (it reads the output).
    virtual void run() = 0;
    virtual const float* output() const = 0;
    // The input buffer to fill with fresh noise before every block, or null. Where a
    // branch depends on the signal, a block of noise repeated each time would teach the
    // branch predictor the pattern, which no real signal does.
    float* fresh() const { return fresh_; }
    void setFresh(float* buffer) { fresh_ = buffer; }

private:
    float* fresh_ = nullptr;
};

using MakeRig = std::function<std::unique_ptr<Rig>(int32_t block)>;

// A copy kernel: n samples from one buffer to another.
using CopyKernel = void (*)(float* to, const float* from, size_t n);
// The C library's memcpy (on this processor it may use a wider instruction set than the
// plug-ins' path).
void copyByMemcpy(float* to, const float* from, size_t n);
// A plain loop of loads and stores built for SSE2, AVX2 or AVX-512 (on_path.cpp); a
// module's ratio to "copy" is taken against the one of its path. Call a path's kernel only
// where the processor has the path.
void copyLoop(float* to, const float* from, size_t n);
void copyLoopAvx2(float* to, const float* from, size_t n);
void copyLoopAvx512(float* to, const float* from, size_t n);

// The same seeded noise for every configuration: uniform in [-1, 1), from seed 1 (a
// second, independent stream from seed 2 where a module takes two signals).
std::vector<float> noise(int32_t count, uint32_t seed = 1);
// A musical signal: a plucked chord of three strings (a burst of the seeded noise through a
// decaying loop each), each string plucked again at its own interval with a fresh burst,
// within (-1, 1).
std::vector<float> pluckedChord(int32_t count, uint32_t seed = 1);
// The step sequencer's gate: high for 8 samples out of every 97.
std::vector<float> gatePulses(int32_t count);

// A rig around a plain loop over plain buffers.
template <class Loop>
class LoopRig final : public Rig {
public:
    LoopRig(Loop loop, const float* out, float* fresh = nullptr)
        : loop_(std::move(loop)), out_(out) {
        setFresh(fresh);
    }
    void run() override { loop_(); }
    const float* output() const override { return out_; }

private:
    Loop loop_;
    const float* out_;
};

// Bare loops, peers and the copy kernel, one set per file.
struct Bare {
    static MakeRig copy(int channels, CopyKernel kernel = copyByMemcpy);
    static MakeRig waveshaper();
    // Only the waveshaper's two divisions, on the operands the module divides.
    static MakeRig waveshaperDivisions();
    static MakeRig ladder(float cutoff, float resonance);
    static MakeRig stepper();
    // The trigonometric shaper's fold (mode 0) and square law (mode 6), which call no
    // library function; null for the other modes, whose kernels are the module's own
    // (modules/trig_shaper/JaDsMath.h) and have no bare loop here.
    static MakeRig trig(int mode);
    // Any mode's curve as a scalar loop that calls the C library (see bare_gen3.cpp).
    static MakeRig trigScalar(int mode);
    static MakeRig product(int mode);
    // The least a curve with a division can do: the product, an add, one division.
    static MakeRig productDivisionFloor();
    static MakeRig peakFollower(float release);
    static MakeRig quantizer(bool blockRate);
    // What no version of the quantizer can leave out: at sample rate the division, at
    // block rate the two products and the rounding.
    static MakeRig quantizerFloor(bool blockRate);
    // Stereo balance routines: see bare_gen2.cpp for the routine numbers.
    static MakeRig stereoBalance(int routine, bool streaming);
    static MakeRig pitchShifter(int system, bool high);
};

struct Peer {
    static MakeRig moogVcf(bool audioRate);
    static MakeRig ampFollowerAr(float release);
    static MakeRig transpose();
};

}  // namespace cmp
