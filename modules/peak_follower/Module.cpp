// pw:PeakFollow: a one-pole envelope follower on |x| with attack and release on a
// timecent scale, and a mode that makes it about 4.6 times faster.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "QNModule_base.h"
#include "QNPin.h"

namespace {

const char kAbout[] =
    "pw:PeakFollow v1.1\n"
    "\n"
    "Tracks the envelope of the input signal. Possible uses:\n"
    "Compressors, dynamic processors, vocoders, modulation effects, etc.\n"
    "\n"
    "Attack and Release use timecent scale, which means\n"
    "\n"
    "    time (secs) = 2^(volts-6.666666)\n"
    "\n"
    "Usual range: about -4 V (0.6 ms) to 8 V (2500 ms)\n"
    "\n"
    "There's a new Mode parameter in v1.1:\n"
    "    Time constant: attack/release determines the time for the signal\n"
    "        to fall back from 100% to 36.7%. This is the time constant for an RC\n"
    "        circuit. This is the default.\n"
    "    -20 dB: attack/time determines the time for the signal to fall 20 decibels.\n"
    "        This measurement is more common in compressors and RMS detectors, and the\n"
    "        only difference is that the envelope is about 4.6 times faster compared to\n"
    "        Time constant mode.\n"
    "\n"
    "https://quarnel-modules.example/peak-follower\n"
    "modules@quarnel-modules.example";

enum Pin : int32_t { kSignalIn = 0, kAttack = 1, kRelease = 2, kSignalOut = 3, kMode = 4 };

constexpr float kTimeConstantFactor = 1.0f;
constexpr float kMinus20dBFactor = 0.21714723f;  // 1 / (2 ln 10)
constexpr float kUncached = -999.0f;
constexpr float kSettled = 1e-8f;
// The approximation's constant term is a little above 1, so for the longest times k comes
// out at 1 or above; 1 - k would then reverse the envelope or stop its decay. Holding k just
// below 1 makes such times a very slow follower instead.
constexpr float kLargestCoefficient = 0x1.fffffep-1f;  // 0.99999994, the float below 1
// The branch-free pass runs while the comparison changes side more often than once in this
// many samples: below that the mispredictions cost the branchy pass less than the maximum
// costs the branch-free one at every sample. Measured on noise, a plucked chord and plucked
// tones, a change costs the branchy pass about as much as a dozen samples of the difference
// between the passes; noise changes side about every third sample, a tone's rectified cycle
// twice, once in two dozen samples at the most at 880 Hz.
constexpr int32_t kSamplesPerChange = 12;
// The tally of changes against samples is held within this many samples either way, so the
// choice follows a new kind of signal (a pluck's burst, its decay) within a chunk or two and
// a short call does not turn it on its own.
constexpr int32_t kTallyLimit = 512;
// A long call is taken in chunks of this many samples, each choosing its pass from the
// tally so far, so that a pluck in the middle of a long call does not run the wrong pass to
// its end.
constexpr int32_t kChunk = 256;
// The longest call the passes may run without watching for subnormal envelopes (see
// SafeStart).
constexpr int32_t kSafeLength = 4096;

// 2^x: a degree-5 polynomial on the fraction around the nearest integer n, times 2^n
// built straight into the exponent bits.
float Pow2(float x) {
    float n = std::nearbyint(x);  // ties to even
    const float f = x - n;
    float p = 0.0014166667f;  // Horner: ((((c5 f + c4) f + c3) f + c2) f + c1) f + c0
    p = p * f + 0.009754662f;
    p = p * f + 0.05549793f;
    p = p * f + 0.24020216f;
    p = p * f + 0.6931441f;
    p = p * f + 1.0000002f;
    // Only inputs the pins never carry (NaN, absurd sample rates) leave the normal
    // exponents; holding n inside keeps the bit construction defined.
    if (!(n >= -126.0f)) n = -126.0f;
    if (n > 127.0f) n = 127.0f;
    const uint32_t bits = static_cast<uint32_t>(static_cast<int32_t>(n) + 127) << 23;
    float scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return p * scale;
}

// Seconds for a control value; one unit of sample value is 10 V.
float TimeOf(float v) {
    return Pow2(static_cast<float>(v * 10.0 - 6.6666665));
}

}  // namespace

