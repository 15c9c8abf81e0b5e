// pw:Quantizer: rounds a signal to the nearest multiple of an audio-rate step size, either
// sample by sample or with the step taken once per process call ("Block Rate").

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "QNModule_base.h"
#include "QNPin.h"
#include "QuantizerSimd.h"
#include "qn_isa_gen2.h"

#if defined(__SSE2__)
#include "QuantizerWide.h"
#endif

namespace {

const char kAbout[] =
    "Pellwin Quantizer v1.1\n"
    "\n"
    "https://quarnel-modules.example/quantizer\n"
    "modules@quarnel-modules.example";

enum Pin : int32_t { kSignalIn = 0, kStepSize = 1, kSignalOut = 2, kResolution = 3 };
enum Resolution : int16_t { kSampleRate = 0, kBlockRate = 1 };

using quantizer::kSmallestStep;

// a where c holds, else b, picked bit by bit. A plain ?: here lets the compiler fold the
// reciprocal of the constant fallback into one branch, which keeps the sample-rate loop
// from vectorising.
inline float Select(bool c, float a, float b) {
    uint32_t ua, ub;
    std::memcpy(&ua, &a, sizeof ua);
    std::memcpy(&ub, &b, sizeof ub);
    const uint32_t mask = 0u - static_cast<uint32_t>(c);
    const uint32_t u = (ua & mask) | (ub & ~mask);
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

inline bool SameBits(float a, float b) {
    uint32_t ua, ub;
    std::memcpy(&ua, &a, sizeof ua);
    std::memcpy(&ub, &b, sizeof ub);
    return ua == ub;
}

inline float UsableStep(float s) {
    return Select(s > 0.0f, s, kSmallestStep);
}

// A positive step below about 2.9e-39 has no finite reciprocal; rounding to it would give
// infinities (and NaN for 0), so such a step passes the input on unchanged.
inline bool Invertible(float r) {
    return r <= std::numeric_limits<float>::max();
}

#if !defined(__SSE2__)
// From 2^23 on every float is a whole number.
constexpr float kWhole = 8388608.0f;

// Nearest whole number, ties to even, in float: adding 2^23 to |q| drops its fraction
// under the default rounding mode. Quotients from 2^23 up (and infinities, NaN) are
// already whole and pass unchanged (adding and taking away zero), so no quotient wraps
// the way an int32 conversion would. The + 0.0f makes a zero positive, as an integer
// zero would be.
inline float RoundToEven(float q) {
    const float a = std::fabs(q);
    const float shift = a < kWhole ? kWhole : 0.0f;
    return std::copysign((a + shift) - shift, q) + 0.0f;
}

inline float Quantise(float x, float s, float r) {
    return RoundToEven(r * x) * s;
}
#endif

}  // namespace

class Quantizer : public QNModule_base {
public:
    Quantizer(QNHostCallback callback, void* host_handle) : QNModule_base(callback, host_handle) {}

    bool GetPinProperties(int32_t index, QNPinProperties* p) override {
        switch (index) {
            case kSignalIn:
                DescribePin(p, &m_in, DR_IN, DT_FSAMPLE, "Signal In", "0");
                return true;
            case kStepSize:
                DescribePin(p, &m_step, DR_IN, DT_FSAMPLE, "Step Size", "1");
                return true;
            case kSignalOut:
                DescribePin(p, &m_out, DR_OUT, DT_FSAMPLE, "Signal Out", nullptr);
                return true;
            case kResolution:
                DescribePin(p, &m_resolution, DR_CONTROL, DT_CHOICE, "Resolution", "1",
                            "Samplerate,Block Rate");
                return true;
            default:
                return false;
        }
    }

    void Open() override {
        QNModule_base::Open();
        SetSubProcess(SampleRateRoutine());
    }

