// ZL_PitchShifter: shifts the pitch of a mono signal after an optional pre-delay. A
// circular delay line is read by two taps half a window apart that move at the shifted
// speed; a crossfade law silences each tap around the moment it jumps.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "QNGUI_base.h"
#include "QNModule_base.h"
#include "QNPin.h"

namespace {

const char kAbout[] =
    "Audio Pitch Shifter with Pre-Delay(Dual windowing)\n"
    "Ver:2.91 - part of the Quarnel module collection\n"
    "\n"
    "**NOTE Max Pre-Delay & Window(ms) is for 44.1/48Khz system : Use Half Max Range for 96Khz "
    "support**\n"
    "\n"
    "Pre-Delay(ms): Delay time\n"
    "Pitch Shift: Amount to shift the pitch either by Semitones or Octaves\n"
    "Pitch Shift Mode: 1v/Octave or 1v/Semitone or Ratio control\n"
    "Window(ms): buffering window size, smaller increases noise, larger creates echos\n"
    "   Good general range is 60-100ms\n"
    "System: Various window crossfading systems - use whichever sounds best for your pitch "
    "setting\n"
    "   Generally A or C should be used for shifts over 2 semitones\n"
    "   B or D are best used for small shifts only and should give a cleaner sound\n"
    "Wave Quality: Low is OK for small shifts (detuning) and uses Less CPU\n"
    "   High is recommended esp for shifting beyond several semitones\n"
    "Gate(Poly Reset): Link if used in a Polyphonic chain\n"
    "\n"
    "This module may be used freely in any patch, private or commercial, and passed on\n"
    "unchanged. It comes as it is, without warranty of any kind.";

enum Pin : int32_t {
    kAudioIn = 0,
    kPreDelay = 1,
    kPitch = 2,
    kWindow = 3,
    kOut = 4,
    kSystem = 5,
    kWaveQuality = 6,
    kPitchMode = 7,
    kActive = 8,
    kMonoMode = 9,
    kGate = 10,
};

constexpr int32_t kLineLength = 65536;          // a power of two, so every index is masked
constexpr int32_t kLineSize = kLineLength + 1;  // plus the guard copy of element 0
constexpr uint32_t kIndexMask = 0xFFFF;

constexpr float kOctaveFactor = 10.0f;
constexpr float kSemitoneFactor = 0.8333333f;
constexpr float kDefaultWindow = 6.0f;  // 60 ms

// Only the increment's fraction moves the taps. Above this it is cut to that fraction,
// which bounds the phase within a call so that the floors below stay defined.
constexpr double kMaxIncrement = 2147483648.0;

// The nearest integer (ties to even in the host's default mode), held inside int32 and 0
// for NaN, so that no pin value can make the conversion undefined.
int32_t NearestInt(float v) {
    const float r = std::nearbyint(v);
    if (r >= 2147483648.0f) return INT32_MAX;
    if (r >= -2147483648.0f) return static_cast<int32_t>(r);
    return r < 0.0f ? INT32_MIN : 0;
}

// floor for |x| < 2^63, without a library call.
inline double FloorPhase(double x) {
    const double t = static_cast<double>(static_cast<int64_t>(x));
    return t > x ? t - 1.0 : t;
}

// floor for |x| < 2^31.
inline int32_t FloorIndex(double x) {
    const int32_t t = static_cast<int32_t>(x);
    return static_cast<double>(t) > x ? t - 1 : t;
}

// Tap gains at phase fraction d, e = 1 - d: near tap g1, far tap g2.
struct CrossfadeA {
    static double Near(double, double e) {
        const double e2 = e * e;
        return 1.0 - e2 * e2;
    }
    static double Far(double, double e) { return e; }
};
struct CrossfadeB {
    static double Near(double, double e) {
        const double e2 = e * e, e4 = e2 * e2, e8 = e4 * e4;
        return 1.0 - e8 * e8;
    }
    static double Far(double, double e) {
        const double e2 = e * e;
        return e2 * e2;
    }
};
struct CrossfadeC {
    static double Near(double, double e) { return 1.0 - e * e; }
    static double Far(double d, double) { return 1.0 - d * d; }
};
struct CrossfadeD {
    static double Near(double, double e) {
        const double e2 = e * e, e4 = e2 * e2, e8 = e4 * e4, e16 = e8 * e8;
        return 1.0 - e16 * e16;
    }
    static double Far(double, double e) {
        const double e2 = e * e, e4 = e2 * e2;
        return e4 * e4;
    }
};

}  // namespace

