// A one-pole low-pass under the ladder filter's id and pins, for the validator's allowance of
// non-finite output while an input is outside its range. Its coefficient leaves the stable
// range with the cutoff, so the state runs to infinity and then NaN. The sound build starts
// again from rest after such a call; with QN_FAULT_STAYS_NONFINITE it never does, and with
// QN_FAULT_NAN_IN_RANGE it gives NaN for one signal level well within range. With
// QN_FAULT_RINGS_OUT_FOREIGN it is registered under another id.
#include <cmath>

#include "mp_sdk_audio.h"

using namespace qnmp;

class Diverges : public MpBase {
public:
    explicit Diverges(IMpUnknown* host) : MpBase(host) {
        initializePin(0, signalIn);
        initializePin(1, cutoffIn);
        initializePin(2, resonanceIn);
        initializePin(3, signalOut);
    }

    void onPinsChanged() override {
        const bool streaming = signalIn.isStreaming();
        signalOut.setStreaming(streaming);
        setSubProcess(&Diverges::subProcess);
        setAllowSleep(!streaming);
    }

protected:
    void subProcess(int32_t bufferOffset, int32_t sampleFrames) {
        const float* x = signalIn.getBuffer() + bufferOffset;
        const float* f = cutoffIn.getBuffer() + bufferOffset;
        float* out = signalOut.getBuffer() + bufferOffset;
        for (int32_t i = 0; i < sampleFrames; ++i) {
            // Stable for a cutoff in 0..2; beyond that every sample multiplies the error.
            state_ += (f[i] * 4.0f) * (x[i] - state_) * 0.5f;
            out[i] = state_;
#if defined(QN_FAULT_NAN_IN_RANGE)
            if (x[i] == 0.5f) out[i] = std::nanf("");
#endif
        }
#if !defined(QN_FAULT_STAYS_NONFINITE)
        if (!std::isfinite(state_)) state_ = 0.0f;
#endif
    }

    MpAudioPin<MP_IN> signalIn;
    MpAudioPin<MP_IN> cutoffIn;
    MpAudioPin<MP_IN> resonanceIn;
    MpAudioPin<MP_OUT> signalOut;
    float state_ = 0.0f;
};

namespace {
#if defined(QN_FAULT_RINGS_OUT_FOREIGN)
// The same filter under an id of its own: no allowance to ring out after its announcement.
[[maybe_unused]] const int32_t kRegistered =
    registerPlugin(MP_SUB_TYPE_AUDIO, u"Validate Broken Rings Out", &createPlugin<Diverges>);
#else
[[maybe_unused]] const int32_t kRegistered =
    registerPlugin(MP_SUB_TYPE_AUDIO, u"My MOX MVCFL LP2", &createPlugin<Diverges>);
#endif
}