class Module : public QNModule_base {
public:
    Module(QNHostCallback callback, void* host_handle) : QNModule_base(callback, host_handle) {}

    bool GetPinProperties(int32_t index, QNPinProperties* p) override {
        switch (index) {
            case kSignalIn:
                DescribePin(p, &m_in, DR_IN, DT_FSAMPLE, "Signal in", "0");
                return true;
            case kAttack:
                DescribePin(p, &m_attack, DR_IN, DT_FSAMPLE, "Attack", "0");
                return true;
            case kRelease:
                DescribePin(p, &m_release, DR_IN, DT_FSAMPLE, "Release", "0");
                return true;
            case kSignalOut:
                DescribePin(p, &m_out, DR_OUT, DT_FSAMPLE, "Signal out", nullptr);
                return true;
            case kMode:
                DescribePin(p, &m_mode, DR_CONTROL, DT_CHOICE, "Mode", "0", "Time constant,-20 dB");
                return true;
            default:
                return false;
        }
    }

    void Open() override {
        QNModule_base::Open();
        SetSubProcess<&Module::Follow>();
        m_rate = SampleRate();
        m_attack_cache = kUncached;
        m_release_cache = kUncached;
    }

    void OnPinStatusChange(QNPin* pin) override {
        if (pin->m_index == kMode) {
            m_mode_factor = m_mode == 0 ? kTimeConstantFactor : kMinus20dBFactor;
            m_attack_cache = kUncached;
            m_release_cache = kUncached;
        }
        if (GetPin(kSignalIn)->m_status < ST_STREAMING) {
            m_countdown = BlockSize();
            SetSubProcess<&Module::Watch>();
        } else {
            SetSubProcess<&Module::Follow>();
            // A host with fewer pins than described has no output to tell.
            if (PinCount() > kSignalOut)
                GetPin(kSignalOut)->TransmitStatus(SampleClock(), ST_STREAMING);
        }
    }

private:
    // Stores gain 1 - k and feedback -k for time constant t.
    void SetCoefficients(float t, float& gain, float& feedback) const {
        const float tm = t * m_mode_factor;
        float k = Pow2(static_cast<float>((-1.0 / (m_rate * tm)) * 1.442695));
        if (k > kLargestCoefficient) k = kLargestCoefficient;
        gain = 1.0f - k;
        feedback = -k;
    }

    // Attack and release are taken once per call, at its first sample.
    void UpdateCoefficients(int32_t s) {
        UpdateStage(m_attack[s], m_attack_cache, m_attack_gain, m_attack_feedback);
        if (UpdateStage(m_release[s], m_release_cache, m_release_gain, m_release_feedback))
            m_safe_start = SafeStart(-m_release_feedback);
    }

    // The envelope at the start of a call from which no envelope of the call (up to
    // kSafeLength samples) can come out below the normal range, so the passes need not
    // watch for it; infinite where no such bound holds.
    //
    // Every term of a step is at least zero (|x|, a gain and k in [0, 1), env), and the
    // rounding of a sum of such terms is at least the rounding of either, so a release step
    // gives env' >= fl(k_r env) >= k_r env (1 - 2^-24) while k_r env is normal, and an attack
    // step, where |x| > env, env' >= fl(fl(g_a env) + fl(k_a env)) >= env (1 - 2^-22), as
    // g_a + k_a = fl(1 - k_a) + k_a >= 1 - 2^-24. Each step so keeps at least
    // q = k_r (1 - 2^-20) of the envelope, and from env >= 4 FLT_MIN / q^kSafeLength every
    // envelope of the call stays at 4 FLT_MIN or above, every product with k_r >= 1/2 at
    // 2 FLT_MIN or above. Infinities and NaN stay what they are and are not subnormal.
    static float SafeStart(float kRelease) {
        if (!(kRelease >= 0.5f)) return std::numeric_limits<float>::infinity();
        double p = double(kRelease) * (1.0 - 0x1p-20);
        for (int32_t n = 1; n < kSafeLength; n *= 2) p *= p;  // q^kSafeLength
        const double start = 4.0 * double(std::numeric_limits<float>::min()) / p;
        return start < double(std::numeric_limits<float>::max())
                   ? float(start) * (1.0f + 0x1p-20f)  // rounded up, and then some
                   : std::numeric_limits<float>::infinity();
    }

