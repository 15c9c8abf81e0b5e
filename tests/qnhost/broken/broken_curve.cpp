// A pass-through with a curve pin, under the trigonometric shaper's id, that runs no routine
// until the curve pin first holds one of its choices: until then it writes nothing, and the
// host's buffer keeps whatever it held. No module may do that, the shaper's id included.
#include <cstdint>

#include "mp_sdk_audio.h"

using namespace qnmp;

class UnwrittenUntilCurve : public MpBase {
public:
    explicit UnwrittenUntilCurve(IMpUnknown* host) : MpBase(host) {
        initializePin(0, signalIn);
        initializePin(1, auxIn);
        initializePin(2, signalOut);
        initializePin(3, curve);
        curve.setValueRaw(static_cast<int32_t>(sizeof kNoCurve), &kNoCurve);
    }

    void onPinsChanged() override {
        const int32_t c = curve.getValue();
        if (c == 0 || c == 1) setSubProcess(&UnwrittenUntilCurve::subProcess);
        const bool streaming = signalIn.isStreaming();
        signalOut.setStreaming(streaming);
        setAllowSleep(!streaming);
    }

private:
    static constexpr int32_t kNoCurve = -1;

    void subProcess(int32_t bufferOffset, int32_t sampleFrames) {
        const float* in = signalIn.getBuffer() + bufferOffset;
        float* out = signalOut.getBuffer() + bufferOffset;
        for (int32_t i = 0; i < sampleFrames; ++i) out[i] = in[i];
    }

    MpAudioPin<MP_IN> signalIn;
    MpAudioPin<MP_IN> auxIn;
    MpAudioPin<MP_OUT> signalOut;
    MpControlPin<int, MP_IN, MP_INT32> curve;
};

namespace {
[[maybe_unused]] const int32_t kRegistered =
    registerPlugin(MP_SUB_TYPE_AUDIO, u"My JA DS", &createPlugin<UnwrittenUntilCurve>);
}
