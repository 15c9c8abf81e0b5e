// waveshaper_bench: the waveshaper's routine called directly, and process of the built library
// around the same routine, with no events and with 4 events per block.
// Figures: time per sample for each; the ratio of process to direct at equal block size.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "WaveshaperCurve.h"
#include "gen3_host.h"
#include "qn_isa.h"

namespace {

// The routine on each instruction-set path, as the module builds it; QN_ISA chooses.
using ShapeRoutine = void (*)(const float*, const float*, float*, int32_t);
QN_ISA_AVX2 void shapeAvx2(const float* signal, const float* shape, float* out, int32_t n) {
    waveshaper::shapeBlock(signal, shape, out, n);
}
QN_ISA_AVX512 void shapeAvx512(const float* signal, const float* shape, float* out, int32_t n) {
    waveshaper::shapeBlock(signal, shape, out, n);
}
const ShapeRoutine kShape =
    qn::isa::pick<ShapeRoutine>(&waveshaper::shapeBlock, &shapeAvx2, &shapeAvx512);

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

void BM_Routine(benchmark::State& state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    std::vector<float> signal(n), shape(n), out(n);
    fillInputs(signal, shape);
    for (auto _ : state) {
        kShape(signal.data(), shape.data(), out.data(), n);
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

BENCHMARK(BM_Routine)->Arg(32)->Arg(256)->Arg(1024);
BENCHMARK(BM_Process)->Arg(32)->Arg(256)->Arg(1024);
BENCHMARK(BM_Process4Events)->Arg(32)->Arg(256)->Arg(1024);

BENCHMARK_MAIN();