    // One stage's coefficients, recomputed only when its control value moved (then true).
    // Below -1.0 the stage is instant; above 3.0 it holds at 3.0.
    bool UpdateStage(float v, float& cache, float& gain, float& feedback) const {
        if (v == cache) return false;
        if (v < -1.0f) {
            gain = 1.0f;
            feedback = 0.0f;
        } else {
            SetCoefficients(TimeOf(v < 3.0f ? v : 3.0f), gain, feedback);
        }
        cache = v;
        return true;
    }

    // Streaming: follow the input.
    //
    // The envelope is one dependency chain through every sample, so the chain's latency is
    // the routine's cost. Two passes give the values of the follower as written
    // (FollowExact), each checking off the chain that no envelope came out subnormal (the
    // follower flushes those to zero); only if one did is the call redone from where it
    // began by FollowExact.
    //
    // The branchy pass lets the comparison |x| > env choose the stage at every sample. Its
    // chain is a multiply and a subtraction while the processor foresees the choice; each
    // choice it does not foresee costs it a restart.
    //
    // The branch-free pass computes both candidates, and since (attack - release) =
    // (k_r - k_a)(|x| - env), the one the comparison picks is the larger when the attack is
    // the faster stage and the smaller otherwise: a maximum (or minimum) on the chain
    // instead of a branch. It also checks that the maximum took the value the comparison
    // would have taken (rounding can make them differ near a tie).
    //
    // Which one runs is decided from the chunks before: both count how often the choice
    // changed side. Where that was rare (a tone, whose envelope rises above |x| about once a
    // half cycle) the processor foresees it and the branchy pass runs next; where it was
    // frequent (noise) the branch-free one.
    void Follow(int32_t s, int32_t c) {
        if (c <= 0) return;  // no first sample to take attack and release from
        UpdateCoefficients(s);
        const Stage attack{m_attack_gain, m_attack_feedback};
        const Stage release{m_release_gain, m_release_feedback};
        const float* in = m_in + s;
        float* out = m_out + s;
        // A host may hand the same buffer for input and output; the redo would then read
        // the first pass's envelopes instead of the input, so such calls go straight there.
        const uintptr_t inStart = reinterpret_cast<uintptr_t>(in);
        const uintptr_t outStart = reinterpret_cast<uintptr_t>(out);
        const uintptr_t bytes = sizeof(float) * static_cast<uintptr_t>(c);
        if (inStart < outStart + bytes && outStart < inStart + bytes) {
            m_envelope = FollowExact(in, out, c, m_envelope, attack, release);
            return;
        }
        for (int32_t done = 0; done < c; done += kChunk)
            FollowChunk(in + done, out + done, c - done < kChunk ? c - done : kChunk, attack,
                        release);
    }

    struct Stage {
        float gain;
        float feedback;
    };

