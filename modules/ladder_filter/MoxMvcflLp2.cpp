// MoxMvcflLp2: four-pole resonant ladder low-pass. Four one-pole sections in series, the
// last section's clipped output fed back to the input, scaled by the resonance. Cutoff and
// resonance are read per sample, so both can be modulated at audio rate.
#include <cfloat>
#include <cmath>

#include "mp_sdk_audio.h"

using namespace qnmp;

class MoxMvcflLp2 : public MpBase {
public:
    explicit MoxMvcflLp2(IMpUnknown* host) : MpBase(host) {
        initializePin(0, pinInput);
        initializePin(1, pinCutoff);
        initializePin(2, pinResonance);
        initializePin(3, pinOutput);
    }
    ~MoxMvcflLp2() override = default;

    // The output moves with the audio input only; with a static input the filter rings
    // out for one block and the instance then sleeps, whatever cutoff and resonance do.
    void onPinsChanged() override {
        const bool streaming = pinInput.isStreaming();
        pinOutput.setStreaming(streaming);
        setSubProcess(&MoxMvcflLp2::subProcessFilter);
        setAllowSleep(!streaming);
    }

protected:
    // All in float, operation by operation; the order fixes the bits of every output.
    // The stages live in locals for the call: as members, every store to the output might
    // change them, so each sample would store and reload all five on the recurrence.
    void subProcessFilter(int32_t bufferOffset, int32_t sampleFrames) {
        const float* input = pinInput.getBuffer() + bufferOffset;
        const float* cutoff = pinCutoff.getBuffer() + bufferOffset;
        const float* resonance = pinResonance.getBuffer() + bufferOffset;
        float* output = pinOutput.getBuffer() + bufferOffset;
        float s0 = stage0, s1 = stage1, s2 = stage2, s3 = stage3, s4 = stage4;
        for (int32_t i = 0; i < sampleFrames; ++i) {
            const float x = input[i];
            const float f = cutoff[i];
            const float r = resonance[i];

            const float e = 1.0f - f;
            const float p = (f * 0.8f) * e + f;  // section coefficient, 1.8 f - 0.8 f^2
            const float c = p * 2.0f - 1.0f;     // each section's feedback
            // More resonance at low cutoffs: 3.8 r at f = 0, r at f = 1.
            const float k = ((e * 5.6f * e + (1.0f - e)) * (e * 0.5f) + 1.0f) * r;

            const float in = x - s4 * k;
            const float old1 = s1;
            s1 = (in + s0) * p - c * old1;
            const float old2 = s2;
            s2 = (s1 + old1) * p - c * old2;
            const float old3 = s3;
            s3 = (old2 + s2) * p - c * old3;
            float y = (s3 + old3) * p - s4 * c;
            y = y - y * y * y * 0.166667f;  // soft clip inside the loop

            s4 = y;
            s0 = in;
            output[i] = y;
        }
        stage0 = s0;
        stage1 = s1;
        stage2 = s2;
        stage3 = s3;
        stage4 = s4;
        // A negative cutoff or too much resonance can run the state to infinity and then
        // NaN, which would never decay; such a filter starts again from rest. Tested once
        // per call so the loop above stays as it is.
        if (!(std::isfinite(stage0) && std::isfinite(stage1) && std::isfinite(stage2) &&
              std::isfinite(stage3) && std::isfinite(stage4))) {
            stage0 = stage1 = stage2 = stage3 = stage4 = 0.0f;
        }
        // Silence after a signal lets the state decay into the subnormal range, where it
        // often stays for good, cycling in its last bits, and where arithmetic runs slowly
        // (here about 1.5 times as long a sample). A member below the normal range is taken
        // as the zero it tends to, once per call: the loop stays as it is, and nothing
        // changes while the state is normal.
        // Out of line, so that the loop above is compiled as it was without it.
        flushSubnormalState();
    }

    __attribute__((noinline)) void flushSubnormalState() {
        stage0 = flushSubnormal(stage0);
        stage1 = flushSubnormal(stage1);
        stage2 = flushSubnormal(stage2);
        stage3 = flushSubnormal(stage3);
        stage4 = flushSubnormal(stage4);
    }
    static float flushSubnormal(float s) {
        return __builtin_fabsf(s) < FLT_MIN ? std::copysign(0.0f, s) : s;
    }

    MpAudioPin<MP_IN> pinInput;
    MpAudioPin<MP_IN> pinCutoff;
    MpAudioPin<MP_IN> pinResonance;
    MpAudioPin<MP_OUT> pinOutput;

    // Kept across sleep: the filter goes on from here when the input streams again.
    // Cleared only when it is no longer finite; a subnormal member becomes zero.
    float stage0 = 0.0f;  // last input after the feedback subtraction
    float stage1 = 0.0f;
    float stage2 = 0.0f;
    float stage3 = 0.0f;
    float stage4 = 0.0f;  // clipped output of section 4: the output and the feedback
};

namespace {
[[maybe_unused]] const int32_t kRegistered =
    registerPlugin(MP_SUB_TYPE_AUDIO, u"My MOX MVCFL LP2", &createPlugin<MoxMvcflLp2>);
}
