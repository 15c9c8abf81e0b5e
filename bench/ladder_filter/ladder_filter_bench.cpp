// ladder_filter_bench: the ladder filter's routine called directly, and process of the built
// library around the same routine, each with static and with moving cutoff and resonance.
// Figures: time per sample at blocks of 32, 256 and 1024 samples.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "LadderSections.h"
#include "gen3_host.h"

namespace {

struct Inputs {
    std::vector<float> signal, cutoff, resonance;
};

// A signal that keeps the filter's state well away from denormals; cutoff and resonance
// either constant or swept per sample over a musical range.
Inputs makeInputs(int32_t n, bool moving) {
    Inputs in{std::vector<float>(n), std::vector<float>(n), std::vector<float>(n)};
    for (int32_t i = 0; i < n; ++i) {
        in.signal[i] = std::sin(0.05f * i) + 0.3f * std::sin(0.71f * i);
        in.cutoff[i] = moving ? 0.5f + 0.4f * std::sin(0.01f * i) : 0.5f;
        in.resonance[i] = moving ? 0.5f + 0.4f * std::cos(0.013f * i) : 0.5f;
    }
    return in;
}

void setRate(benchmark::State& state) {
    // Inverted rate: seconds per sample, shown with its prefix (e.g. 1.2n).
    state.counters["per_sample"] =
        benchmark::Counter(double(state.iterations()) * double(state.range(0)),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void routine(benchmark::State& state, bool moving) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    const Inputs in = makeInputs(n, moving);
    std::vector<float> out(n);
    ladder_filter::State filter;
    for (auto _ : state) {
        ladder_filter::filterBlock(filter, in.signal.data(), in.cutoff.data(), in.resonance.data(),
                                   out.data(), n);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setRate(state);
}

void BM_RoutineStaticControls(benchmark::State& state) {
    routine(state, false);
}
void BM_RoutineMovingControls(benchmark::State& state) {
    routine(state, true);
}

// The built library through our host with the audio input streaming, so the routine runs
// on every sample; cutoff and resonance declared static (constant) or streaming (moving).
void processBlocks(benchmark::State& state, bool moving) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    std::string error;
    auto plugin = qn::host::Gen3Plugin::load(QN_LADDER_FILTER_PATH, &error);
    auto instance =
        plugin ? plugin->openInstance(u"My MOX MVCFL LP2", {0, 1, 2, 3}, n, 48000.0f, &error)
               : nullptr;
    if (!instance) {
        state.SkipWithError(error.c_str());
        return;
    }
    const Inputs in = makeInputs(n, moving);
    instance->write(0, in.signal);
    instance->write(1, in.cutoff);
    instance->write(2, in.resonance);
    qn::host::Gen3EventList start;
    start.graphStart(0).streamingStart(0, 0);
    if (moving)
        start.streamingStart(0, 1).streamingStart(0, 2);
    else
        start.streamingStop(0, 1).streamingStop(0, 2);
    instance->process(n, start);
    instance->clearCalls();
    for (auto _ : state) {
        instance->plugin()->process(n, nullptr);
        benchmark::DoNotOptimize(instance->buffer(3));
        benchmark::ClobberMemory();
    }
    setRate(state);
}

void BM_ProcessStaticControls(benchmark::State& state) {
    processBlocks(state, false);
}
void BM_ProcessStreamingControls(benchmark::State& state) {
    processBlocks(state, true);
}

}  // namespace

BENCHMARK(BM_RoutineStaticControls)->Arg(32)->Arg(256)->Arg(1024);
BENCHMARK(BM_RoutineMovingControls)->Arg(32)->Arg(256)->Arg(1024);
BENCHMARK(BM_ProcessStaticControls)->Arg(32)->Arg(256)->Arg(1024);
BENCHMARK(BM_ProcessStreamingControls)->Arg(32)->Arg(256)->Arg(1024);

BENCHMARK_MAIN();
