// MoxMvcflLp2: four-pole resonant ladder low-pass. Four one-pole sections in series, the
// last section's clipped output fed back to the input, scaled by the resonance. Cutoff and
// resonance are read per sample, so both can be modulated at audio rate.
#include "LadderSections.h"
#include "mp_sdk_audio.h"

using namespace qnmp;

class MoxMvcflLp2 : public MpBase {
public:
    explicit MoxMvcflLp2(IMpUnknown* host) : MpBase(host) {
        initializePin(0, pinInput);
        initializePin(1, pinCutoff);
        initializePin(2, pinResonance);
        initializePin(3, pinOutput);
    }
    ~MoxMvcflLp2() override = default;

    // The output moves with the audio input only; with a static input the filter rings
    // out for one block and the instance then sleeps, whatever cutoff and resonance do.
    void onPinsChanged() override {
        const bool streaming = pinInput.isStreaming();
        pinOutput.setStreaming(streaming);
        setSubProcess(&MoxMvcflLp2::subProcessFilter);
        setAllowSleep(!streaming);
    }

protected:
    void subProcessFilter(int32_t bufferOffset, int32_t sampleFrames) {
        ladder_filter::filterBlock(state, pinInput.getBuffer() + bufferOffset,
                                   pinCutoff.getBuffer() + bufferOffset,
                                   pinResonance.getBuffer() + bufferOffset,
                                   pinOutput.getBuffer() + bufferOffset, sampleFrames);
    }

    MpAudioPin<MP_IN> pinInput;
    MpAudioPin<MP_IN> pinCutoff;
    MpAudioPin<MP_IN> pinResonance;
    MpAudioPin<MP_OUT> pinOutput;

    ladder_filter::State state;  // kept across sleep
};

namespace {
[[maybe_unused]] const int32_t kRegistered =
    registerPlugin(MP_SUB_TYPE_AUDIO, u"My MOX MVCFL LP2", &createPlugin<MoxMvcflLp2>);
}
