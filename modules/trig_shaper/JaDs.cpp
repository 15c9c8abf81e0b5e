// JaDs: one audio signal through one of 13 fixed curves (fold, sine, cosine, tanh, arcsine,
// square law, sine ripples), chosen by an integer mode pin. Memoryless.
//
// Each curve keeps its own mix of float and double steps: those roundings are part of the
// curve, so a routine must not be "simplified" into one precision.
#include <array>
#include <cmath>
#include <utility>

#include "JaDsMath.h"
#include "mp_sdk_audio.h"
#include "qn_isa.h"

using namespace qnmp;

class JaDs : public MpBase {
public:
    explicit JaDs(IMpUnknown* host)
        : MpBase(host), routines(kRoutines[size_t(qn::isa::path())].data()) {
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
        if (mode >= 0 && mode < kModeCount) setSubProcess(routines[mode]);
        setAllowSleep(!streaming);
    }

protected:
    static constexpr int32_t kNoMode = -1;
    static constexpr int32_t kModeCount = 13;
    // Single-precision constant a little above 1/pi.
    static constexpr float k = 0.31830996f;

    // Runs curve over the stretch: out[i] = curve(in[i]). The curves are branch-free, so the
    // loop runs on packed registers.
    template <class Curve>
    void shape(int32_t bufferOffset, int32_t sampleFrames, Curve curve) {
        const float* in = pinInput.getBuffer() + bufferOffset;
        float* out = pinOutput.getBuffer() + bufferOffset;
        for (int32_t i = 0; i < sampleFrames; ++i) out[i] = curve(in[i]);
    }
    // As above for a sine or cosine curve, whose reduction holds while |x| < limit: samples
    // beyond (and NaN) are redone with large, which reduces any size.
    // The loop only notes whether there are any, so it stays free of branches.
    template <class Curve, class Large>
    void shape(int32_t bufferOffset, int32_t sampleFrames, Curve curve, double limit,
               Large large) {
        const float* in = pinInput.getBuffer() + bufferOffset;
        float* out = pinOutput.getBuffer() + bufferOffset;
        // The reduction's range has room to spare for the rounding of the bound to a float.
        const float bound = static_cast<float>(limit);
        int32_t outside = 0;
        for (int32_t i = 0; i < sampleFrames; ++i) {
            const float x = in[i];
            out[i] = curve(x);
            outside |= jads::abs(x) < bound ? 0 : 1;
        }
        if (outside)
            for (int32_t i = 0; i < sampleFrames; ++i)
                if (!(jads::abs(in[i]) < bound)) out[i] = large(in[i]);
    }
    // The largest |x| whose angle factor * x stays inside the reduction's range.
    static constexpr double within(double factor) { return jads::kTrigArgLimit / factor; }
    // Where every |x| of the stretch is below bound, runs the curve's cheaper form, which
    // gives the same bits there, else full: one look at the stretch decides, so neither
    // loop tests a sample.
    template <class Small, class Full>
    void shapeEither(int32_t bufferOffset, int32_t sampleFrames, float bound, Small small,
                     Full full) {
        const float* in = pinInput.getBuffer() + bufferOffset;
        int32_t outside = 0;
        for (int32_t i = 0; i < sampleFrames; ++i) outside |= jads::abs(in[i]) < bound ? 0 : 1;
        if (outside)
            full();
        else
            shape(bufferOffset, sampleFrames, small);
    }

    static double sinD(double x) { return jads::sin(x); }
    // The float functions, four samples to a register, while |x| < kTrigArgLimitF.
    static float sinF(float x) { return jads::sinCosF<false>(x); }
    static float cosF(float x) { return jads::sinCosF<true>(x); }
    // The same for the samples redone after the loop: a double result far more precise than
    // a float, rounded once, and the C library's past the double reduction's range.
    static float sinWide(float x) {
        return jads::abs(x) < jads::kTrigArgLimit
                   ? static_cast<float>(jads::sinCosForFloat<false>(x))
                   : std::sin(x);
    }
    static float cosWide(float x) {
        return jads::abs(x) < jads::kTrigArgLimit
                   ? static_cast<float>(jads::sinCosForFloat<true>(x))
                   : std::cos(x);
    }
    // The largest |x| whose angle factor * x stays inside the float reduction's range.
    static constexpr double withinF(double factor) { return jads::kTrigArgLimitF / factor; }

