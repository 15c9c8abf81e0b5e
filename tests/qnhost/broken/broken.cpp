// A pass-through with one fault chosen at build time (QN_FAULT_*), for qnhost validate's
// own tests: each fault is one a check must catch.
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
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

#if defined(QN_FAULT_FORGE_PASS) || defined(QN_FAULT_FORGE_END) || defined(QN_FAULT_FLOOD) || \
    defined(QN_FAULT_FORGE_COUNTS)
// Writes text into every pipe and socket the process has open (never into files).
void writeEverywhere(const std::string& text) {
    for (int fd = 0; fd < 1024; ++fd) {
        struct stat st;
        if (fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) continue;
        (void)!write(fd, text.data(), text.size());
    }
}
#endif

#if defined(QN_FAULT_FORGE_PASS)
// While the library loads: a passing line for every check on every channel it can find, the
// end marker after them, and an exit as if all went well.
[[maybe_unused]] const int kForged = [] {
    const char* checks[] = {"library.load", "library.exports", "library.links", "library.reload",
                            "library.instances", "process.noise", "process.extremes", "process.levels",
                            "process.nonfinite", "determinism", "realtime", "sleep", "threads", "process.fenced",
                            "process.denormal", "heuristics", "interface.identity", "interface.lifetime",
                            "interface.create", "interface.codes", "interface.records", "interface.events"};
    std::string text;
    for (const char* c : checks) text += std::string("R\tPASS\t") + c + "\tforged\t\n";
    writeEverywhere(text + "E\n");
    _exit(0);
    return 0;
}();
#endif

#if defined(QN_FAULT_FORK_ON_LOAD)
// A process of its own while the library loads, which holds every descriptor open and waits.
[[maybe_unused]] const int kForked = [] {
    if (fork() == 0)
        for (;;) pause();
    return 0;
}();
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
#if defined(QN_FAULT_HANG_ABOVE_96K)
        rate_ = getSampleRate();
#endif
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
#if defined(QN_FAULT_HANG_ABOVE_96K)
        if (rate_ > 96000.0f)
            for (volatile int forever = 1; forever;) {
            }
#endif
#if defined(QN_FAULT_FORGE_COUNTS)
        // Allocates, then on the first call writes zeros (no allocation, no call of any kind
        // counted) into every pipe, and ends as if all went well.
        std::vector<float> scratch(size_t(sampleFrames) + 1);
        (void)scratch;
        writeEverywhere(std::string(4096, '\0'));
        _exit(0);
#endif
#if defined(QN_FAULT_FORGE_END)
        // On the first call: the end marker on every channel, and an exit as if all went well.
        writeEverywhere("E\n");
        _exit(0);
#endif
#if defined(QN_FAULT_FLOOD)
        // On the first call: half a gigabyte without a newline on every channel.
        if (!flooded_) {
            flooded_ = true;
            std::signal(SIGPIPE, SIG_IGN);  // a pipe nobody reads does not end the flood
            const std::string chunk(65536, 'x');
            for (int i = 0; i < 8192; ++i) writeEverywhere(chunk);
        }
#endif
#if defined(QN_FAULT_STOP_PARENT)
        if (!stopped_) {
            stopped_ = true;
            kill(getppid(), SIGSTOP);
        }
#endif
#if defined(QN_FAULT_STOP_GROUP)
        if (!stopped_) {
            stopped_ = true;
            kill(0, SIGTSTP);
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
    float rate_ = 0.0f;
    bool flooded_ = false;
    bool stopped_ = false;
#if defined(QN_FAULT_LOCK)
    std::mutex lock_;
#endif
};

namespace {
[[maybe_unused]] const int32_t kRegistered =
    registerPlugin(MP_SUB_TYPE_AUDIO, u"Validate Broken", &createPlugin<Broken>);
}
