// The pitch shifter's four crossfade systems in both read qualities, through the host's
// process call, per sample, at several block sizes. A shift of 7 semitones with a 60 ms
// window keeps both taps moving; the parameters are static, so each call only reads.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "gen2_host.h"

namespace {

constexpr int32_t kIn = 0, kPitch = 2, kWindow = 3, kOut = 4, kSystem = 5, kQuality = 6, kMode = 7,
                  kActive = 8;

void Shift(benchmark::State& state, int16_t system, int16_t quality) {
    const int32_t block = int32_t(state.range(0));
    std::string error;
    auto plugin = qn::host::Gen2Plugin::load(QN_PITCH_SHIFTER_PATH, &error);
    if (!plugin) {
        state.SkipWithError(error.c_str());
        return;
    }
    qn::host::Gen2Settings settings;
    settings.block_size = block;
    auto instance = qn::host::Gen2Instance::create(*plugin, settings);
    instance->open();

    uint32_t seed = 1;
    for (int32_t i = 0; i < block; ++i) {
        seed = seed * 1664525u + 1013904223u;
        instance->buffer(kIn)[i] = float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 23);
        instance->buffer(kPitch)[i] = 0.7f;
        instance->buffer(kWindow)[i] = 6.0f;
    }
    instance->setControl(kSystem, system);
    instance->setControl(kQuality, quality);
    instance->postControl(kMode, 1);
    instance->postPinStatus(kWindow, ST_STATIC);
    instance->postPinStatus(kIn, ST_STREAMING);
    instance->postControl(kActive, 1);
    instance->process(block);  // the notifications, and the first parameters

    for (auto _ : state) {
        instance->process(block);
        benchmark::DoNotOptimize(instance->buffer(kOut)[block - 1]);
    }
    state.SetItemsProcessed(state.iterations() * block);
    state.counters["per_sample"] = benchmark::Counter(
        double(block), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

#define QN_SHIFT_BENCH(name, system, quality)       \
    BENCHMARK_CAPTURE(Shift, name, system, quality) \
        ->Name("PitchShifter/" #name)               \
        ->Arg(32)                                   \
        ->Arg(256)                                  \
        ->Arg(1024)

QN_SHIFT_BENCH(A_low, 1, 0);
QN_SHIFT_BENCH(A_high, 1, 1);
QN_SHIFT_BENCH(B_low, 2, 0);
QN_SHIFT_BENCH(B_high, 2, 1);
QN_SHIFT_BENCH(C_low, 3, 0);
QN_SHIFT_BENCH(C_high, 3, 1);
QN_SHIFT_BENCH(D_low, 4, 0);
QN_SHIFT_BENCH(D_high, 4, 1);

BENCHMARK_MAIN();
