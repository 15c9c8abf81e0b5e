// waveshaper_bench: the waveshaper's routine called directly, and process of the built library
// around the same routine, with no events and with 4 events per block.
// Figures: time per sample for each; the ratio of process to direct at equal block size.
// Beside them, on the path QN_ISA chooses: the routine with the compiler's own rest
// (RoutineCompilerRest, at stretches of 13 and 29 too), its floor of the two divisions
// alone (Divisions) and a copy on the same registers (Copy).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <immintrin.h>

#include "WaveshaperCurve.h"
#include "gen3_host.h"
#include "qn_isa.h"
#include "qn_isa_tail.h"

namespace {

// The routine on each instruction-set path, as the module builds it; QN_ISA chooses.
using ShapeRoutine = void (*)(const float*, const float*, float*, int32_t);
QN_ISA_AVX2 void shapeAvx2(const float* signal, const float* shape, float* out, int32_t n) {
    qn::isa::wholeThenMasked8<&waveshaper::shapeBlock>(signal, shape, out, n);
}
QN_ISA_AVX512 void shapeAvx512(const float* signal, const float* shape, float* out, int32_t n) {
    qn::isa::wholeThenMasked16<&waveshaper::shapeBlock>(signal, shape, out, n);
}
const ShapeRoutine kShape =
    qn::isa::pick<ShapeRoutine>(&waveshaper::shapeBlock, &shapeAvx2, &shapeAvx512);

// The same loop with the compiler's own rest (narrower passes, then single samples).
QN_ISA_AVX2 void shapeAvx2CompilerRest(const float* x, const float* a, float* out, int32_t n) {
    waveshaper::shapeBlock(x, a, out, n);
}
QN_ISA_AVX512 void shapeAvx512CompilerRest(const float* x, const float* a, float* out,
                                           int32_t n) {
    waveshaper::shapeBlock(x, a, out, n);
}
const ShapeRoutine kShapeCompilerRest = qn::isa::pick<ShapeRoutine>(
    &waveshaper::shapeBlock, &shapeAvx2CompilerRest, &shapeAvx512CompilerRest);

// The floor of the routine on this path: its two divisions alone, on operands computed
// beforehand, with the same conversion of the quotient to float.
struct Operands {
    std::vector<float> num, den;
    std::vector<double> N, D;
};
using DivisionsRoutine = void (*)(const Operands&, float*, float*, int32_t);
void divisions(const Operands& o, float* k, float* y, int32_t n) {
    const float* num = o.num.data();
    const float* den = o.den.data();
    const double* N = o.N.data();
    const double* D = o.D.data();
    for (int32_t i = 0; i < n; ++i) {
        k[i] = num[i] / den[i];
        y[i] = float(N[i] / D[i]);
    }
}
QN_ISA_AVX2 void divisionsAvx2(const Operands& o, float* k, float* y, int32_t n) {
    divisions(o, k, y, n);
}
QN_ISA_AVX512 void divisionsAvx512(const Operands& o, float* k, float* y, int32_t n) {
    divisions(o, k, y, n);
}
const DivisionsRoutine kDivisions =
    qn::isa::pick<DivisionsRoutine>(&divisions, &divisionsAvx2, &divisionsAvx512);

// A copy of one channel on this path's registers (a plain loop would become a memcpy call).
using CopyRoutine = void (*)(const float*, float*, int32_t);
void copySse2(const float* in, float* out, int32_t n) {
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(out + i, _mm_loadu_ps(in + i));
    for (; i < n; ++i) out[i] = in[i];
}
QN_ISA_AVX2 void copyAvx2(const float* in, float* out, int32_t n) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(out + i, _mm256_loadu_ps(in + i));
    for (; i < n; ++i) out[i] = in[i];
}
QN_ISA_AVX512 void copyAvx512(const float* in, float* out, int32_t n) {
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) _mm512_storeu_ps(out + i, _mm512_loadu_ps(in + i));
    for (; i < n; ++i) out[i] = in[i];
}
const CopyRoutine kCopy = qn::isa::pick<CopyRoutine>(&copySse2, &copyAvx2, &copyAvx512);

