// KW SDA: the product of two audio signals through one of 23 transfer curves.
//
// Memoryless: each output sample depends only on A[i] * B[i] and the curve. The curve is
// the routine the framework holds; each routine is one straight-line loop (clamps as
// minimum and maximum, curve 16's guard as a select) so the compiler can vectorise it. The
// curves and their loops are in KwSdaCurves.h.
#include <array>
#include <utility>

#include "KwSdaCurves.h"
#include "mp_sdk_audio.h"
#include "qn_isa.h"
#include "qn_isa_tail.h"

using namespace qnmp;

class Gain : public MpBase {
public:
    static constexpr int kCurveCount = kwsda::kCurveCount;

    explicit Gain(IMpUnknown* host)
        : MpBase(host), curves(kCurvesOnPath[size_t(qn::isa::path())].data()) {
        initializePin(0, pinInputA);
        initializePin(1, pinInputB);
        initializePin(2, pinOutput);
        initializePin(3, pinMode);
        // Until the first valid curve, a static silence.
        setSubProcess(&Gain::subProcessSilence);
    }
    ~Gain() override = default;

    void onPinsChanged() override {
        if (pinMode.isUpdated()) {
            // Values outside the curve numbers leave the curve as it was.
            const int mode = pinMode.getValue();
            if (mode >= 0 && mode < kCurveCount) setSubProcess(curves[mode]);
        }
        // Every curve maps 0 to 0, so a static zero on either side makes the output a
        // constant 0; two static inputs make it a constant too.
        const bool aStreams = pinInputA.isStreaming();
        const bool bStreams = pinInputB.isStreaming();
        const bool aZero = !aStreams && pinInputA.getValue() == 0.0f;
        const bool bZero = !bStreams && pinInputB.getValue() == 0.0f;
        const bool silent = getSubProcess() == static_cast<SubProcess_ptr>(&Gain::subProcessSilence);
        const bool streaming = (aStreams || bStreams) && !aZero && !bZero && !silent;
        pinOutput.setStreaming(streaming);
        setAllowSleep(!streaming);
    }

    // Before the first valid curve: zeros.
    void subProcessSilence(int32_t o, int32_t n) {
        float* out = pinOutput.getBuffer() + o;
        for (int32_t i = 0; i < n; ++i) out[i] = 0.0f;
    }
    void subProcessMode0(int32_t o, int32_t n) { shape<kwsda::curve0>(o, n); }
    void subProcessMode1(int32_t o, int32_t n) { shape<kwsda::curve1>(o, n); }
    void subProcessMode2(int32_t o, int32_t n) { shape<kwsda::curve2>(o, n); }
    void subProcessMode3(int32_t o, int32_t n) { shape<kwsda::curve3>(o, n); }
    void subProcessMode4(int32_t o, int32_t n) { shape<kwsda::curve4>(o, n); }
    void subProcessMode5(int32_t o, int32_t n) { shape<kwsda::curve5>(o, n); }
    void subProcessMode6(int32_t o, int32_t n) { shape<kwsda::curve6>(o, n); }
    void subProcessMode7(int32_t o, int32_t n) { shape<kwsda::curve7>(o, n); }
    void subProcessMode8(int32_t o, int32_t n) { shape<kwsda::curve8>(o, n); }
    void subProcessMode9(int32_t o, int32_t n) { shape<kwsda::curve9>(o, n); }
    void subProcessMode10(int32_t o, int32_t n) { shape<kwsda::curve10>(o, n); }
    void subProcessMode11(int32_t o, int32_t n) { shapeClamped<kwsda::Curve11>(o, n); }
    void subProcessMode12(int32_t o, int32_t n) { shapeClamped<kwsda::Curve12>(o, n); }
    void subProcessMode13(int32_t o, int32_t n) { shapeClamped<kwsda::Curve13>(o, n); }
    void subProcessMode14(int32_t o, int32_t n) { shape<kwsda::curve14>(o, n); }
    void subProcessMode15(int32_t o, int32_t n) { shape<kwsda::curve15>(o, n); }
    void subProcessMode16(int32_t o, int32_t n) { shape<kwsda::curve16>(o, n); }
    void subProcessMode17(int32_t o, int32_t n) { shape<kwsda::curve17>(o, n); }
    void subProcessMode18(int32_t o, int32_t n) { shapeClamped<kwsda::Curve18>(o, n); }
    void subProcessMode19(int32_t o, int32_t n) { shapeClamped<kwsda::Curve19>(o, n); }
    void subProcessMode20(int32_t o, int32_t n) { shape<kwsda::curve20>(o, n); }
    void subProcessMode21(int32_t o, int32_t n) { shape<kwsda::curve21>(o, n); }
    void subProcessMode22(int32_t o, int32_t n) { shapeClamped<kwsda::Curve22>(o, n); }

protected:
    using Routine = void (Gain::*)(int32_t, int32_t);
    // The routine of each curve number.
    static constexpr Routine kCurves[kCurveCount] = {
        &Gain::subProcessMode0,  &Gain::subProcessMode1,  &Gain::subProcessMode2,
        &Gain::subProcessMode3,  &Gain::subProcessMode4,  &Gain::subProcessMode5,
        &Gain::subProcessMode6,  &Gain::subProcessMode7,  &Gain::subProcessMode8,
        &Gain::subProcessMode9,  &Gain::subProcessMode10, &Gain::subProcessMode11,
        &Gain::subProcessMode12, &Gain::subProcessMode13, &Gain::subProcessMode14,
        &Gain::subProcessMode15, &Gain::subProcessMode16, &Gain::subProcessMode17,
        &Gain::subProcessMode18, &Gain::subProcessMode19, &Gain::subProcessMode20,
        &Gain::subProcessMode21, &Gain::subProcessMode22,
    };