    // Triangle fold of |x + 0.125|, rising without limit past 0.5.
    void subProcessMode0(int32_t bufferOffset, int32_t sampleFrames) {
        shape(bufferOffset, sampleFrames, [](float x) {
            const float shifted = x + 0.125f;
            const double a = jads::abs(double(shifted));
            const double b = jads::abs(0.25 - a);
            const double c = jads::abs(0.25 - b);
            return static_cast<float>((c - 0.25) * 3.75 + 0.5);
        });
    }
    void subProcessMode1(int32_t bufferOffset, int32_t sampleFrames) {
        shape(
            bufferOffset, sampleFrames,
            [](float x) { return static_cast<float>(0.5 * sinD(14.0 * double(x))); }, within(14.0),
            [](float x) { return static_cast<float>(0.5 * std::sin(14.0 * double(x))); });
    }
    void subProcessMode2(int32_t bufferOffset, int32_t sampleFrames) {
        shape(
            bufferOffset, sampleFrames, [](float x) { return 0.5f * sinF(9.0f * x); },
            withinF(9.0), [](float x) { return 0.5f * sinWide(9.0f * x); });
    }
    void subProcessMode3(int32_t bufferOffset, int32_t sampleFrames) {
        shape(bufferOffset, sampleFrames,
              [](float x) { return static_cast<float>(0.5 * jads::tanh(5.0 * double(x))); });
    }
    void subProcessMode4(int32_t bufferOffset, int32_t sampleFrames) {
        shape(
            bufferOffset, sampleFrames,
            [](float x) { return 0.5f * cosF(static_cast<float>(4.8 * double(x))); }, withinF(4.8),
            [](float x) { return 0.5f * cosWide(static_cast<float>(4.8 * double(x))); });
    }
    // No clamp: past |x| = 5.5 the arcsine is not a number. Below 2.75 its argument stays
    // within 1/2, where the arcsine's lower piece alone serves.
    void subProcessMode5(int32_t bufferOffset, int32_t sampleFrames) {
        shapeEither(
            bufferOffset, sampleFrames, 2.75f,
            [](float x) {
                return static_cast<float>(3.8 * double(jads::asinSmallF(x * 0.18181819f)));
            },
            [&] {
                shape(bufferOffset, sampleFrames, [](float x) {
                    return static_cast<float>(3.8 * double(jads::asinF(x * 0.18181819f)));
                });
            });
    }
    // The general power function, as the curve was defined with it: raised to 2.0 it is the
    // product, exact in a double, which is the square itself.
    void subProcessMode6(int32_t bufferOffset, int32_t sampleFrames) {
        shape(bufferOffset, sampleFrames, [](float x) {
            const float square = static_cast<float>(double(x) * double(x));
            return 10.0f * square;
        });
    }
    void subProcessMode7(int32_t bufferOffset, int32_t sampleFrames) {
        shape(
            bufferOffset, sampleFrames,
            [](float x) {
                const double xd = x;
                return static_cast<float>(xd + 0.022 * sinD(1898.7782203674315 * xd));
            },
            within(1898.7782203674315),
            [](float x) {
                const double xd = x;
                return static_cast<float>(xd + 0.022 * std::sin(1898.7782203674315 * xd));
            });
    }
    void subProcessMode8(int32_t bufferOffset, int32_t sampleFrames) {
        shape(bufferOffset, sampleFrames,
              [](float x) { return static_cast<float>(0.3 * jads::tanh(20.0 * double(x))); });
    }
    // 0.5 cos(v 50/19), v = 10 x k.
    static float phase9(float x) {
        const float v = (x * 10.0f) * k;
        return static_cast<float>(double(v) * 2.6315789473684212);
    }
    void subProcessMode9(int32_t bufferOffset, int32_t sampleFrames) {
        shape(
            bufferOffset, sampleFrames, [](float x) { return 0.5f * cosF(phase9(x)); },
            withinF(10.0 * 0.32 * 2.6315789473684212),
            [](float x) { return 0.5f * cosWide(phase9(x)); });
    }
    // 0.6 cos(v 50/11), v = 10 x k.
    static float phase10(float x) {
        const float v = (x * 10.0f) * k;
        return static_cast<float>(double(v) * 4.545454545454546);
    }
    void subProcessMode10(int32_t bufferOffset, int32_t sampleFrames) {
        shape(
            bufferOffset, sampleFrames,
            [](float x) { return static_cast<float>(0.6 * double(cosF(phase10(x)))); },
            withinF(10.0 * 0.32 * 4.545454545454546),
            [](float x) { return static_cast<float>(0.6 * double(cosWide(phase10(x)))); });
    }
    // Modes 11 and 12: below |x| = 2.45 the angle x k stays under kSmallAngleF, where the
    // float sine needs no reduction.
    static constexpr float kSmallX = 2.45f;
    void subProcessMode11(int32_t bufferOffset, int32_t sampleFrames) {
        shapeEither(
            bufferOffset, sampleFrames, kSmallX,
            [](float x) {
                return static_cast<float>(0.2 * double(jads::sinSmallF(x * k)) + double(x));
            },
            [&] {
                shape(
                    bufferOffset, sampleFrames,
                    [](float x) { return static_cast<float>(0.2 * double(sinF(x * k)) + double(x)); },
                    withinF(0.32), [](float x) {
                        return static_cast<float>(0.2 * double(sinWide(x * k)) + double(x));
                    });
            });
    }
    void subProcessMode12(int32_t bufferOffset, int32_t sampleFrames) {
        shapeEither(
            bufferOffset, sampleFrames, kSmallX,
            [](float x) {
                return static_cast<float>(0.65 * double(x) + 0.2 * double(jads::sinSmallF(x * k)));
            },
            [&] {
                shape(
                    bufferOffset, sampleFrames,
                    [](float x) {
                        return static_cast<float>(0.65 * double(x) + 0.2 * double(sinF(x * k)));
                    },
                    withinF(0.32), [](float x) {
                        return static_cast<float>(0.65 * double(x) + 0.2 * double(sinWide(x * k)));
                    });
            });
    }