class Module : public QNModule_base {
public:
    Module(QNHostCallback callback, void* host_handle) : QNModule_base(callback, host_handle) {}

    bool GetPinProperties(int32_t index, QNPinProperties* p) override {
        switch (index) {
            case kAudioIn:
                DescribePin(p, &audioIn, DR_IN, DT_FSAMPLE, "Audio", "0", nullptr, IO_FLAG_0200);
                return true;
            case kPreDelay:
                DescribePin(p, &preDelayIn, DR_IN, DT_FSAMPLE, "Pre-Delay (ms)", "0.000",
                            "1000,0,1000,0");
                return true;
            case kPitch:
                DescribePin(p, &pitchIn, DR_IN, DT_FSAMPLE, "Pitch Shift", "0.000", "2,-3,2,-3");
                return true;
            case kWindow:
                DescribePin(p, &windowIn, DR_IN, DT_FSAMPLE, "Window (ms)", "60.000",
                            "300,1,300,1");
                return true;
            case kOut:
                DescribePin(p, &audioOut, DR_OUT, DT_FSAMPLE, "Out", nullptr);
                return true;
            case kSystem:
                DescribePin(p, &system, DR_IN, DT_CHOICE, "System", "0", "Bypass,A,B,C,D");
                return true;
            case kWaveQuality:
                DescribePin(p, &waveQuality, DR_IN, DT_CHOICE, "Wave Quality", "1", "Low,High");
                return true;
            case kPitchMode:
                DescribePin(p, &pitchMode, DR_IN, DT_CHOICE, "Pitch Shift Mode", "1",
                            "Octave,Semitone,Ratio");
                return true;
            case kActive:
                DescribePin(p, &active, DR_IN, DT_CHOICE, "Active", "0", "OFF,ON");
                return true;
            case kMonoMode:
                DescribePin(p, &monoMode, DR_IN, DT_CHOICE, "Midi_to_CV:Mono Mode(Poly Reset)", "0",
                            "On=1,Off=0");
                return true;
            case kGate:
                DescribePin(p, &gateIn, DR_IN, DT_FSAMPLE, "Midi_to_CV:Gate(Poly Reset)", "0");
                return true;
            default:
                return false;
        }
    }

    void Open() override {
        QNModule_base::Open();
        blockSize = BlockSize();
        // A host may report fewer pins than described; then there is no output to tell.
        statusPin = PinCount() > kOut ? GetPin(kOut) : nullptr;
        delayScale = static_cast<float>(SampleRate() * 0.01);
        windowScale = delayScale * 0.5f;
        // The line is had here, never in the event entry, which a host may call from its
        // audio thread; "Active" ON clears it. A repeated MD_OPEN keeps it, and a shifting
        // routine gives way to silence until "Active" switches it on again.
        if (delayLine) SetSubProcess<&Module::processSilence>();
        else AllocateLine();
        lineInUse = false;
        phase = 0.5;
        monoMode = 0;
        resetArmed = 0;
        halfWindow = WindowSamples(kDefaultWindow);
    }

    void OnReset() override {
        if (monoMode != 0) resetArmed = -1;
    }

    void OnPinStatusChange(QNPin* pin) override {
        const int32_t s = pin->m_status == ST_STREAMING ? 2 : 1;
        switch (pin->m_index) {
            case kAudioIn:
                audioStatus = s;
                return;
            case kPreDelay:
                preDelayUpdate = s;
                return;
            case kPitch:
                pitchUpdate = s;
                return;
            case kWindow:
                windowUpdate = s;
                return;
            case kPitchMode:
                pitchFactor = pitchMode == 0 ? kOctaveFactor : kSemitoneFactor;
                if (pitchUpdate == 0) pitchUpdate = 1;
                return;
            case kGate:
                GateReset(pin);
                return;
            case kActive:
                ResetPhase();
                if (active == 0) {
                    lineInUse = false;
                    SetSubProcess<&Module::processSilence>();
                    if (statusPin != nullptr)
                        statusPin->TransmitStatus(SampleClock(), ST_CHANGE_ONCE);
                } else {
                    // Switched on from off: a fresh line; ON again keeps what it holds.
                    if (!lineInUse) ClearLine();
                    lineInUse = true;
                    if (statusPin != nullptr)
                        statusPin->TransmitStatus(SampleClock(), ST_STREAMING);
                }
                break;
            default:
                break;
        }
        SelectRoutine();
        sleepCountdown = blockSize;
    }

private:
    void SelectRoutine() {
        if (active == 0) return;
        if (system == 0) {
            SetSubProcess<&Module::processBypass>();
            return;
        }
        if (system < 1 || system > 4) return;
        if (!delayLine) {  // the line could not be had: stay silent rather than shift
            SetSubProcess<&Module::processSilence>();
            return;
        }
        switch (system) {
            case 1:
                SetSubProcess<&Module::processSystemA>();
                break;
            case 2:
                SetSubProcess<&Module::processSystemB>();
                break;
            case 3:
                SetSubProcess<&Module::processSystemC>();
                break;
            default:
                SetSubProcess<&Module::processSystemD>();
                break;
        }
    }