    // Any pin: the output's status copies the input's; a static input runs out one block
    // size of samples and then asks to be left idle.
    void OnPinStatusChange(QNPin*) override {
        const int32_t status = GetPin(kSignalIn)->m_status;
        // A host may report fewer pins than described; an output it lacks is not told.
        if (PinCount() > kSignalOut) GetPin(kSignalOut)->TransmitStatus(SampleClock(), status);
        const bool block_rate = m_resolution != kSampleRate;
        if (status < ST_STREAMING) {
            m_countdown = BlockSize();
            SetSubProcess(block_rate ? BlockRateRunOutRoutine() : SampleRateRunOutRoutine());
        } else {
            SetSubProcess(block_rate ? BlockRateRoutine() : SampleRateRoutine());
        }
    }

private:
    // The four routines on this library's path.
#if defined(__SSE2__)
    static QNSubProcess SampleRateRoutine() {
        return qn::isa::entry<&Quantizer::SampleRateProcess, &Quantizer::SampleRateProcess8,
                              &Quantizer::SampleRateProcess16>();
    }
    static QNSubProcess BlockRateRoutine() {
        return qn::isa::entry<&Quantizer::BlockRateProcess, &Quantizer::BlockRateProcess8,
                              &Quantizer::BlockRateProcess16>();
    }
    static QNSubProcess SampleRateRunOutRoutine() {
        return qn::isa::entry<&Quantizer::RunOut<&Quantizer::SampleRateProcess>,
                              &Quantizer::RunOut<&Quantizer::SampleRateProcess8>,
                              &Quantizer::RunOut<&Quantizer::SampleRateProcess16>>();
    }
    static QNSubProcess BlockRateRunOutRoutine() {
        return qn::isa::entry<&Quantizer::RunOut<&Quantizer::BlockRateProcess>,
                              &Quantizer::RunOut<&Quantizer::BlockRateProcess8>,
                              &Quantizer::RunOut<&Quantizer::BlockRateProcess16>>();
    }
#else
    static QNSubProcess SampleRateRoutine() {
        return &QNProcessEntry<&Quantizer::SampleRateProcess>;
    }
    static QNSubProcess BlockRateRoutine() {
        return &QNProcessEntry<&Quantizer::BlockRateProcess>;
    }
    static QNSubProcess SampleRateRunOutRoutine() {
        return &QNProcessEntry<&Quantizer::RunOut<&Quantizer::SampleRateProcess>>;
    }
    static QNSubProcess BlockRateRunOutRoutine() {
        return &QNProcessEntry<&Quantizer::RunOut<&Quantizer::BlockRateProcess>>;
    }
#endif

    // A step and its reciprocal for every sample.
    void SampleRateProcess(int32_t b, int32_t c) {
        const float* in = m_in + b;
        const float* step = m_step + b;
        float* out = m_out + b;
#if defined(__SSE2__)
        // Four lanes, then single ones; the reciprocal kept is the last sample's.
        __m128 r = _mm_set1_ps(m_reciprocal);
        int32_t i = 0;
        for (; i + 4 <= c; i += 4)
            _mm_storeu_ps(out + i, quantizer::QuantiseByStep4(_mm_loadu_ps(in + i),
                                                              _mm_loadu_ps(step + i), r));
        r = _mm_shuffle_ps(r, r, _MM_SHUFFLE(3, 3, 3, 3));
        for (; i < c; ++i)
            _mm_store_ss(out + i,
                         quantizer::QuantiseByStep4(_mm_load_ss(in + i), _mm_load_ss(step + i), r));
        m_reciprocal = _mm_cvtss_f32(r);
#else
        float r = m_reciprocal;
        for (int32_t i = 0; i < c; ++i) {
            const float s = UsableStep(step[i]);
            r = 1.0f / s;
            out[i] = Select(Invertible(r), Quantise(in[i], s, r), in[i]);
        }
        m_reciprocal = r;
#endif
    }

    // One step, taken at the call's first sample, and one division for the whole call.
    void BlockRateProcess(int32_t b, int32_t c) {
        float s, r;
        if (!TakeBlockStep(b, c, s, r)) return;
#if defined(__SSE2__)
        BlockRateFrom4(b, b + c, s, r);
#else
        const float* in = m_in;
        float* out = m_out;
        for (int32_t i = b; i < b + c; ++i) out[i] = Quantise(in[i], s, r);
#endif
    }

    // The block-rate routines' common start: the step at the call's first sample and its
    // reciprocal (kept), true when the samples are to be rounded to it. False with no
    // sample, or with a step that has no finite reciprocal, the input then passed on.
    bool TakeBlockStep(int32_t b, int32_t c, float& s, float& r) {
        if (c <= 0) return false;
        const float* in = m_in;
        float* out = m_out;
        s = UsableStep(m_step[b]);
        // The division only when the step has changed: a short call waits on it, and most
        // calls take the step of the one before. The same step gives the same reciprocal.
        if (!SameBits(s, m_blockStep)) {
            m_blockStep = s;
            m_blockReciprocal = 1.0f / s;
        }
        r = m_blockReciprocal;
        m_reciprocal = r;
        if (Invertible(r)) return true;
        for (int32_t i = b; i < b + c; ++i) out[i] = in[i];
        return false;
    }

#if defined(__SSE2__)
    // Eight lanes, then the SSE2 routine's four and single ones for the rest.
    QN_ISA_AVX2 void SampleRateProcess8(int32_t b, int32_t c) {
        const float* in = m_in + b;
        const float* step = m_step + b;
        float* out = m_out + b;
        int32_t i = 0;
        for (; i + 8 <= c; i += 8)
            _mm256_storeu_ps(out + i, quantizer::QuantiseByStep8(_mm256_loadu_ps(in + i),
                                                                 _mm256_loadu_ps(step + i)));
        __m128 r = _mm_set1_ps(m_reciprocal);
        for (; i + 4 <= c; i += 4)
            _mm_storeu_ps(out + i, quantizer::QuantiseByStep4(_mm_loadu_ps(in + i),
                                                              _mm_loadu_ps(step + i), r));
        for (; i < c; ++i)
            _mm_store_ss(out + i,
                         quantizer::QuantiseByStep4(_mm_load_ss(in + i), _mm_load_ss(step + i), r));
        KeepLastReciprocal(step, c);
    }

