// A generation-2 pass-through with one fault chosen at build time (QN_FAULT_*), for qnhost
// validate's own tests: each fault is one a check must catch.
#include <csignal>
#include <cstring>
#include <vector>

#include "QNModule_base.h"
#include "QNPin.h"

namespace {

enum Pin : int32_t { kSignalIn = 0, kSignalOut = 1 };

#ifndef QN_BROKEN_ID
#define QN_BROKEN_ID "Validate Broken 2"
#endif

const char kAbout[] = "Validate Broken 2 v1.0\n\nA pass-through with one fault, for the validator's tests.";

#if defined(QN_FAULT_TEXT_OUTSIDE)
// The name lives on the heap, not in the library.
const char* heapName() {
    static std::vector<char> name(std::begin("Validate Broken 2"), std::end("Validate Broken 2"));
    return name.data();
}
#endif

}  // namespace

class Broken2 : public QNModule_base {
public:
    Broken2(QNHostCallback callback, void* host_handle) : QNModule_base(callback, host_handle) {}

    bool GetPinProperties(int32_t index, QNPinProperties* p) override {
#if defined(QN_FAULT_DESCRIBES_MINUS_ONE)
        if (index < 0) index = 0;  // answers for a description that does not exist
#endif
        switch (index) {
            case kSignalIn:
                DescribePin(p, &m_in, DR_IN, DT_FSAMPLE, "Signal In", "0");
                return true;
            case kSignalOut:
                DescribePin(p, &m_out, DR_OUT, DT_FSAMPLE, "Signal Out", nullptr);
                return true;
            default:
                return false;
        }
    }

#if defined(QN_FAULT_OPCODE_ANSWERED)
    intptr_t Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) override {
        if (opcode == 9) return 1;  // an opcode without meaning, answered as if it had one
        return QNModule_base::Dispatch(opcode, index, value, ptr, opt);
    }
#endif

    void Open() override {
        QNModule_base::Open();
        SetSubProcess<&Broken2::Process>();
    }

    // As a sound pass-through: the output's status copies the input's; a static input runs
    // out one block size of samples and then asks to be left idle.
    void OnPinStatusChange(QNPin*) override {
#if defined(QN_FAULT_EVENT_ALLOCATE)
        m_scratch.assign(16, 0.0f);  // the event entry is as much the audio thread's
        m_scratch.clear();
        m_scratch.shrink_to_fit();
#endif
        const int32_t status = GetPin(kSignalIn)->m_status;
#if defined(QN_FAULT_IDLES_AT_ONCE)
        // Idles in the call its input falls static in, the output left announced streaming:
        // the host holds the level where it does not call it, and cannot take the output's
        // status for that.
        if (status < ST_STREAMING) {
            m_countdown = 0;
            SetSubProcess<&Broken2::RunOut>();
        } else {
            SetSubProcess<&Broken2::Process>();
        }
        return;
#endif
        if (PinCount() > kSignalOut) GetPin(kSignalOut)->TransmitStatus(SampleClock(), status);
        if (status < ST_STREAMING) {
            m_countdown = BlockSize();
            SetSubProcess<&Broken2::RunOut>();
        } else {
            SetSubProcess<&Broken2::Process>();
        }
    }

private:
    void Process(int32_t b, int32_t c) {
#if defined(QN_FAULT_ALLOCATE)
        std::vector<float> scratch(size_t(c) + 1);
        (void)scratch;
#endif
#if defined(QN_FAULT_CRASH_ON_ONE)
        if (c == 1) std::raise(SIGSEGV);
#endif
#if defined(QN_FAULT_CLOCK_OUT)
        // The sample clock each sample has, in place of the input (exact below 2^24).
        const int32_t clock = SampleClock();
        for (int32_t i = b; i < b + c; ++i) m_out[i] = float(clock + (i - b));
#else
        for (int32_t i = b; i < b + c; ++i) m_out[i] = m_in[i];
#endif
#if defined(QN_FAULT_WRITE_PAST)
        m_out[b + c] = 0.0f;
#endif
    }

    void RunOut(int32_t b, int32_t c) {
        Process(b, c);
        if (m_countdown > 0) m_countdown -= c;
        if (m_countdown <= 0) CallHost(HC_IDLE);
    }

    float* m_in = nullptr;
    float* m_out = nullptr;
    int32_t m_countdown = 0;
    std::vector<float> m_scratch;
};

#if defined(QN_FAULT_TEXT_OUTSIDE)
const QNModuleDescription qn_module_description = {heapName(), QN_BROKEN_ID, kAbout,
                                                   QNCreateModule<Broken2>, nullptr};
#else
const QNModuleDescription qn_module_description = {"Validate Broken 2", QN_BROKEN_ID, kAbout,
                                                   QNCreateModule<Broken2>, nullptr};
#endif
