// A pass-through with one fault chosen at build time (QN_FAULT_*), for qnhost validate's
// own tests: each fault is one a check must catch.
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "mp_sdk_audio.h"

using namespace qnmp;

#if defined(QN_FAULT_EXTRA_EXPORT)
// Exported beside the entry point (the library's version script names it).
extern "C" __attribute__((visibility("default"))) int qnBrokenExtra() {
    return 1;
}
#endif

#if defined(QN_FAULT_CRASH_ON_LOAD)
// A static constructor that faults: the library never finishes loading.
[[maybe_unused]] const int kCrashed = (std::raise(SIGSEGV), 0);
#endif
#if defined(QN_FAULT_CRASH_ON_UNLOAD)
// A static destructor that faults when the library is unloaded, after every case.
struct CrashOnUnload {
    ~CrashOnUnload() { std::raise(SIGSEGV); }
} g_crashOnUnload;
#endif

class Broken : public MpBase {
public:
    explicit Broken(IMpUnknown* host) : MpBase(host) {
        initializePin(0, signalIn);
        initializePin(1, signalOut);
    }

#if defined(QN_FAULT_QUERY_ANY)
    // Takes every id for one of its own.
    int32_t MP_STDCALL queryInterface(const MpGuid*, void** returnInterface) override {
        *returnInterface = static_cast<IMpPlugin*>(this);
        addRef();
        return MP_OK;
    }
#endif
#if defined(QN_FAULT_RELEASE_KEEPS)
    // Counts, but never destroys itself.
    int32_t MP_STDCALL addRef() override { return ++references_; }
    int32_t MP_STDCALL release() override { return --references_; }
    int32_t references_ = 0;
#endif

    void onPinsChanged() override {
#if defined(QN_FAULT_SLEEPS_STREAMING)
        // Lets the host rest it as soon as its input is static, the output still announced
        // streaming: the framework stops the routine there, which the host cannot see.
        signalOut.setStreaming(true);
        setSubProcess(&Broken::subProcess);
        setAllowSleep(!signalIn.isStreaming());
        return;
#endif
        // As a sound pass-through: the output streams when the input does, else it sleeps.
        bool streaming = signalIn.isStreaming();
#if defined(QN_FAULT_NEVER_SLEEPS) || defined(QN_FAULT_MOVES_WHILE_STATIC)
        streaming = false;
#endif
#if defined(QN_FAULT_STREAMS_WHILE_STATIC)
        streaming = true;  // and so never sleeps, though a static input gives a static output
#endif
        signalOut.setStreaming(streaming);
        setSubProcess(&Broken::subProcess);
#if defined(QN_FAULT_SLEEPS_ONCE)
        // The first static input lets it sleep; every later one announces a static output
        // but never lets it sleep.
        if (!streaming && staticDecisions_++ > 0) {
            setAllowSleep(false);
            return;
        }
#endif
#if defined(QN_FAULT_NEVER_SLEEPS)
        setAllowSleep(false);
#else
        setAllowSleep(!streaming);
#endif
    }

protected:
    void subProcess(int32_t bufferOffset, int32_t sampleFrames) {
        float* signal = signalIn.getBuffer() + bufferOffset;
        float* out = signalOut.getBuffer() + bufferOffset;
#if defined(QN_FAULT_ALLOCATE)
        std::vector<float> scratch(size_t(sampleFrames) + 1);
        (void)scratch;
#endif
#if defined(QN_FAULT_LOCK)
        const std::lock_guard<std::mutex> hold(lock_);
#endif
#if defined(QN_FAULT_CRASH_ON_ONE)
        if (sampleFrames == 1) std::raise(SIGSEGV);
#endif
#if defined(QN_FAULT_EXIT_ON_ONE)
        if (sampleFrames == 1) std::exit(0);  // ends the host's process as if all went well
#endif
#if defined(QN_FAULT_SYSTEM_CALL)
        (void)syscall(SYS_getpid);
#endif
#if defined(QN_FAULT_READ_PAST)
        // One past the end of the run, which at the end of a block is past the buffer.
        const volatile float past = signal[sampleFrames];
        (void)past;
#endif
#if defined(QN_FAULT_READ_BEFORE)
        const volatile float before = signal[-1];
        (void)before;
#endif
#if defined(QN_FAULT_HANG)
        for (volatile int forever = 1; forever;) {
        }
#endif
        for (int32_t i = 0; i < sampleFrames; ++i) {
            float y = signal[i];
#if defined(QN_FAULT_SLOW_ON_SUBNORMAL)
            // Far slower than any hardware assist: the ratio stands out on a loaded machine.
            if (std::fpclassify(y) == FP_SUBNORMAL)
                for (volatile int spin = 0; spin < 3000; ++spin) {
                }
#endif
#if defined(QN_FAULT_NAN_AT_ONE_LEVEL)
            if (y == 0.5f) y = std::nanf("");
#endif
#if defined(QN_FAULT_MOVES_WHILE_STATIC)
            y += float(++ramp_) * 1e-4f;
#endif
#if defined(QN_FAULT_GAIN_BLOWUP)
            y *= 1000.0f;
#endif
#if defined(QN_FAULT_SKIP_ONE_SAMPLE)
            if (bufferOffset + i == 3) continue;
#endif
            out[i] = y;
#if defined(QN_FAULT_MODIFY_INPUT)
            signal[i] = 0.25f;
#endif
        }
#if defined(QN_FAULT_WRITE_PAST)
        out[sampleFrames] = 0.0f;
#endif
    }

    MpAudioPin<MP_IN> signalIn;
    MpAudioPin<MP_OUT> signalOut;
    int32_t ramp_ = 0;
    int32_t staticDecisions_ = 0;
#if defined(QN_FAULT_LOCK)
    std::mutex lock_;
#endif
};

namespace {
[[maybe_unused]] const int32_t kRegistered =
    registerPlugin(MP_SUB_TYPE_AUDIO, u"Validate Broken", &createPlugin<Broken>);
}