    void ResetPhase() {
        if (system == 0 || system == 1 || system == 3) {
            phase = 0.0;
        } else if (system == 2 || system == 4) {
            phase = 0.5;
        }
    }

    void AllocateLine() {
        indexMask = static_cast<int32_t>(kIndexMask);
        delayLine.reset(new (std::nothrow) float[kLineSize]);
        ClearLine();
    }

    // A fresh silent line (none when it could not be had: silence).
    void ClearLine() {
        if (delayLine) std::memset(delayLine.get(), 0, sizeof(float) * kLineSize);
        writeIndex = 0;
    }

    // A positive gate clears the line at a new note; in mono mode only the first after a
    // reset does.
    void GateReset(QNPin* pin) {
        if (monoMode != 0 && resetArmed == 0) return;
        if (!(pin->CurrentSample() > 0.0f)) return;
        resetArmed = 0;
        if (active == 0 || !delayLine) return;
        std::memset(delayLine.get(), 0, sizeof(float) * kLineSize);
        ResetPhase();
    }

    int32_t WindowSamples(float v) const {
        const int32_t w = NearestInt(v * windowScale);
        return w != 0 ? w : 1;  // an empty window would leave the increment undefined
    }

    // Pre-delay, pitch and window, taken at the call's first sample: once after a change,
    // or on every call while their pins stream.
    void UpdateParameters(int32_t s) {
        if (preDelayUpdate != 0) {
            if (preDelayUpdate == 1) preDelayUpdate = 0;
            preDelaySamples = NearestInt(preDelayIn[s] * delayScale);
        }
        bool pitchChanged = false;
        if (pitchUpdate != 0) {
            if (pitchUpdate == 1) pitchUpdate = 0;
            if (pitchMode == 2) {
                ratioMinusOne = (pitchIn[s] - 0.1f) * 10.0f;
            } else {
                const float exponent = pitchIn[s] * pitchFactor;
                ratioMinusOne = std::pow(2.0, static_cast<double>(exponent)) - 1.0;
            }
            pitchChanged = true;
        }
        if (pitchChanged || windowUpdate != 0) {
            if (windowUpdate == 1) windowUpdate = 0;
            halfWindow = WindowSamples(windowIn[s]);
            double increment = -ratioMinusOne / halfWindow;
            if (!std::isfinite(increment)) {
                increment = 0.0;  // no usable ratio: hold the read position
            } else if (std::fabs(increment) > kMaxIncrement) {
                increment = std::fmod(increment, 1.0);
            }
            phaseIncrement = increment;
        }
    }

    // Samples are taken a stretch at a time: first the taps' offsets, fractions and gains
    // from the phase, then the writes and reads. Each pass alone has a short chain per
    // sample, so the processor overlaps many more samples than in one loop that does it all;
    // every operation is the same, in the same order for each sample.
    static constexpr int32_t kStretch = 64;

    template <class Gains, bool High>
    void Shift(int32_t start, int32_t count) {
        float* const line = delayLine.get();
        const float* in = audioIn + start;
        float* out = audioOut + start;
        const uint32_t w = static_cast<uint32_t>(halfWindow);
        const double window = halfWindow;
        const uint32_t p = static_cast<uint32_t>(preDelaySamples);
        const double increment = phaseIncrement;
        double ph = phase;
        int32_t wi = writeIndex;
        int32_t offset[kStretch];
        double fraction[kStretch], nearGain[kStretch], farGain[kStretch];
        for (int32_t base = 0; base < count; base += kStretch) {
            const int32_t n = std::min(kStretch, count - base);
            for (int32_t i = 0; i < n; ++i) {
                const double d = ph - FloorPhase(ph);
                const double x = d * window;
                const int32_t j = FloorIndex(x);
                offset[i] = j;
                fraction[i] = x - j;
                const double e = 1.0 - d;
                farGain[i] = Gains::Far(d, e);
                nearGain[i] = Gains::Near(d, e);
                ph += increment;
            }
            for (int32_t i = 0; i < n; ++i) {
                if (--wi < 0) {
                    line[kLineLength] = line[0];
                    wi = kLineLength - 1;
                }
                std::memcpy(&line[wi], &in[base + i], sizeof(float));

                const uint32_t i1 =
                    (static_cast<uint32_t>(offset[i]) + p + static_cast<uint32_t>(wi)) & kIndexMask;
                const uint32_t i2 = (i1 + w) & kIndexMask;
                double s1, s2;
                if (High) {
                    const double f = fraction[i];
                    const double a1 = line[i1], a2 = line[i2];
                    s1 = a1 + f * (line[i1 + 1] - a1);
                    s2 = a2 + f * (line[i2 + 1] - a2);
                } else {
                    s1 = line[i1];
                    s2 = line[i2];
                }
                out[base + i] = static_cast<float>(s2 * farGain[i] + s1 * nearGain[i]);
            }
        }
        phase = ph - FloorPhase(ph);
        writeIndex = wi;
    }