    // One chunk of Follow: the pass the tally chose, the redo where it was not exact, the
    // tally.
    void FollowChunk(const float* in, float* out, int32_t c, const Stage& attack,
                     const Stage& release) {
        bool exact = true;
        int32_t changes = 0;
        const float e0 = m_envelope;
        float env;
        // Both passes watch for subnormal envelopes only where they can occur.
        static_assert(kChunk <= kSafeLength, "a chunk is within SafeStart's bound");
        const bool watch = !(e0 >= m_safe_start);
        if (m_branchy)
            env = watch ? FollowBranchy<true>(in, out, c, e0, attack, release, exact, changes)
                        : FollowBranchy<false>(in, out, c, e0, attack, release, exact, changes);
        else if (attack.gain > release.gain)
            env = watch ? FollowFast<true, true>(in, out, c, e0, attack, release, exact, changes)
                        : FollowFast<true, false>(in, out, c, e0, attack, release, exact, changes);
        else
            env = watch ? FollowFast<false, true>(in, out, c, e0, attack, release, exact, changes)
                        : FollowFast<false, false>(in, out, c, e0, attack, release, exact, changes);
        m_envelope = exact ? env : FollowExact(in, out, c, e0, attack, release);
        const int32_t tally = m_tally + changes * kSamplesPerChange - c;
        m_tally = tally < -kTallyLimit ? -kTallyLimit : tally > kTallyLimit ? kTallyLimit : tally;
        m_branchy = m_tally < 0;
    }

    // The follower as written: the comparison and the flush at every sample.
    static float FollowExact(const float* in, float* out, int32_t c, float env,
                             const Stage& attack, const Stage& release) {
        for (int32_t i = 0; i < c; ++i) {
            const float a = std::fabs(in[i]);
            env = a > env ? attack.gain * a - attack.feedback * env
                          : release.gain * a - release.feedback * env;
            if (std::fabs(env) < std::numeric_limits<float>::min()) env = 0.0f;  // no subnormals
            out[i] = env;
        }
        return env;
    }

    // The branchy pass: FollowExact without the flush, as runs of samples below and above
    // the envelope, so that a change of side is counted where it happens (changes). exact
    // stays true while no envelope was subnormal (watched only where watch is set).
    template <bool watch>
    static float FollowBranchy(const float* in, float* out, int32_t c, float env,
                               const Stage& attack, const Stage& release, bool& exact,
                               int32_t& changes) {
        int32_t count = 0;
        uint32_t tiny = 0;
        const auto note = [&tiny](float e) {
            if (!watch) return;
            const float m = std::fabs(e);
            tiny |= uint32_t(m < std::numeric_limits<float>::min()) & uint32_t(m != 0.0f);
        };
        int32_t i = 0;
        while (i < c) {
            for (; i < c; ++i) {
                const float a = std::fabs(in[i]);
                if (a > env) break;
                env = release.gain * a - release.feedback * env;
                note(env);
                out[i] = env;
            }
            if (i == c) break;
            ++count;
            for (; i < c; ++i) {
                const float a = std::fabs(in[i]);
                if (!(a > env)) break;
                env = attack.gain * a - attack.feedback * env;
                note(env);
                out[i] = env;
            }
            if (i == c) break;
            ++count;
        }
        exact = tiny == 0;
        changes = count;
        return env;
    }

#if defined(__SSE2__) || defined(_M_X64)
    // The branch-free pass: larger (attackFaster) or smaller candidate; exact stays true
    // while it matched FollowExact, changes counts the comparison's changes of side. Scalar
    // SSE operations on lane 0 from end to end, so that no value leaves the vector
    // registers (a compiler builds masks through integer ones).
    template <bool attackFaster, bool watch>
    static float FollowFast(const float* in, float* out, int32_t c, float start,
                            const Stage& attack, const Stage& release, bool& exact,
                            int32_t& changes) {
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        const __m128 smallest = _mm_set_ss(std::numeric_limits<float>::min());
        const __m128 zero = _mm_setzero_ps();
        const __m128 ag = _mm_set_ss(attack.gain), af = _mm_set_ss(attack.feedback);
        const __m128 rg = _mm_set_ss(release.gain), rf = _mm_set_ss(release.feedback);
        __m128 env = _mm_set_ss(start);
        __m128i same = _mm_set1_epi32(-1);  // lane 0: all ones while the picks agree
        __m128 tiny = zero;                 // lane 0: sign set once a subnormal appeared
        __m128 wasRising = zero;
        __m128i count = _mm_setzero_si128();  // lane 0: minus the changes of side
        for (int32_t i = 0; i < c; ++i) {
            const __m128 a = _mm_and_ps(_mm_load_ss(in + i), magnitude);
            const __m128 up = _mm_sub_ss(_mm_mul_ss(ag, a), _mm_mul_ss(af, env));
            const __m128 down = _mm_sub_ss(_mm_mul_ss(rg, a), _mm_mul_ss(rf, env));
            const __m128 rising = _mm_cmpgt_ss(a, env);
            count = _mm_add_epi32(count, _mm_castps_si128(_mm_xor_ps(rising, wasRising)));
            wasRising = rising;
            const __m128 picked = _mm_or_ps(_mm_and_ps(rising, up), _mm_andnot_ps(rising, down));
            env = attackFaster ? _mm_max_ss(up, down) : _mm_min_ss(up, down);
            same = _mm_and_si128(same, _mm_cmpeq_epi32(_mm_castps_si128(picked), _mm_castps_si128(env)));
            if (watch) {
                const __m128 m = _mm_and_ps(env, magnitude);
                tiny = _mm_or_ps(tiny, _mm_and_ps(_mm_cmplt_ss(m, smallest), _mm_cmpneq_ss(m, zero)));
            }
            _mm_store_ss(out + i, env);
        }
        exact = (_mm_movemask_ps(_mm_castsi128_ps(same)) & 1) != 0 &&
                (_mm_movemask_ps(tiny) & 1) == 0;
        changes = -_mm_cvtsi128_si32(count);
        return _mm_cvtss_f32(env);
    }
#else
    template <bool attackFaster, bool watch>
    static float FollowFast(const float* in, float* out, int32_t c, float env,
                            const Stage& attack, const Stage& release, bool& exact,
                            int32_t& changes) {
        return FollowBranchy<watch>(in, out, c, env, attack, release, exact, changes);
    }
#endif

