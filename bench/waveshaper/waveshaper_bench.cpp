// waveshaper_bench: the waveshaper's routine called directly, and process of the built library
// around the same routine, with no events and with 4 events per block.
// Figures: time per sample for each; the ratio of process to direct at equal block size.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "MoxWaveshaper.cpp"
#include "gen3_host.h"

const qnmp::MpToolchain qnmp::kPluginToolchain = {QN_MP_BUILDING_TOOLCHAIN};

namespace {

// Opens the routine to the benchmark.
class ShaperUnderTest : public MoxWaveshaper {
public:
    using MoxWaveshaper::MoxWaveshaper;
    // The routine of this library's instruction-set path (QN_ISA chooses another).
    void shape(int32_t offset, int32_t frames) { (this->*shapeRoutine)(offset, frames); }
};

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
    auto* host = qn::host::Gen3HostObject::create(n, 48000.0f);
    auto* shaper = new ShaperUnderTest(host);
    shaper->addRef();
    std::vector<float> signal(n), shape(n), out(n);
    fillInputs(signal, shape);
    shaper->setBuffer(0, signal.data());
    shaper->setBuffer(1, shape.data());
    shaper->setBuffer(2, out.data());
    for (auto _ : state) {
        shaper->shape(0, n);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setRate(state);
    shaper->release();
    host->release();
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
