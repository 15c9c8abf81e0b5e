// JaDs: one audio signal through one of 13 fixed curves (fold, sine, cosine, tanh, arcsine,
// square law, sine ripples), chosen by an integer mode pin. Memoryless. The curves are in
// JaDsCurves.h.
#include <array>
#include <utility>

#include "JaDsCurves.h"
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
        // The framework leaves a control value unset; no curve until a real mode arrives,
        // and until then a static silence.
        pinMode.setValueRaw(static_cast<int32_t>(sizeof kNoMode), &kNoMode);
        setSubProcess(&JaDs::subProcessSilence);
    }
    ~JaDs() override = default;

    void onPinsChanged() override {
        const int32_t mode = pinMode.getValue();
        if (mode >= 0 && mode < kModeCount) setSubProcess(routines[mode]);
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

    // Each mode's routine again for AVX2 and AVX-512: four or eight doubles, eight or
    // sixteen floats a register.
    template <jads::CurveRoutine curve>
    QN_ISA_AVX2 void onAvx2(int32_t bufferOffset, int32_t sampleFrames) {
        subProcessCurve<curve>(bufferOffset, sampleFrames);
    }
    template <jads::CurveRoutine curve>
    QN_ISA_AVX512 void onAvx512(int32_t bufferOffset, int32_t sampleFrames) {
        subProcessCurve<curve>(bufferOffset, sampleFrames);
    }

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
    return {{{static_cast<SubProcess_ptr>(&JaDs::subProcessCurve<jads::kCurves[mode]>)...},
             {static_cast<SubProcess_ptr>(&JaDs::onAvx2<jads::kCurves[mode]>)...},
             {static_cast<SubProcess_ptr>(&JaDs::onAvx512<jads::kCurves[mode]>)...}}};
}
const JaDs::PathTables JaDs::kRoutines = JaDs::pathTables(std::make_index_sequence<kModeCount>());

namespace {
[[maybe_unused]] const int32_t kRegistered =
    registerPlugin(MP_SUB_TYPE_AUDIO, u"My JA DS", &createPlugin<JaDs>);
}