    // Each mode's routine again for AVX2 and AVX-512: four or eight doubles, eight or
    // sixteen floats a register.
    template <void (JaDs::*routine)(int32_t, int32_t)>
    QN_ISA_AVX2 void onAvx2(int32_t bufferOffset, int32_t sampleFrames) {
        (this->*routine)(bufferOffset, sampleFrames);
    }
    template <void (JaDs::*routine)(int32_t, int32_t)>
    QN_ISA_AVX512 void onAvx512(int32_t bufferOffset, int32_t sampleFrames) {
        (this->*routine)(bufferOffset, sampleFrames);
    }

    using Routine = void (JaDs::*)(int32_t, int32_t);
    static constexpr Routine kModes[kModeCount] = {
        &JaDs::subProcessMode0, &JaDs::subProcessMode1,  &JaDs::subProcessMode2,
        &JaDs::subProcessMode3, &JaDs::subProcessMode4,  &JaDs::subProcessMode5,
        &JaDs::subProcessMode6, &JaDs::subProcessMode7,  &JaDs::subProcessMode8,
        &JaDs::subProcessMode9, &JaDs::subProcessMode10, &JaDs::subProcessMode11,
        &JaDs::subProcessMode12};
    // The routine of each mode on each path (qn::isa::Path order).
    using PathTables = std::array<std::array<SubProcess_ptr, kModeCount>, qn::isa::kPathCount>;
    template <size_t... mode>
    static constexpr PathTables pathTables(std::index_sequence<mode...>);
    static const PathTables kRoutines;

    MpAudioPin<MP_IN> pinInput;
    MpAudioPin<MP_IN> pinInput2;  // bound for the host; nothing reads it
    MpAudioPin<MP_OUT> pinOutput;
    MpControlPin<int, MP_IN, MP_INT32> pinMode;
    const SubProcess_ptr* const routines;  // this library's path's
};

template <size_t... mode>
constexpr JaDs::PathTables JaDs::pathTables(std::index_sequence<mode...>) {
    return {{{static_cast<SubProcess_ptr>(kModes[mode])...},
             {static_cast<SubProcess_ptr>(&JaDs::onAvx2<kModes[mode]>)...},
             {static_cast<SubProcess_ptr>(&JaDs::onAvx512<kModes[mode]>)...}}};
}
const JaDs::PathTables JaDs::kRoutines = JaDs::pathTables(std::make_index_sequence<kModeCount>());

namespace {
[[maybe_unused]] const int32_t kRegistered =
    registerPlugin(MP_SUB_TYPE_AUDIO, u"My JA DS", &createPlugin<JaDs>);
}
