// ZL_Stereo_Balance: volume with a linear or square law, balance with one of three laws or
// a stereo-width control, and an optional output swap. Every mode and special value has a
// routine of its own, chosen on each pin-status change, so no sample loop tests a mode.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "BalanceLaws.h"
#include "QNGUI_base.h"
#include "QNModule_base.h"
#include "QNPin.h"
#include "qn_isa_gen2.h"

namespace {

const char kAbout[] =
    "Stereo Balance\n"
    "Ver:2.90 - part of the Quarnel module suite\n"
    "\n"
    "Features:\n"
    "Volume Modes:\n"
    "   Linear: +/- multiplication (*for dB control use ZL_dB_to_Level)\n"
    "   Analogue: Exponential (Exp of -ve Vol = +ve)\n"
    "Balance Modes:-\n"
    "   Linear\n"
    "   Analogue1 - Fast Rolloff\n"
    "   Analogue2 - Slow Rolloff\n"
    "   Width: Balance[0]= Mono : Balance[+/-5]= STEREO\n"
    "Option to Swap the stereo outputs. Useful for FX\n"
    "\n"
    "Free to use in any patch, private or commercial, and to pass on unchanged.\n"
    "It comes as it is, without warranty of any kind.";

enum Pin : int32_t {
    kAudioL = 0,
    kAudioR = 1,
    kVolume = 2,
    kBalance = 3,
    kLeft = 4,
    kRight = 5,
    kBalanceMode = 6,
    kSwapOutputs = 7,
    kVolumeMode = 8,
};

enum BalanceMode : int16_t { kLinear = 0, kAnalogue1 = 1, kAnalogue2 = 2, kWidth = 3 };

// What the cached values hold while their pin streams. They never equal a special value
// of the routine choice, so a streaming control always gets a per-sample routine.
constexpr float kStreamingAudio = 1.0f;
constexpr float kStreamingControl = 2.0f;

// All bits clear: +0.0, but not -0.0.
bool IsPositiveZero(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits == 0;
}

using stereo_balance::BalanceAnalogue1;
using stereo_balance::BalanceAnalogue2;
using stereo_balance::BalanceLinear;
using stereo_balance::VolumeAnalogue;
using stereo_balance::VolumeLinear;

}  // namespace

class Module : public QNModule_base {
public:
    Module(QNHostCallback callback, void* host_handle) : QNModule_base(callback, host_handle) {}

    bool GetPinProperties(int32_t index, QNPinProperties* p) override {
        switch (index) {
            case kAudioL:
                DescribePin(p, &inLeft, DR_IN, DT_FSAMPLE, "Audio_L", "0", nullptr, IO_FLAG_0200);
                return true;
            case kAudioR:
                DescribePin(p, &inRight, DR_IN, DT_FSAMPLE, "Audio_R", "0", nullptr, IO_FLAG_0200);
                return true;
            case kVolume:
                DescribePin(p, &volume, DR_IN, DT_FSAMPLE, "Volume 10=100%", "10.00", nullptr, 0);
                return true;
            case kBalance:
                DescribePin(p, &balance, DR_IN, DT_FSAMPLE, "Balance +/-5", "0.00", "5,-5,5,-5", 0);
                return true;
            case kLeft:
                DescribePin(p, &outLeft, DR_OUT, DT_FSAMPLE, "Left", nullptr, nullptr, 0);
                return true;
            case kRight:
                DescribePin(p, &outRight, DR_OUT, DT_FSAMPLE, "Right", nullptr, nullptr, 0);
                return true;
            case kBalanceMode:
                DescribePin(p, &balanceMode, DR_IN, DT_CHOICE, "Balance Mode", "0",
                            "Linear,Analogue1,Analogue2,Width", 0);
                return true;
            case kSwapOutputs:
                DescribePin(p, &swapOutputs, DR_IN, DT_CHOICE, "Swap Outputs", "0", "Inline,Swap",
                            0);
                return true;
            case kVolumeMode:
                DescribePin(p, &volumeMode, DR_IN, DT_CHOICE, "Volume Mode", "0", "Linear,Analogue",
                            0);
                return true;
            default:
                return false;
        }
    }

