// The stereo balance's routines through the host's process call, per sample, at several
// block sizes; volume and balance either static (gains taken once per call) or streaming
// (read and applied at every sample).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gen2_host.h"

namespace {

constexpr int32_t kL = 0, kR = 1, kVolume = 2, kBalance = 3, kOutL = 4, kOutR = 5;
constexpr int32_t kBalanceMode = 6, kVolumeMode = 8;

// The patch that selects a routine: its modes and, for static controls, the levels.
struct RoutinePatch {
    int16_t balance_mode;
    int16_t volume_mode;
    float volume;
    float balance;
    bool volume_streams;
    bool balance_streams;
};

float noise(uint32_t& seed) {
    seed = seed * 1664525u + 1013904223u;
    return float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 23);
}

void Run(benchmark::State& state, RoutinePatch patch) {
    const int32_t block = int32_t(state.range(0));
    std::string error;
    auto plugin = qn::host::Gen2Plugin::load(QN_STEREO_BALANCE_PATH, &error);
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
        instance->buffer(kL)[i] = noise(seed);
        instance->buffer(kR)[i] = noise(seed);
        // Streaming controls move around their level; static ones hold it.
        instance->buffer(kVolume)[i] =
            patch.volume + (patch.volume_streams ? 0.25f * noise(seed) : 0.0f);
        instance->buffer(kBalance)[i] =
            patch.balance + (patch.balance_streams ? 0.25f * noise(seed) : 0.0f);
    }
    instance->postControl(kBalanceMode, patch.balance_mode);
    instance->postControl(kVolumeMode, patch.volume_mode);
    instance->postPinStatus(kL, ST_STREAMING);
    instance->postPinStatus(kR, ST_STREAMING);
    instance->postPinStatus(kVolume, patch.volume_streams ? ST_STREAMING : ST_CHANGE_ONCE);
    instance->postPinStatus(kBalance, patch.balance_streams ? ST_STREAMING : ST_CHANGE_ONCE);
    instance->process(block);  // the events

    for (auto _ : state) {
        instance->process(block);
        benchmark::DoNotOptimize(instance->buffer(kOutL)[block - 1]);
        benchmark::DoNotOptimize(instance->buffer(kOutR)[block - 1]);
    }
    state.SetItemsProcessed(state.iterations() * block);
    state.counters["per_sample"] = benchmark::Counter(
        double(block), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

constexpr int16_t kLinear = 0, kAnalogue1 = 1, kAnalogue2 = 2, kWidth = 3;

// Which controls stream in a routine's streaming variant: the volume-only routines stay
// chosen only while the balance holds its special value, so there only the volume moves.
enum class Moving { kNothing, kVolume, kBoth };

// Other programs share the machine: the fastest repetition is the steadiest figure.
double Fastest(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

void Register(const char* routine, int16_t balance_mode, int16_t volume_mode, float volume,
              float balance, Moving moving) {
    const std::string base = std::string("StereoBalance/") + routine;
    const RoutinePatch fixed{balance_mode, volume_mode, volume, balance, false, false};
    benchmark::RegisterBenchmark((base + "/static").c_str(),
                                 [fixed](benchmark::State& s) { Run(s, fixed); })
        ->Arg(32)
        ->Arg(256)
        ->Arg(1024)
        ->ComputeStatistics("min", Fastest);
    if (moving == Moving::kNothing) return;
    const RoutinePatch streaming{balance_mode, volume_mode, volume,
                                 balance,      true,        moving == Moving::kBoth};
    benchmark::RegisterBenchmark((base + "/streaming").c_str(),
                                 [streaming](benchmark::State& s) { Run(s, streaming); })
        ->Arg(32)
        ->Arg(256)
        ->Arg(1024)
        ->ComputeStatistics("min", Fastest);
}

const bool registered = [] {
    Register("copy", kLinear, 0, 1.0f, 0.0f, Moving::kNothing);
    Register("volumeLin", kLinear, 0, 0.5f, 0.0f, Moving::kVolume);
    Register("volumeAna", kLinear, 1, 0.5f, 0.0f, Moving::kVolume);
    Register("linearLin", kLinear, 0, 0.5f, 0.2f, Moving::kBoth);
    Register("linearAna", kLinear, 1, 0.5f, 0.2f, Moving::kBoth);
    Register("analogue1Lin", kAnalogue1, 0, 0.5f, 0.2f, Moving::kBoth);
    Register("analogue1Ana", kAnalogue1, 1, 0.5f, 0.2f, Moving::kBoth);
    Register("analogue2Lin", kAnalogue2, 0, 0.5f, 0.2f, Moving::kBoth);
    Register("analogue2Ana", kAnalogue2, 1, 0.5f, 0.2f, Moving::kBoth);
    Register("widthLin", kWidth, 0, 0.5f, 0.2f, Moving::kBoth);
    Register("widthAna", kWidth, 1, 0.5f, 0.2f, Moving::kBoth);
    Register("widthMonoLin", kWidth, 0, 0.5f, 0.0f, Moving::kNothing);  // balance exactly 0
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