    // Each curve's loop again for AVX2 and AVX-512, eight or sixteen samples a register,
    // the rest of a stretch on one masked register.
    template <size_t curve>
    QN_ISA_AVX2 void onAvx2(int32_t bufferOffset, int32_t sampleFrames) {
        qn::isa::wholeThenMasked8<kwsda::kRoutines[curve]>(
            pinInputA.getBuffer() + bufferOffset, pinInputB.getBuffer() + bufferOffset,
            pinOutput.getBuffer() + bufferOffset, sampleFrames);
    }
    template <size_t curve>
    QN_ISA_AVX512 void onAvx512(int32_t bufferOffset, int32_t sampleFrames) {
        qn::isa::wholeThenMasked16<kwsda::kRoutines[curve]>(
            pinInputA.getBuffer() + bufferOffset, pinInputB.getBuffer() + bufferOffset,
            pinOutput.getBuffer() + bufferOffset, sampleFrames);
    }
    // The routine of each curve on each path (qn::isa::Path order).
    using PathTables = std::array<std::array<SubProcess_ptr, kCurveCount>, qn::isa::kPathCount>;
    template <size_t... curve>
    static constexpr PathTables pathTables(std::index_sequence<curve...>) {
        return {{{static_cast<SubProcess_ptr>(kCurves[curve])...},
                 {static_cast<SubProcess_ptr>(&Gain::onAvx2<curve>)...},
                 {static_cast<SubProcess_ptr>(&Gain::onAvx512<curve>)...}}};
    }
    static const PathTables kCurvesOnPath;

    template <float (*curve)(float)>
    void shape(int32_t bufferOffset, int32_t sampleFrames) {
        kwsda::productLoop<curve>(pinInputA.getBuffer() + bufferOffset,
                                  pinInputB.getBuffer() + bufferOffset,
                                  pinOutput.getBuffer() + bufferOffset, sampleFrames);
    }
    template <class Curve>
    void shapeClamped(int32_t bufferOffset, int32_t sampleFrames) {
        kwsda::clampedLoop<Curve>(pinInputA.getBuffer() + bufferOffset,
                                  pinInputB.getBuffer() + bufferOffset,
                                  pinOutput.getBuffer() + bufferOffset, sampleFrames);
    }

    MpAudioPin<MP_IN> pinInputA;
    MpAudioPin<MP_IN> pinInputB;
    MpAudioPin<MP_OUT> pinOutput;
    MpControlPin<int, MP_IN, MP_INT32> pinMode;
    const SubProcess_ptr* const curves;  // this library's path's
};

const Gain::PathTables Gain::kCurvesOnPath =
    Gain::pathTables(std::make_index_sequence<kCurveCount>());

namespace {
[[maybe_unused]] const int32_t kRegistered =
    registerPlugin(MP_SUB_TYPE_AUDIO, u"KW SDA", &createPlugin<Gain>);
}
