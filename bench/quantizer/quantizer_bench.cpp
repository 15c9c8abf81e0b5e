// The quantizer's two routines through the host's process call, per sample, at several
// block sizes: sample rate (a division per sample) and block rate (one per call).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "gen2_host.h"

namespace {

// Times one plug-in instance per benchmark run: load, open, post the pin status and resolution,
// fill the inputs, make one untimed call, then time repeated calls on the same buffers. The
// resolution value, 0 or 1, is all that separates the two benchmarks.
constexpr int32_t kIn = 0, kStep = 1, kOut = 2, kResolution = 3;

void QuantizerRoutine(benchmark::State& state, int32_t resolution) {
    const int32_t block = int32_t(state.range(0));
    std::string error;
    auto plugin = qn::host::Gen2Plugin::load(QN_QUANTIZER_PATH, &error);
    if (!plugin) {
        state.SkipWithError(error.c_str());
        return;
    }
    qn::host::Gen2Settings settings;
    settings.block_size = block;
    auto instance = qn::host::Gen2Instance::create(*plugin, settings);
    instance->open();
    instance->postPinStatus(kIn, ST_STREAMING);
    instance->postControl(kResolution, resolution);

    uint32_t seed = 1;
    float* in = instance->buffer(kIn);
    float* step = instance->buffer(kStep);
    for (int32_t i = 0; i < block; ++i) {
        seed = seed * 1664525u + 1013904223u;
        in[i] = 4.0f * float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 23);
        step[i] = 0.01f + 0.5f * float(i % 17) / 17.0f;
    }
    instance->process(block);  // the events

    for (auto _ : state) {
        instance->process(block);
        benchmark::DoNotOptimize(instance->buffer(kOut)[block - 1]);
    }
    state.SetItemsProcessed(state.iterations() * block);
    state.counters["per_sample"] = benchmark::Counter(
        double(block), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void SampleRate(benchmark::State& state) {
    QuantizerRoutine(state, 0);
}
void BlockRate(benchmark::State& state) {
    QuantizerRoutine(state, 1);
}

}  // namespace

BENCHMARK(SampleRate)->Name("Quantizer/samplerate")->Arg(32)->Arg(256)->Arg(1024);
BENCHMARK(BlockRate)->Name("Quantizer/blockrate")->Arg(32)->Arg(256)->Arg(1024);

BENCHMARK_MAIN();
