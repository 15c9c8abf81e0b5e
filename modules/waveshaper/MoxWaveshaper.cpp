// MoxWaveshaper: a soft-saturation curve whose hardness follows a second audio input.
#include "mp_sdk_audio.h"
#include "qn_isa.h"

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
    // y = (k + 1) x / (k |2x| + 1) with k = 2a / (1 - a); k in float, the curve in double.
    // The loop vectorises: the float division on four lanes, the double one on two. The
    // builtin absolute value keeps it so on MinGW, whose fabs(double) is x87 assembly.
    void subProcessShape(int32_t bufferOffset, int32_t sampleFrames) {
        const float* signal = signalIn.getBuffer() + bufferOffset;
        const float* shape = shapeIn.getBuffer() + bufferOffset;
        float* out = signalOut.getBuffer() + bufferOffset;
        for (int32_t i = 0; i < sampleFrames; ++i) {
            const float a = shape[i];
            const float k = (2.0f * a) / (1.0f - a);
            const float X = 2.0f * signal[i];
            const double kd = k, Xd = X;
            const double y = ((kd + 1.0) * Xd / (kd * __builtin_fabs(Xd) + 1.0)) * 0.5;
            out[i] = static_cast<float>(y);
        }
    }
    // The same loop on eight and sixteen floats a register: the divisions dominate, and a
    // packed division rounds as the scalar one does.
    QN_ISA_AVX2 void subProcessShapeAvx2(int32_t bufferOffset, int32_t sampleFrames) {
        subProcessShape(bufferOffset, sampleFrames);
    }
    QN_ISA_AVX512 void subProcessShapeAvx512(int32_t bufferOffset, int32_t sampleFrames) {
        subProcessShape(bufferOffset, sampleFrames);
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