    void Open() override {
        QNModule_base::Open();
        blockSize = BlockSize();
        // A host may report fewer pins than described; outputs it lacks are not told.
        statusPinLeft = PinCount() > kLeft ? GetPin(kLeft) : nullptr;
        statusPinRight = PinCount() > kRight ? GetPin(kRight) : nullptr;
        Use<&Module::processLinearLin>();
    }

    void OnPinStatusChange(QNPin* pin) override {
        const bool streaming = pin->m_status == ST_STREAMING;
        switch (pin->m_index) {
            case kAudioL:
                staticLeft = streaming ? kStreamingAudio : pin->CurrentSample();
                leftStreaming = streaming ? 1 : 0;
                break;
            case kAudioR:
                staticRight = streaming ? kStreamingAudio : pin->CurrentSample();
                rightStreaming = streaming ? 1 : 0;
                break;
            case kVolume:
                staticVolume = streaming ? kStreamingControl : pin->CurrentSample();
                volumeStreaming = streaming ? 1 : 0;
                break;
            case kBalance:
                staticBalance = streaming ? kStreamingControl : pin->CurrentSample();
                balanceStreaming = streaming ? 1 : 0;
                break;
            default:  // outputs and choices: the choices are already in their variables
                break;
        }

        SelectRoutine();
        controlsStreaming = balanceStreaming + volumeStreaming;

        // A streaming input never makes its product zero (its marker stands in for it).
        const bool audible =
            staticLeft * staticVolume != 0.0f || staticRight * staticVolume != 0.0f;
        const int32_t status = audible && leftStreaming + rightStreaming + controlsStreaming != 0
                                   ? ST_STREAMING
                                   : ST_CHANGE_ONCE;
        const int32_t now = SampleClock();
        if (statusPinLeft != nullptr) statusPinLeft->TransmitStatus(now, status);
        if (statusPinRight != nullptr) statusPinRight->TransmitStatus(now, status);

        sleepArmed = status == ST_CHANGE_ONCE ? 1 : 0;
        sleepCountdown = blockSize;
    }

    // The eleven process routines: (start offset, sample count) of every buffer.
    void processCopy(int32_t s, int32_t c) {
        SleepStep(c);
        const Routed o = Route(s);
        std::memcpy(o.a, inLeft + s, sizeof(float) * size_t(c));
        std::memcpy(o.b, inRight + s, sizeof(float) * size_t(c));
    }
    void processVolumeLin(int32_t s, int32_t c) { VolumeOnly<VolumeLinear>(s, c); }
    void processVolumeAna(int32_t s, int32_t c) { VolumeOnly<VolumeAnalogue>(s, c); }
    void processLinearLin(int32_t s, int32_t c) { Balance<BalanceLinear, VolumeLinear>(s, c); }
    void processLinearAna(int32_t s, int32_t c) { Balance<BalanceLinear, VolumeAnalogue>(s, c); }
    void processAnalogue1Lin(int32_t s, int32_t c) {
        Balance<BalanceAnalogue1, VolumeLinear>(s, c);
    }
    void processAnalogue1Ana(int32_t s, int32_t c) {
        Balance<BalanceAnalogue1, VolumeAnalogue>(s, c);
    }
    void processAnalogue2Lin(int32_t s, int32_t c) {
        Balance<BalanceAnalogue2, VolumeLinear>(s, c);
    }
    void processAnalogue2Ana(int32_t s, int32_t c) {
        Balance<BalanceAnalogue2, VolumeAnalogue>(s, c);
    }
    void processWidthLin(int32_t s, int32_t c) { Width<VolumeLinear>(s, c); }
    void processWidthAna(int32_t s, int32_t c) { Width<VolumeAnalogue>(s, c); }

private:
    // The routine R on this library's path.
    template <auto R>
    void Use() {
        SetSubProcess(qn::isa::entry<R>());
    }

