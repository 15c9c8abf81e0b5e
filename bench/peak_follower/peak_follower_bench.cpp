// The peak follower's main routine through the host's process call, per sample, at
// several block sizes; attack and release either static or changing every block (so the
// coefficients are recomputed on every call).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "gen2_host.h"

namespace {

constexpr int32_t kIn = 0, kAttack = 1, kRelease = 2;

void PeakFollowerMain(benchmark::State& state, bool streaming) {
    const int32_t block = int32_t(state.range(0));
    std::string error;
    auto plugin = qn::host::Gen2Plugin::load(QN_PEAK_FOLLOWER_PATH, &error);
    if (!plugin) {
        state.SkipWithError(error.c_str());
        return;
    }
    qn::host::Gen2Settings settings;
    settings.block_size = block;
    auto instance = qn::host::Gen2Instance::create(*plugin, settings);
    instance->open();
    instance->postPinStatus(kIn, ST_STREAMING);

    uint32_t seed = 1;
    for (int32_t i = 0; i < block; ++i) {
        seed = seed * 1664525u + 1013904223u;
        instance->buffer(kIn)[i] = float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 23);
    }
    float* attack = instance->buffer(kAttack);
    float* release = instance->buffer(kRelease);
    std::fill(attack, attack + block, -0.4f);
    std::fill(release, release + block, 0.0f);
    instance->process(block);  // the event, and the first coefficients

    bool flip = false;
    for (auto _ : state) {
        if (streaming) {
            flip = !flip;
            attack[0] = flip ? -0.41f : -0.4f;
            release[0] = flip ? 0.01f : 0.0f;
        }
        instance->process(block);
        benchmark::DoNotOptimize(instance->buffer(3)[block - 1]);
    }
    state.SetItemsProcessed(state.iterations() * block);
    state.counters["per_sample"] = benchmark::Counter(
        double(block), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Static(benchmark::State& state) {
    PeakFollowerMain(state, false);
}
void Streaming(benchmark::State& state) {
    PeakFollowerMain(state, true);
}

}  // namespace

BENCHMARK(Static)->Name("PeakFollower/main/static")->Arg(32)->Arg(256)->Arg(1024);
BENCHMARK(Streaming)->Name("PeakFollower/main/streaming")->Arg(32)->Arg(256)->Arg(1024);

BENCHMARK_MAIN();
