// Stepper: a sixteen-step sequencer. Each rising gate edge moves to the next step and holds
// that step's input on the output; a rising reset edge jumps to a chosen place.
#include <algorithm>

#include "mp_sdk_audio.h"

using namespace qnmp;

namespace {

// The host's description of the module and its pins; Stepper.xml beside the library holds
// the same bytes. Kept in the library even though nothing here reads it.
// clang-format off
[[gnu::used]] const char kRegistrationXml[] =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?><PluginList>"
        "\t<Plugin id=\"QN Step Sequencer\" name=\"Step Sequencer\" category=\"BX\\sequencing\" graphicsApi=\"none\" helpUrl=\"Stepper.htm\">"
        "\t\t<Audio>"
        "\t\t\t<Pin id=\"0\" name=\"gate\" direction=\"in\" datatype=\"float\" rate=\"audio\" default=\"0\"/>"
        "\t\t\t<Pin id=\"1\" name=\"reset\" direction=\"in\" datatype=\"float\" rate=\"audio\" default=\"0\"/>"
        "\t\t\t<Pin id=\"2\" name=\"steps\" direction=\"in\" datatype=\"float\" rate=\"audio\" default=\"1.6\"/>"
        "\t\t\t<Pin id=\"3\" name=\"out\" direction=\"out\" datatype=\"float\" rate=\"audio\"/>"
        "\t\t\t<Pin id=\"4\" name=\"1\" direction=\"in\" datatype=\"float\" rate=\"audio\" default=\"0\"/>"
        "\t\t\t<Pin id=\"5\" name=\"2\" direction=\"in\" datatype=\"float\" rate=\"audio\" default=\"0\"/>"
        "\t\t\t<Pin id=\"6\" name=\"3\" direction=\"in\" datatype=\"float\" rate=\"audio\" default=\"0\"/>"
        "\t\t\t<Pin id=\"7\" name=\"4\" direction=\"in\" datatype=\"float\" rate=\"audio\" default=\"0\"/>"
        "\t\t\t<Pin id=\"8\" name=\"5\" direction=\"in\" datatype=\"float\" rate=\"audio\" default=\"0\"/>"
        "\t\t\t<Pin id=\"9\" name=\"6\" direction=\"in\" datatype=\"float\" rate=\"audio\" default=\"0\"/>"
        "\t\t\t<Pin id=\"10\" name=\"7\" direction=\"in\" datatype=\"float\" rate=\"audio\" default=\"0\"/>"
        "\t\t\t<Pin id=\"11\" name=\"8\" direction=\"in\" datatype=\"float\" rate=\"audio\" default=\"0\"/>"
        "\t\t\t<Pin id=\"12\" name=\"9\" direction=\"in\" datatype=\"float\" rate=\"audio\" default=\"0\"/>"
        "\t\t\t<Pin id=\"13\" name=\"10\" direction=\"in\" datatype=\"float\" rate=\"audio\" default=\"0\"/>"
        "\t\t\t<Pin id=\"14\" name=\"11\" direction=\"in\" datatype=\"float\" rate=\"audio\" default=\"0\"/>"
        "\t\t\t<Pin id=\"15\" name=\"12\" direction=\"in\" datatype=\"float\" rate=\"audio\" default=\"0\"/>"
        "\t\t\t<Pin id=\"16\" name=\"13\" direction=\"in\" datatype=\"float\" rate=\"audio\" default=\"0\"/>"
        "\t\t\t<Pin id=\"17\" name=\"14\" direction=\"in\" datatype=\"float\" rate=\"audio\" default=\"0\"/>"
        "\t\t\t<Pin id=\"18\" name=\"15\" direction=\"in\" datatype=\"float\" rate=\"audio\" default=\"0\"/>"
        "\t\t\t<Pin id=\"19\" name=\"16\" direction=\"in\" datatype=\"float\" rate=\"audio\" default=\"0\"/>"
        "\t\t\t<Pin id=\"20\" name=\"reset to\" direction=\"in\" datatype=\"float\" rate=\"audio\" default=\"0.1\"/>"
        "\t\t</Audio>"
        "\t</Plugin></PluginList>";
// clang-format on

constexpr int32_t kSteps = 16;

// Steps input as tenths, rounded to the nearest whole count (1.6 -> 16). Counts of 16 and
// above all act alike, as do counts of 0 and below, so the conversion is clamped to that
// range first and stays defined for NaN, infinities and huge values (NaN counts as 0).
int32_t stepCount(float steps) {
    const double n = static_cast<double>(steps) * 10.0 + 0.5;
    if (!(n > 0.0)) return 0;
    if (n >= kSteps) return kSteps;
    return static_cast<int32_t>(n);
}

// The step index a reset leaves, so that the next gate plays step trunc(10 * resetTo),
// limited to 1 .. 16. r = trunc(-10 * resetTo); every r from -1 up gives index 15 and every
// r from -16 down gives 14, so r is clamped to that range before the conversion (NaN counts
// as 0, which plays step 1 next).
int32_t resetTarget(float resetTo) {
    const double scaled = static_cast<double>(resetTo) * -10.0;
    int32_t r = -1;
    if (scaled <= -16.0)
        r = -16;
    else if (scaled < -1.0)
        r = static_cast<int32_t>(scaled);
    int32_t idx = -2 - r;
    if (idx >= kSteps - 2) idx = kSteps - 2;
    if (idx <= -1) idx = kSteps - 1;
    return idx;
}

}  // namespace

