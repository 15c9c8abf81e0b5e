// A generation-2 pass-through with one fault chosen at build time (QN_FAULT_*), for qnhost
// validate's own tests of what the event entry may do; without a fault it is sound.
#include <cstdint>
#include <vector>

#include "QNModule_base.h"
#include "QNPin.h"

namespace {

const char kAbout[] = "Validate Broken (generation 2)";

enum Pin : int32_t { kSignalIn = 0, kSignalOut = 1 };

}  // namespace

class BrokenGen2 : public QNModule_base {
public:
    BrokenGen2(QNHostCallback callback, void* host_handle) : QNModule_base(callback, host_handle) {}

    bool GetPinProperties(int32_t index, QNPinProperties* p) override {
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

    void Open() override {
        QNModule_base::Open();
        SetSubProcess<&BrokenGen2::Process>();
    }

    // The output's status copies the input's; a static input runs out one block size of
    // samples and then asks to be left idle.
    void OnPinStatusChange(QNPin*) override {
#if defined(QN_FAULT_EVENT_ALLOCATE)
        m_scratch.assign(16, 0.0f);
        m_scratch.clear();
        m_scratch.shrink_to_fit();
#endif
        const int32_t status = GetPin(kSignalIn)->m_status;
        GetPin(kSignalOut)->TransmitStatus(SampleClock(), status);
        if (status < ST_STREAMING) {
            m_countdown = BlockSize();
            SetSubProcess<&BrokenGen2::RunOut>();
        } else {
            SetSubProcess<&BrokenGen2::Process>();
        }
    }

private:
    void Process(int32_t b, int32_t c) {
        for (int32_t i = b; i < b + c; ++i) m_out[i] = m_in[i];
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

const QNModuleDescription qn_module_description = {"Validate Broken 2", "validate:broken2", kAbout,
                                                   QNCreateModule<BrokenGen2>, nullptr};