    // Sixteen lanes, the last pass on the lanes that are left.
    QN_ISA_AVX512 void SampleRateProcess16(int32_t b, int32_t c) {
        const float* in = m_in + b;
        const float* step = m_step + b;
        float* out = m_out + b;
        int32_t i = 0;
        for (; i + 16 <= c; i += 16)
            _mm512_storeu_ps(out + i, quantizer::QuantiseByStep16(_mm512_loadu_ps(in + i),
                                                                  _mm512_loadu_ps(step + i)));
        if (i < c) {
            const __mmask16 lanes = quantizer::FirstLanes(c - i);
            _mm512_mask_storeu_ps(
                out + i, lanes,
                quantizer::QuantiseByStep16(_mm512_maskz_loadu_ps(lanes, in + i),
                                            _mm512_maskz_loadu_ps(lanes, step + i)));
        }
        KeepLastReciprocal(step, c);
    }

    // The reciprocal the SSE2 routine keeps: its last sample's.
    void KeepLastReciprocal(const float* step, int32_t c) {
        if (c <= 0) return;
        __m128 r;
        quantizer::QuantiseByStep4(_mm_setzero_ps(), _mm_load_ss(step + c - 1), r);
        m_reciprocal = _mm_cvtss_f32(r);
    }

    // Samples i to end on four lanes, then single ones: the SSE2 routine, and the wider
    // routines' rest.
    void BlockRateFrom4(int32_t i, int32_t end, float s, float r) {
        const float* in = m_in;
        float* out = m_out;
        const __m128 sv = _mm_set1_ps(s), rv = _mm_set1_ps(r);
        for (; i + 4 <= end; i += 4)
            _mm_storeu_ps(out + i, quantizer::Quantise4(_mm_loadu_ps(in + i), sv, rv));
        for (; i < end; ++i)
            _mm_store_ss(out + i, quantizer::Quantise4(_mm_load_ss(in + i), sv, rv));
    }

    QN_ISA_AVX2 void BlockRateProcess8(int32_t b, int32_t c) {
        float s, r;
        if (!TakeBlockStep(b, c, s, r)) return;
        const float* in = m_in;
        float* out = m_out;
        const __m256 sv = _mm256_set1_ps(s), rv = _mm256_set1_ps(r);
        int32_t i = b;
        for (; i + 8 <= b + c; i += 8)
            _mm256_storeu_ps(out + i, quantizer::Quantise8(_mm256_loadu_ps(in + i), sv, rv));
        BlockRateFrom4(i, b + c, s, r);
    }

    QN_ISA_AVX512 void BlockRateProcess16(int32_t b, int32_t c) {
        float s, r;
        if (!TakeBlockStep(b, c, s, r)) return;
        const float* in = m_in;
        float* out = m_out;
        const __m512 sv = _mm512_set1_ps(s), rv = _mm512_set1_ps(r);
        int32_t i = b;
        for (; i + 16 <= b + c; i += 16)
            _mm512_storeu_ps(out + i, quantizer::Quantise16(_mm512_loadu_ps(in + i), sv, rv));
        if (i < b + c) {
            const __mmask16 lanes = quantizer::FirstLanes(b + c - i);
            _mm512_mask_storeu_ps(
                out + i, lanes,
                quantizer::Quantise16(_mm512_maskz_loadu_ps(lanes, in + i), sv, rv));
        }
    }
#endif

    // A routine, then the countdown of a static input.
    template <void (Quantizer::*process)(int32_t, int32_t)>
    void RunOut(int32_t b, int32_t c) {
        (this->*process)(b, c);
        CountDown(c);
    }

    // HC_IDLE once a block size of samples has run out, and on every call after. The
    // countdown stops at the first value at or below zero, so a host that keeps calling
    // never wraps it.
    void CountDown(int32_t c) {
        if (m_countdown > 0) m_countdown -= c;
        if (m_countdown <= 0) CallHost(HC_IDLE);
    }

    float* m_in = nullptr;
    float* m_step = nullptr;
    float* m_out = nullptr;
    int32_t m_countdown = 0;
    int16_t m_resolution = kBlockRate;  // the pin's default, until the host writes it
    float m_reciprocal = 1.0f;
    float m_blockStep = 1.0f;        // the block-rate routines' last step
    float m_blockReciprocal = 1.0f;  // and its reciprocal
};

const QNModuleDescription qn_module_description = {"pw:Quantizer", "Pellwin Quantizer", kAbout,
                                                   QNCreateModule<Quantizer>, nullptr};
