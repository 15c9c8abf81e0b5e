// trig_shaper_bench: each of the 13 curves, its routine called directly and process of the
// built library with the input streaming (so the routine runs on every sample).
// Arguments: curve (mode), block size. Figure: per_sample, the time per sample.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "JaDsCurves.h"
#include "gen3_host.h"
#include "qn_isa.h"

namespace {

// Each curve's routine on each instruction-set path, as the module builds it; QN_ISA chooses.
template <jads::CurveRoutine curve>
QN_ISA_AVX2 void onAvx2(const float* in, float* out, int32_t n) {
    curve(in, out, n);
}
template <jads::CurveRoutine curve>
QN_ISA_AVX512 void onAvx512(const float* in, float* out, int32_t n) {
    curve(in, out, n);
}
template <size_t... mode>
std::array<jads::CurveRoutine, jads::kCurveCount> onPath(std::index_sequence<mode...>) {
    return {qn::isa::pick<jads::CurveRoutine>(jads::kCurves[mode], &onAvx2<jads::kCurves[mode]>,
                                              &onAvx512<jads::kCurves[mode]>)...};
}
const std::array<jads::CurveRoutine, jads::kCurveCount> kCurvesOnPath =
    onPath(std::make_index_sequence<jads::kCurveCount>());

// An audio-like input: a sine sweep within [-1, 1].
std::vector<float> input(int32_t n) {
    std::vector<float> x(n);
    for (int32_t i = 0; i < n; ++i) x[i] = 0.9f * std::sin(0.05f * i + 0.0001f * i * i);
    return x;
}

void setRate(benchmark::State& state) {
    // Inverted rate: seconds per sample, shown with its prefix (e.g. 4.2n).
    state.counters["per_sample"] =
        benchmark::Counter(double(state.iterations()) * double(state.range(1)),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Routine(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    const int32_t n = static_cast<int32_t>(state.range(1));
    const std::vector<float> in = input(n);
    std::vector<float> out(n);
    const jads::CurveRoutine routine = kCurvesOnPath[size_t(mode)];
    for (auto _ : state) {
        routine(in.data(), out.data(), n);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setRate(state);
}

void BM_Process(benchmark::State& state) {
    const int32_t mode = static_cast<int32_t>(state.range(0));
    const int32_t n = static_cast<int32_t>(state.range(1));
    std::string error;
    auto plugin = qn::host::Gen3Plugin::load(QN_TRIG_SHAPER_PATH, &error);
    auto instance =
        plugin ? plugin->openInstance(u"My JA DS", {0, 1, 2}, n, 48000.0f, &error) : nullptr;
    if (!instance) {
        state.SkipWithError(error.c_str());
        return;
    }
    instance->write(0, input(n));
    qn::host::Gen3EventList start;
    start.graphStart(0).valueInt32(0, 3, mode).streamingStart(0, 0);
    instance->process(n, start);
    for (auto _ : state) {
        instance->plugin()->process(n, nullptr);
        benchmark::DoNotOptimize(instance->buffer(2));
        benchmark::ClobberMemory();
    }
    setRate(state);
}

void curvesAndBlocks(benchmark::internal::Benchmark* b) {
    b->ArgNames({"curve", "block"});
    for (int mode = 0; mode < jads::kCurveCount; ++mode)
        for (int n : {32, 256, 1024}) b->Args({mode, n});
}

}  // namespace

BENCHMARK(BM_Routine)->Apply(curvesAndBlocks);
BENCHMARK(BM_Process)->Apply(curvesAndBlocks);

BENCHMARK_MAIN();