    // Where A and B go: Inline A left, B right; any other swap value the other way round.
    struct Routed {
        float* a;
        float* b;
    };
    Routed Route(int32_t s) const {
        return swapOutputs == 0 ? Routed{outLeft + s, outRight + s}
                                : Routed{outRight + s, outLeft + s};
    }

    void SelectRoutine() {
        const bool analogue = volumeMode != 0;
        if (balanceMode == kWidth) {
            if (std::fabs(staticBalance) != 0.5f) {
                analogue ? Use<&Module::processWidthAna>() : Use<&Module::processWidthLin>();
            } else if (staticVolume == 1.0f) {
                Use<&Module::processCopy>();
            } else {
                analogue ? Use<&Module::processVolumeAna>() : Use<&Module::processVolumeLin>();
            }
            return;
        }
        if (IsPositiveZero(staticBalance)) {
            if (staticVolume == 1.0f) {
                Use<&Module::processCopy>();
            } else {
                analogue ? Use<&Module::processVolumeAna>() : Use<&Module::processVolumeLin>();
            }
            return;
        }
        switch (balanceMode) {
            case kLinear:
                analogue ? Use<&Module::processLinearAna>() : Use<&Module::processLinearLin>();
                break;
            case kAnalogue1:
                analogue ? Use<&Module::processAnalogue1Ana>()
                         : Use<&Module::processAnalogue1Lin>();
                break;
            default:
                analogue ? Use<&Module::processAnalogue2Ana>()
                         : Use<&Module::processAnalogue2Lin>();
                break;
        }
    }

    // Static outputs: one more block size of samples, then ask to sleep on every call.
    // The countdown stops at the first value at or below zero, so a host that keeps
    // calling never wraps it.
    void SleepStep(int32_t c) {
        if (sleepArmed == 0) return;
        if (sleepCountdown > 0) sleepCountdown -= c;
        if (sleepCountdown <= 0) CallHost(HC_IDLE, 0, 0, nullptr, 0.0f);
    }

    // out = in × gain on both sides, one side after the other: each loop then checks one
    // pair of buffers for overlap rather than four, which a short call notices. A sample
    // depends only on the samples at its own position, so outputs that are inputs too
    // (swapped or not) get the same values either way.
    static void Scale(const float* l, const float* r, float gain_l, float gain_r, Routed o,
                      int32_t c) {
        for (int32_t i = 0; i < c; ++i) o.a[i] = l[i] * gain_l;
        for (int32_t i = 0; i < c; ++i) o.b[i] = r[i] * gain_r;
    }

    template <class Vol>
    void VolumeOnly(int32_t s, int32_t c) {
        SleepStep(c);
        if (c <= 0) return;  // the static paths read the first sample; an empty call has none
        const Routed o = Route(s);
        const float* l = inLeft + s;
        const float* r = inRight + s;
        if (volumeStreaming != 0) {
            const float* v = volume + s;
            for (int32_t i = 0; i < c; ++i) {
                const float g = Vol::Gain(v[i]);
                o.a[i] = g * l[i];
                o.b[i] = g * r[i];
            }
        } else {
            const float g = Vol::Gain(volume[s]);
            Scale(l, r, g, g, o, c);
        }
    }

    // A = L × G × gl, B = R × G × gr.
    template <class Law, class Vol>
    void Balance(int32_t s, int32_t c) {
        SleepStep(c);
        if (c <= 0) return;  // the static paths read the first sample; an empty call has none
        const Routed o = Route(s);
        const float* l = inLeft + s;
        const float* r = inRight + s;
        if (controlsStreaming != 0) {
            const float* v = volume + s;
            const float* bal = balance + s;
            // Eight frames a pass: the count and branch of the loop serve twice the work.
#pragma GCC unroll 2
            for (int32_t i = 0; i < c; ++i) {
                float gl, gr;
                Law::Gains(bal[i], gl, gr);
                const float g = Vol::Gain(v[i]);
                o.a[i] = l[i] * g * gl;
                o.b[i] = r[i] * g * gr;
            }
        } else {
            float gl, gr;
            Law::Gains(balance[s], gl, gr);
            const float g = Vol::Gain(volume[s]);
            Scale(l, r, g * gl, g * gr, o, c);
        }
    }

