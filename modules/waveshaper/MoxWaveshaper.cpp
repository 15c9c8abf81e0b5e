// MoxWaveshaper: a soft-saturation curve whose hardness follows a second audio input.
#include "WaveshaperCurve.h"
#include "mp_sdk_audio.h"

using namespace qnmp;

class MoxWaveshaper : public MpBase {
public:
    explicit MoxWaveshaper(IMpUnknown* host) : MpBase(host) {
        initializePin(0, signalIn);
        initializePin(1, shapeIn);
        initializePin(2, signalOut);
    }
    ~MoxWaveshaper() override = default;

    void onPinsChanged() override {
        // A static signal shaped by a moving shape still moves, unless it is zero.
        const bool streaming =
            signalIn.isStreaming() || (shapeIn.isStreaming() && signalIn.getValue() != 0.0f);
        signalOut.setStreaming(streaming);
        setSubProcess(&MoxWaveshaper::subProcessShape);
        setAllowSleep(!streaming);
    }

protected:
    void subProcessShape(int32_t bufferOffset, int32_t sampleFrames) {
        waveshaper::shapeBlock(signalIn.getBuffer() + bufferOffset, shapeIn.getBuffer() + bufferOffset,
                               signalOut.getBuffer() + bufferOffset, sampleFrames);
    }

    MpAudioPin<MP_IN> signalIn;
    MpAudioPin<MP_IN> shapeIn;
    MpAudioPin<MP_OUT> signalOut;
};

namespace {
[[maybe_unused]] const int32_t kRegistered =
    registerPlugin(MP_SUB_TYPE_AUDIO, u"My MOX Waveshaper", &createPlugin<MoxWaveshaper>);
}