void fillInputs(std::vector<float>& signal, std::vector<float>& shape) {
    for (size_t i = 0; i < signal.size(); ++i) {
        signal[i] = std::sin(0.05f * i);
        shape[i] = 0.45f + 0.4f * std::sin(0.003f * i);
    }
}

void setRate(benchmark::State& state) {
    // Inverted rate: seconds per sample, shown with its prefix (e.g. 1.2n).
    state.counters["per_sample"] =
        benchmark::Counter(double(state.iterations()) * double(state.range(0)),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void routineRun(benchmark::State& state, ShapeRoutine routine) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    std::vector<float> signal(n), shape(n), out(n);
    fillInputs(signal, shape);
    for (auto _ : state) {
        routine(signal.data(), shape.data(), out.data(), n);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setRate(state);
}
void BM_Routine(benchmark::State& state) {
    routineRun(state, kShape);
}
void BM_RoutineCompilerRest(benchmark::State& state) {
    routineRun(state, kShapeCompilerRest);
}

void BM_Divisions(benchmark::State& state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    std::vector<float> signal(n), shape(n), k(n), y(n);
    fillInputs(signal, shape);
    Operands o;
    for (int32_t i = 0; i < n; ++i) {
        const waveshaper::Terms t = waveshaper::terms(signal[size_t(i)], shape[size_t(i)]);
        o.num.push_back(t.num);
        o.den.push_back(t.den);
        o.N.push_back(t.N);
        o.D.push_back(t.D);
    }
    for (auto _ : state) {
        kDivisions(o, k.data(), y.data(), n);
        benchmark::DoNotOptimize(k.data());
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    setRate(state);
}

void BM_Copy(benchmark::State& state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    std::vector<float> in(n, 0.25f), out(n);
    for (auto _ : state) {
        kCopy(in.data(), out.data(), n);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setRate(state);
}

// The built library through our host, with both inputs streaming (so the routine runs
// on every sample). events: 0 or 4 streaming restarts of the shape input.
void processBlocks(benchmark::State& state, int eventCount) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    std::string error;
    auto plugin = qn::host::Gen3Plugin::load(QN_WAVESHAPER_PATH, &error);
    auto instance = plugin
                        ? plugin->openInstance(u"My MOX Waveshaper", {0, 1, 2}, n, 48000.0f, &error)
                        : nullptr;
    if (!instance) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<float> signal(n), shape(n);
    fillInputs(signal, shape);
    instance->write(0, signal);
    instance->write(1, shape);
    qn::host::Gen3EventList start;
    start.graphStart(0).streamingStart(0, 0).streamingStart(0, 1);
    instance->process(n, start);

    qn::host::Gen3EventList events;
    for (int i = 0; i < eventCount; ++i) events.streamingStart(i * n / eventCount, 1);
    const qnmp::MpEvent* head = events.head();
    for (auto _ : state) {
        instance->plugin()->process(n, head);
        instance->clearCalls();
        benchmark::DoNotOptimize(instance->buffer(2));
        benchmark::ClobberMemory();
    }
    setRate(state);
}

void BM_Process(benchmark::State& state) {
    processBlocks(state, 0);
}
void BM_Process4Events(benchmark::State& state) {
    processBlocks(state, 4);
}

}  // namespace

// 13 and 29: stretches that end in a short rest, as between events.
BENCHMARK(BM_Routine)->Arg(13)->Arg(29)->Arg(32)->Arg(256)->Arg(1024);
BENCHMARK(BM_RoutineCompilerRest)->Arg(13)->Arg(29)->Arg(32)->Arg(256)->Arg(1024);
BENCHMARK(BM_Divisions)->Arg(32)->Arg(256)->Arg(1024);
BENCHMARK(BM_Copy)->Arg(32)->Arg(256)->Arg(1024);
BENCHMARK(BM_Process)->Arg(32)->Arg(256)->Arg(1024);
BENCHMARK(BM_Process4Events)->Arg(32)->Arg(256)->Arg(1024);

BENCHMARK_MAIN();