    // w = |b|, k = 1 - 2w, h = (0.5 + w) G; A = h (L + k R), B = h (R + k L).
    template <class Vol>
    void Width(int32_t s, int32_t c) {
        SleepStep(c);
        if (c <= 0) return;  // the static paths read the first sample; an empty call has none
        const Routed o = Route(s);
        const float* l = inLeft + s;
        const float* r = inRight + s;
        if (controlsStreaming != 0) {
            const float* v = volume + s;
            const float* bal = balance + s;
            // Eight frames a pass: the count and branch of the loop serve twice the work.
#pragma GCC unroll 2
            for (int32_t i = 0; i < c; ++i) {
                // Both inputs read before either output is written: the compiler then loads
                // each once, instead of again after a store that might have changed it.
                const float L = l[i], R = r[i];
                const float w = std::fabs(bal[i]);
                const float k = 1.0f - 2.0f * w;
                const float h = (0.5f + w) * Vol::Gain(v[i]);
                o.a[i] = h * (L + k * R);
                o.b[i] = h * (R + k * L);
            }
        } else if (!IsPositiveZero(staticBalance)) {
            const float w = std::fabs(balance[s]);
            const float k = 1.0f - 2.0f * w;
            const float h = (0.5f + w) * Vol::Gain(volume[s]);
            for (int32_t i = 0; i < c; ++i) {
                const float L = l[i], R = r[i];
                o.a[i] = h * (L + k * R);
                o.b[i] = h * (R + k * L);
            }
        } else {  // balance +0.0: mono
            const float g = 0.5f * Vol::Gain(volume[s]);
            for (int32_t i = 0; i < c; ++i) {
                const float mono = g * (l[i] + r[i]);
                o.a[i] = mono;
                o.b[i] = mono;
            }
        }
    }

    // Cached state starts as "nothing streams, not armed, Linear, Inline".
    float* inLeft = nullptr;
    float* inRight = nullptr;
    float* outLeft = nullptr;
    float* outRight = nullptr;
    float* balance = nullptr;
    float* volume = nullptr;
    float staticLeft = 0.0f;     // pin 0 when static, else kStreamingAudio
    float staticRight = 0.0f;    // pin 1 when static, else kStreamingAudio
    float staticVolume = 0.0f;   // pin 2 when static, else kStreamingControl
    float staticBalance = 0.0f;  // pin 3 when static, else kStreamingControl
    QNPin* statusPinLeft = nullptr;
    QNPin* statusPinRight = nullptr;
    int32_t blockSize = 0;
    int32_t sleepCountdown = 0;
    int32_t sleepArmed = 0;
    int32_t balanceStreaming = 0;
    int32_t volumeStreaming = 0;
    int32_t leftStreaming = 0;
    int32_t rightStreaming = 0;
    int32_t controlsStreaming = 0;
    int16_t balanceMode = kLinear;
    int16_t swapOutputs = 0;
    int16_t volumeMode = 0;
};

// The GUI object: the base's defaults are all this module needs.
class GuiModule : public QNGUI_base {
public:
    GuiModule(QNHostCallback callback, void* host_handle) : QNGUI_base(callback, host_handle) {}
    ~GuiModule() override {}
};

const QNModuleDescription qn_module_description = {"ZL_Stereo_Balance", "ST_Bal_Vol_ZL2003", kAbout,
                                                   QNCreateModule<Module>, QNCreateGui<GuiModule>};