    // Static input: follow until the output stops moving within one call. A call of one
    // sample has no neighbour of its own, so its sample is weighed against the envelope it
    // started from; an empty call shows nothing and settles nothing. Taking either as settled
    // would let the host hold a level the envelope has not reached.
    void Watch(int32_t s, int32_t c) {
        if (c <= 0) return;
        const float before = m_envelope;
        Follow(s, c);
        if (c == 1 && !(std::fabs(m_out[s] - before) <= kSettled)) return;
        for (int32_t i = s + 1; i < s + c; ++i) {
            if (!(std::fabs(m_out[i] - m_out[i - 1]) <= kSettled)) return;
        }
        if (PinCount() > kSignalOut)
            GetPin(kSignalOut)->TransmitStatus(SampleClock() + c, ST_CHANGE_ONCE);
        m_countdown = BlockSize();
        SetSubProcess<&Module::RunOut>();
    }

    // Settled: one more block size of samples, then ask to be left idle.
    void RunOut(int32_t s, int32_t c) {
        Follow(s, c);
        if (m_countdown > 0) m_countdown -= c;  // stops once spent, so it never wraps
        if (m_countdown <= 0) CallHost(HC_IDLE);
    }

    float* m_in = nullptr;
    float* m_attack = nullptr;
    float* m_release = nullptr;
    float* m_out = nullptr;
    float m_attack_cache = kUncached;
    float m_release_cache = kUncached;
    float m_attack_gain = 1.0f;
    float m_attack_feedback = 0.0f;
    float m_release_gain = 1.0f;
    float m_release_feedback = 0.0f;
    float m_envelope = 0.0f;
    float m_rate = 44100.0f;
    float m_mode_factor = kTimeConstantFactor;
    float m_safe_start = std::numeric_limits<float>::infinity();  // see SafeStart
    int32_t m_tally = 0;     // changes of side times kSamplesPerChange, less the samples
    bool m_branchy = false;  // the next call's pass: the branchy one, else the branch-free one
    int16_t m_mode = 0;
    int32_t m_countdown = 0;
};

const QNModuleDescription qn_module_description = {"pw:PeakFollow", "pw:PeakFollow", kAbout,
                                                   QNCreateModule<Module>, nullptr};
