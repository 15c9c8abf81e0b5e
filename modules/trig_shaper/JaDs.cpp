// JaDs: one audio signal through one of 13 fixed curves (fold, sine, cosine, tanh, arcsine,
// square law, sine ripples), chosen by an integer mode pin. Memoryless.
//
// Each curve keeps its own mix of float and double steps: those roundings are part of the
// curve, so a routine must not be "simplified" into one precision.
#include <cmath>

#include "JaDsTanh.h"
#include "mp_sdk_audio.h"

using namespace qnmp;

class JaDs : public MpBase {
public:
    explicit JaDs(IMpUnknown* host) : MpBase(host) {
        initializePin(0, pinInput);
        initializePin(1, pinInput2);
        initializePin(2, pinOutput);
        initializePin(3, pinMode);
        // The framework leaves a control value unset; no curve until a real mode arrives.
        pinMode.setValueRaw(static_cast<int32_t>(sizeof kNoMode), &kNoMode);
    }
    ~JaDs() override = default;

    void onPinsChanged() override {
        const bool streaming = pinInput.isStreaming();
        pinOutput.setStreaming(streaming);
        const int32_t mode = pinMode.getValue();
        if (mode >= 0 && mode < kModeCount) setSubProcess(kRoutines[mode]);
        setAllowSleep(!streaming);
    }

protected:
    static constexpr int32_t kNoMode = -1;
    static constexpr int32_t kModeCount = 13;
    // Single-precision constant a little above 1/pi.
    static constexpr float k = 0.31830996f;

    // Runs curve over the stretch: out[i] = curve(in[i]).
    template <class Curve>
    void shape(int32_t bufferOffset, int32_t sampleFrames, Curve curve) {
        const float* in = pinInput.getBuffer() + bufferOffset;
        float* out = pinOutput.getBuffer() + bufferOffset;
        for (int32_t i = 0; i < sampleFrames; ++i) out[i] = curve(in[i]);
    }

    // Triangle fold of |x + 0.125|, rising without limit past 0.5.
    void subProcessMode0(int32_t bufferOffset, int32_t sampleFrames) {
        shape(bufferOffset, sampleFrames, [](float x) {
            const float shifted = x + 0.125f;
            const double a = std::fabs(double(shifted));
            const double b = std::fabs(0.25 - a);
            const double c = std::fabs(0.25 - b);
            return static_cast<float>((c - 0.25) * 3.75 + 0.5);
        });
    }
    void subProcessMode1(int32_t bufferOffset, int32_t sampleFrames) {
        shape(bufferOffset, sampleFrames,
              [](float x) { return static_cast<float>(0.5 * std::sin(14.0 * double(x))); });
    }
    void subProcessMode2(int32_t bufferOffset, int32_t sampleFrames) {
        shape(bufferOffset, sampleFrames, [](float x) { return 0.5f * std::sin(9.0f * x); });
    }
    void subProcessMode3(int32_t bufferOffset, int32_t sampleFrames) {
        shape(bufferOffset, sampleFrames,
              [](float x) { return static_cast<float>(0.5 * jads::tanh(5.0 * double(x))); });
    }
    void subProcessMode4(int32_t bufferOffset, int32_t sampleFrames) {
        shape(bufferOffset, sampleFrames, [](float x) {
            const float phase = static_cast<float>(4.8 * double(x));
            return 0.5f * std::cos(phase);
        });
    }
    // No clamp: past |x| = 5.5 the arcsine is not a number.
    void subProcessMode5(int32_t bufferOffset, int32_t sampleFrames) {
        shape(bufferOffset, sampleFrames, [](float x) {
            const float angle = std::asin(x * 0.18181819f);
            return static_cast<float>(3.8 * double(angle));
        });
    }
    // The general power function, as the curve was defined with it.
    void subProcessMode6(int32_t bufferOffset, int32_t sampleFrames) {
        shape(bufferOffset, sampleFrames, [](float x) {
            const float square = static_cast<float>(std::pow(double(x), 2.0));
            return 10.0f * square;
        });
    }
    void subProcessMode7(int32_t bufferOffset, int32_t sampleFrames) {
        shape(bufferOffset, sampleFrames, [](float x) {
            const double xd = x;
            return static_cast<float>(xd + 0.022 * std::sin(1898.7782203674315 * xd));
        });
    }
    void subProcessMode8(int32_t bufferOffset, int32_t sampleFrames) {
        shape(bufferOffset, sampleFrames,
              [](float x) { return static_cast<float>(0.3 * jads::tanh(20.0 * double(x))); });
    }
    // 0.5 cos(v 50/19), v = 10 x k.
    void subProcessMode9(int32_t bufferOffset, int32_t sampleFrames) {
        shape(bufferOffset, sampleFrames, [](float x) {
            const float v = (x * 10.0f) * k;
            const float phase = static_cast<float>(double(v) * 2.6315789473684212);
            return 0.5f * std::cos(phase);
        });
    }
    // 0.6 cos(v 50/11), v = 10 x k.
    void subProcessMode10(int32_t bufferOffset, int32_t sampleFrames) {
        shape(bufferOffset, sampleFrames, [](float x) {
            const float v = (x * 10.0f) * k;
            const float phase = static_cast<float>(double(v) * 4.545454545454546);
            return static_cast<float>(0.6 * double(std::cos(phase)));
        });
    }
    void subProcessMode11(int32_t bufferOffset, int32_t sampleFrames) {
        shape(bufferOffset, sampleFrames, [](float x) {
            const float ripple = std::sin(x * k);
            return static_cast<float>(0.2 * double(ripple) + double(x));
        });
    }
    void subProcessMode12(int32_t bufferOffset, int32_t sampleFrames) {
        shape(bufferOffset, sampleFrames, [](float x) {
            const float ripple = std::sin(x * k);
            return static_cast<float>(0.65 * double(x) + 0.2 * double(ripple));
        });
    }

    static const SubProcess_ptr kRoutines[kModeCount];

    MpAudioPin<MP_IN> pinInput;
    MpAudioPin<MP_IN> pinInput2;  // bound for the host; nothing reads it
    MpAudioPin<MP_OUT> pinOutput;
    MpControlPin<int, MP_IN, MP_INT32> pinMode;
};

const SubProcess_ptr JaDs::kRoutines[JaDs::kModeCount] = {
    static_cast<SubProcess_ptr>(&JaDs::subProcessMode0),
    static_cast<SubProcess_ptr>(&JaDs::subProcessMode1),
    static_cast<SubProcess_ptr>(&JaDs::subProcessMode2),
    static_cast<SubProcess_ptr>(&JaDs::subProcessMode3),
    static_cast<SubProcess_ptr>(&JaDs::subProcessMode4),
    static_cast<SubProcess_ptr>(&JaDs::subProcessMode5),
    static_cast<SubProcess_ptr>(&JaDs::subProcessMode6),
    static_cast<SubProcess_ptr>(&JaDs::subProcessMode7),
    static_cast<SubProcess_ptr>(&JaDs::subProcessMode8),
    static_cast<SubProcess_ptr>(&JaDs::subProcessMode9),
    static_cast<SubProcess_ptr>(&JaDs::subProcessMode10),
    static_cast<SubProcess_ptr>(&JaDs::subProcessMode11),
    static_cast<SubProcess_ptr>(&JaDs::subProcessMode12),
};

namespace {
[[maybe_unused]] const int32_t kRegistered =
    registerPlugin(MP_SUB_TYPE_AUDIO, u"My JA DS", &createPlugin<JaDs>);
}