class Stepper : public MpBase {
public:
    explicit Stepper(IMpUnknown* host) : MpBase(host) {
        initializePin(0, gateIn);
        initializePin(1, resetIn);
        initializePin(2, stepsIn);
        initializePin(3, out);
        for (int32_t i = 0; i < kSteps; ++i) initializePin(4 + i, stepIn[i]);
        initializePin(20, resetToIn);
    }
    ~Stepper() override = default;

    // Any input change may move the held value, so the output streams again until the next
    // step change declares a new constant level.
    void onPinsChanged() override {
        out.setStreaming(true);
        setSubProcess(&Stepper::subProcessStep);
    }

protected:
    // Sample-and-hold of the current step's input: read afresh at each sub-block start and
    // at each step change, held in between. Between rising edges nothing but the two levels
    // changes, so the loop looks ahead for the next edge of either input, fills the held
    // value up to it in one go, and handles the edge's sample, reset first, then gate.
    void subProcessStep(int32_t bufferOffset, int32_t sampleFrames) {
        const float* gate = gateIn.getBuffer();
        const float* reset = resetIn.getBuffer();
        float* output = out.getBuffer();
        float value = stepIn[step_].getBuffer()[bufferOffset];
        bool resetWas = resetHigh_;
        bool gateWas = gateHigh_;
        const int32_t end = bufferOffset + sampleFrames;
        for (int32_t i = bufferOffset; i < end;) {
            int32_t edge = i;
            for (; edge < end; ++edge) {
                const bool resetHigh = reset[edge] > 0.0f;  // NaN is low
                const bool gateHigh = gate[edge] > 0.0f;
                if ((resetHigh & !resetWas) | (gateHigh & !gateWas)) break;
                resetWas = resetHigh;
                gateWas = gateHigh;
            }
            std::fill(output + i, output + edge, value);
            if (edge == end) break;

            const bool resetHigh = reset[edge] > 0.0f;
            if (resetHigh && !resetWas) {
                step_ = resetTarget(resetToIn.getBuffer()[edge]);
                value = changeStep(edge);
            }
            resetWas = resetHigh;

            const bool gateHigh = gate[edge] > 0.0f;
            if (gateHigh && !gateWas) {
                ++step_;
                if (step_ >= stepCount(stepsIn.getBuffer()[edge]) || step_ >= kSteps) step_ = 0;
                value = changeStep(edge);
            }
            gateWas = gateHigh;

            output[edge] = value;
            i = edge + 1;
        }
        resetHigh_ = resetWas;
        gateHigh_ = gateWas;
    }

private:
    // A new constant output level from sample i on: the value to hold, announced to the
    // host as the output no longer streaming (which also re-arms the sleep countdown).
    float changeStep(int32_t i) {
        const float value = stepIn[step_].getBuffer()[i];
        out.setStreaming(false, i);
        return value;
    }

    bool gateHigh_ = false;   // gate above 0 at the previous sample
    bool resetHigh_ = false;  // reset above 0 at the previous sample
    int32_t step_ = 15;       // 0 .. 15; index i plays the input named i + 1
    MpAudioPin<MP_IN> gateIn;
    MpAudioPin<MP_IN> resetIn;
    MpAudioPin<MP_IN> stepsIn;  // number of steps, as tenths
    MpAudioPin<MP_OUT> out;
    MpAudioPin<MP_IN> stepIn[kSteps];  // element i is pin 4 + i
    MpAudioPin<MP_IN> resetToIn;       // where a reset points, as tenths
};

namespace {
[[maybe_unused]] const int32_t kRegistered =
    registerPlugin(MP_SUB_TYPE_AUDIO, u"QN Step Sequencer", &createPlugin<Stepper>);
}
