// trig_shaper_bench: each of the 13 curves, its routine called directly and process of the
// built library with the input streaming (so the routine runs on every sample).
// Arguments: curve (mode), block size. Figure: per_sample, the time per sample.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "JaDs.cpp"
#include "gen3_host.h"

const qnmp::MpToolchain qnmp::kPluginToolchain = {QN_MP_BUILDING_TOOLCHAIN};

namespace {

// Opens the routines to the benchmark.
class ShaperUnderTest : public JaDs {
public:
    using JaDs::JaDs;
    // The routine of this library's instruction-set path (QN_ISA chooses another).
    void run(int mode, int32_t offset, int32_t frames) { (this->*routines[mode])(offset, frames); }
};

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
    auto* host = qn::host::Gen3HostObject::create(n, 48000.0f);
    auto* shaper = new ShaperUnderTest(host);
    shaper->addRef();
    std::vector<float> in = input(n), in2(n), out(n);
    shaper->setBuffer(0, in.data());
    shaper->setBuffer(1, in2.data());
    shaper->setBuffer(2, out.data());
    for (auto _ : state) {
        shaper->run(mode, 0, n);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setRate(state);
    shaper->release();
    host->release();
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
    for (int mode = 0; mode < 13; ++mode)
        for (int n : {32, 256, 1024}) b->Args({mode, n});
}

}  // namespace

BENCHMARK(BM_Routine)->Apply(curvesAndBlocks);
BENCHMARK(BM_Process)->Apply(curvesAndBlocks);

BENCHMARK_MAIN();