    template <class Gains>
    void ShiftCall(int32_t start, int32_t count) {
        // An empty call has no first sample; a pending update waits for the next call.
        if (count <= 0) return;
        UpdateParameters(start);
        if (waveQuality != 0) {
            Shift<Gains, true>(start, count);
        } else {
            Shift<Gains, false>(start, count);
        }
    }

    void processSystemA(int32_t start, int32_t count) { ShiftCall<CrossfadeA>(start, count); }
    void processSystemB(int32_t start, int32_t count) { ShiftCall<CrossfadeB>(start, count); }
    void processSystemC(int32_t start, int32_t count) { ShiftCall<CrossfadeC>(start, count); }
    void processSystemD(int32_t start, int32_t count) { ShiftCall<CrossfadeD>(start, count); }

    void CountDownToSleep(int32_t count) {
        sleepCountdown -= count;
        if (sleepCountdown <= 0) {
            sleepCountdown = 0;  // stays there (and cannot run past INT32_MIN) while asked again
            CallHost(HC_IDLE, 0, 0, nullptr, 0.0f);
        }
    }

    void processBypass(int32_t start, int32_t count) {
        if (audioStatus == 1) CountDownToSleep(count);
        std::memmove(audioOut + start, audioIn + start, sizeof(float) * static_cast<size_t>(count));
    }

    void processSilence(int32_t start, int32_t count) {
        CountDownToSleep(count);
        std::memset(audioOut + start, 0, sizeof(float) * static_cast<size_t>(count));
    }

    static float delayScale;   // samples per unit of pre-delay value; every Open rewrites it
    static float windowScale;  // delayScale / 2: a window value gives half its length

    std::unique_ptr<float[]> delayLine;  // 65 536 samples plus the guard, from the first open
    bool lineInUse = false;              // switched on since the line was last cleared
    float* audioIn = nullptr;
    float* audioOut = nullptr;
    float* windowIn = nullptr;
    float* pitchIn = nullptr;
    float* gateIn = nullptr;
    float* preDelayIn = nullptr;
    int32_t preDelaySamples = 0;
    int32_t preDelayUpdate = 0;  // 0 none, 1 once, 2 every call
    double phase = 0.5;
    double phaseIncrement = 0.0;
    double ratioMinusOne = 0.0;
    float pitchFactor = kSemitoneFactor;
    int32_t writeIndex = 0;  // newest sample; counts down
    int32_t halfWindow = 1;  // W: half the window, and the distance between the taps
    int32_t indexMask = static_cast<int32_t>(kIndexMask);
    int32_t blockSize = 0;
    int32_t sleepCountdown = 0;
    int32_t resetArmed = 0;
    int32_t pitchUpdate = 0;
    int32_t windowUpdate = 0;
    int32_t audioStatus = 1;  // 1 static, 2 streaming
    QNPin* statusPin = nullptr;
    int16_t waveQuality = 1;
    int16_t active = 0;
    int16_t system = 0;
    int16_t pitchMode = 1;
    int16_t monoMode = 0;
};

float Module::delayScale = 441.0f;
float Module::windowScale = 220.5f;

// The GUI object answers the host's GUI requests with the base's defaults.
class GuiModule : public QNGUI_base {
public:
    GuiModule(QNHostCallback callback, void* host_handle) : QNGUI_base(callback, host_handle) {}
    ~GuiModule() override {}
};

const QNModuleDescription qn_module_description = {"ZL_PitchShifter", "PitchShifter_ZL2007", kAbout,
                                                   QNCreateModule<Module>, QNCreateGui<GuiModule>};
