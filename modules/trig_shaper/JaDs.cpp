// JaDs: one audio signal through one of 13 fixed curves (fold, sine, cosine, tanh, arcsine,
// square law, sine ripples), chosen by an integer mode pin. Memoryless. The curves are in
// JaDsCurves.h.
#include "JaDsCurves.h"
#include "mp_sdk_audio.h"

using namespace qnmp;

class JaDs : public MpBase {
public:
    explicit JaDs(IMpUnknown* host) : MpBase(host) {
        initializePin(0, pinInput);
        initializePin(1, pinInput2);
        initializePin(2, pinOutput);
        initializePin(3, pinMode);
        // The framework leaves a control value unset; no curve until a real mode arrives,
        // and until then a static silence.
        pinMode.setValueRaw(static_cast<int32_t>(sizeof kNoMode), &kNoMode);
        setSubProcess(&JaDs::subProcessSilence);
    }
    ~JaDs() override = default;

    void onPinsChanged() override {
        const int32_t mode = pinMode.getValue();
        if (mode >= 0 && mode < kModeCount) setSubProcess(kRoutines[mode]);
        const bool streaming =
            pinInput.isStreaming() && getSubProcess() != static_cast<SubProcess_ptr>(&JaDs::subProcessSilence);
        pinOutput.setStreaming(streaming);
        setAllowSleep(!streaming);
    }

protected:
    static constexpr int32_t kNoMode = -1;
    static constexpr int32_t kModeCount = jads::kCurveCount;

    template <jads::CurveRoutine curve>
    void subProcessCurve(int32_t bufferOffset, int32_t sampleFrames) {
        curve(pinInput.getBuffer() + bufferOffset, pinOutput.getBuffer() + bufferOffset,
              sampleFrames);
    }

    // Before the first valid mode: zeros, announced static.
    void subProcessSilence(int32_t bufferOffset, int32_t sampleFrames) {
        float* out = pinOutput.getBuffer() + bufferOffset;
        for (int32_t i = 0; i < sampleFrames; ++i) out[i] = 0.0f;
    }

    static const SubProcess_ptr kRoutines[kModeCount];

    MpAudioPin<MP_IN> pinInput;
    MpAudioPin<MP_IN> pinInput2;  // bound for the host; nothing reads it
    MpAudioPin<MP_OUT> pinOutput;
    MpControlPin<int, MP_IN, MP_INT32> pinMode;
};

const SubProcess_ptr JaDs::kRoutines[JaDs::kModeCount] = {
    static_cast<SubProcess_ptr>(&JaDs::subProcessCurve<jads::curve0>),
    static_cast<SubProcess_ptr>(&JaDs::subProcessCurve<jads::curve1>),
    static_cast<SubProcess_ptr>(&JaDs::subProcessCurve<jads::curve2>),
    static_cast<SubProcess_ptr>(&JaDs::subProcessCurve<jads::curve3>),
    static_cast<SubProcess_ptr>(&JaDs::subProcessCurve<jads::curve4>),
    static_cast<SubProcess_ptr>(&JaDs::subProcessCurve<jads::curve5>),
    static_cast<SubProcess_ptr>(&JaDs::subProcessCurve<jads::curve6>),
    static_cast<SubProcess_ptr>(&JaDs::subProcessCurve<jads::curve7>),
    static_cast<SubProcess_ptr>(&JaDs::subProcessCurve<jads::curve8>),
    static_cast<SubProcess_ptr>(&JaDs::subProcessCurve<jads::curve9>),
    static_cast<SubProcess_ptr>(&JaDs::subProcessCurve<jads::curve10>),
    static_cast<SubProcess_ptr>(&JaDs::subProcessCurve<jads::curve11>),
    static_cast<SubProcess_ptr>(&JaDs::subProcessCurve<jads::curve12>),
};

namespace {
[[maybe_unused]] const int32_t kRegistered =
    registerPlugin(MP_SUB_TYPE_AUDIO, u"My JA DS", &createPlugin<JaDs>);
}
