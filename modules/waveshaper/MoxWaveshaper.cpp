// MoxWaveshaper: a soft-saturation curve whose hardness follows a second audio input.
#include "WaveshaperCurve.h"
#include "mp_sdk_audio.h"
#include "qn_isa.h"
#include "qn_isa_tail.h"

using namespace qnmp;

class MoxWaveshaper : public MpBase {
public:
    explicit MoxWaveshaper(IMpUnknown* host)
        : MpBase(host),
          shapeRoutine(qn::isa::pick<SubProcess_ptr>(
              static_cast<SubProcess_ptr>(&MoxWaveshaper::subProcessShape),
              static_cast<SubProcess_ptr>(&MoxWaveshaper::subProcessShapeAvx2),
              static_cast<SubProcess_ptr>(&MoxWaveshaper::subProcessShapeAvx512))) {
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
        setSubProcess(shapeRoutine);
        setAllowSleep(!streaming);
    }

protected:
    void subProcessShape(int32_t bufferOffset, int32_t sampleFrames) {
        waveshaper::shapeBlock(signalIn.getBuffer() + bufferOffset, shapeIn.getBuffer() + bufferOffset,
                               signalOut.getBuffer() + bufferOffset, sampleFrames);
    }
    // The same loop on eight and sixteen floats a register, the rest of a stretch on one
    // masked register: the divisions dominate, and a packed division rounds as the scalar
    // one does.
    QN_ISA_AVX2 void subProcessShapeAvx2(int32_t bufferOffset, int32_t sampleFrames) {
        qn::isa::wholeThenMasked8<&waveshaper::shapeBlock>(
            signalIn.getBuffer() + bufferOffset, shapeIn.getBuffer() + bufferOffset,
            signalOut.getBuffer() + bufferOffset, sampleFrames);
    }
    QN_ISA_AVX512 void subProcessShapeAvx512(int32_t bufferOffset, int32_t sampleFrames) {
        qn::isa::wholeThenMasked16<&waveshaper::shapeBlock>(
            signalIn.getBuffer() + bufferOffset, shapeIn.getBuffer() + bufferOffset,
            signalOut.getBuffer() + bufferOffset, sampleFrames);
    }

    MpAudioPin<MP_IN> signalIn;
    MpAudioPin<MP_IN> shapeIn;
    MpAudioPin<MP_OUT> signalOut;
    const SubProcess_ptr shapeRoutine;  // subProcessShape on this library's path
};

namespace {
[[maybe_unused]] const int32_t kRegistered =
    registerPlugin(MP_SUB_TYPE_AUDIO, u"My MOX Waveshaper", &createPlugin<MoxWaveshaper>);
}
