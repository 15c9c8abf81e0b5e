// The peak follower's main routine through the host's process call, per sample, at
// several block sizes; attack and release either static or changing every block (so the
// coefficients are recomputed on every call). Then the follower beside its Faust peer
// (amp_follower_ar, as in the comparison suite) on two signals whose blocks never repeat,
// so that no branch predictor learns them: noise, and plucked tones (a musical signal, whose
// envelope rises above |x| once a half cycle).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gen2_host.h"
#include "references.h"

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

// 2^22 samples at 44.1 kHz: notes of a quarter second from 110 to 880 Hz, each plucked at
// 0.9 and dying away with its second harmonic.
std::vector<float> pluckedTones() {
    const double rate = 44100.0, pi = 3.14159265358979323846;
    const double notes[] = {110.0, 164.8, 220.0, 329.6, 440.0, 659.3, 880.0, 246.9, 196.0};
    std::vector<float> x(size_t(1) << 22);
    const size_t length = 11025;
    for (size_t i = 0; i < x.size(); ++i) {
        const double f = notes[(i / length) % (sizeof notes / sizeof notes[0])];
        const double t = double(i % length) / rate;
        const double w = 2.0 * pi * f * t;
        x[i] = float(0.9 * std::exp(-t / 0.15) * (0.75 * std::sin(w) + 0.25 * std::sin(2.0 * w)));
    }
    return x;
}

const std::vector<float>& signal(int which) {
    static const std::vector<float> noise = cmp::noise(1 << 22, 1);
    static const std::vector<float> plucked = pluckedTones();
    return which == 0 ? noise : plucked;
}

// The follower as the suite drives it: attack -0.4, release 0.0, the input streaming.
std::unique_ptr<cmp::Rig> followerRig(int32_t block) {
    class Rig final : public cmp::Rig {
    public:
        explicit Rig(int32_t block) : block_(block) {
            std::string error;
            plugin_ = qn::host::Gen2Plugin::load(QN_PEAK_FOLLOWER_PATH, &error);
            if (!plugin_) return;
            qn::host::Gen2Settings settings;
            settings.block_size = block;
            instance_ = qn::host::Gen2Instance::create(*plugin_, settings);
            instance_->open();
            std::fill(instance_->buffer(kAttack), instance_->buffer(kAttack) + block, -0.4f);
            std::fill(instance_->buffer(kRelease), instance_->buffer(kRelease) + block, 0.0f);
            instance_->postPinStatus(kIn, ST_STREAMING);
            instance_->process(block);
            instance_->clearCalls();
            setFresh(instance_->buffer(kIn));
        }
        bool ok() const { return instance_ != nullptr; }
        void run() override {
            instance_->process(block_);
            instance_->clearCalls();
        }
        const float* output() const override { return instance_->buffer(3); }

    private:
        std::unique_ptr<qn::host::Gen2Plugin> plugin_;
        std::unique_ptr<qn::host::Gen2Instance> instance_;
        int32_t block_;
    };
    auto rig = std::make_unique<Rig>(block);
    if (!rig->ok()) return nullptr;
    return rig;
}

// signal 0: noise, 1: plucked tones; peer: the Faust follower instead of ours.
void Beside(benchmark::State& state, int which, bool peer) {
    const int32_t block = int32_t(state.range(0));
    std::unique_ptr<cmp::Rig> rig;
    if (peer) {
        const cmp::NamedRigs peers = cmp::peakFollowerPeers(0.0f);
        if (!peers.empty() && peers.front().second) rig = peers.front().second(block);
    } else {
        rig = followerRig(block);
    }
    if (!rig) {
        state.SkipWithError(peer ? "no Faust peer in this build" : "the plug-in does not load");
        return;
    }
    cmp::FreshFeed fresh(*rig, signal(which), block);
    for (auto _ : state) {
        fresh.next();
        rig->run();
        benchmark::DoNotOptimize(rig->output()[block - 1]);
        benchmark::ClobberMemory();
    }
    state.counters["per_sample"] = benchmark::Counter(
        double(block), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK_CAPTURE(Beside, noise_module, 0, false)->Name("PeakFollower/noise/module")->Arg(32)->Arg(256)->Arg(1024);
BENCHMARK_CAPTURE(Beside, noise_peer, 0, true)->Name("PeakFollower/noise/amp_follower_ar")->Arg(32)->Arg(256)->Arg(1024);
BENCHMARK_CAPTURE(Beside, plucked_module, 1, false)->Name("PeakFollower/plucked/module")->Arg(32)->Arg(256)->Arg(1024);
BENCHMARK_CAPTURE(Beside, plucked_peer, 1, true)->Name("PeakFollower/plucked/amp_follower_ar")->Arg(32)->Arg(256)->Arg(1024);
BENCHMARK(Static)->Name("PeakFollower/main/static")->Arg(32)->Arg(256)->Arg(1024);
BENCHMARK(Streaming)->Name("PeakFollower/main/streaming")->Arg(32)->Arg(256)->Arg(1024);

BENCHMARK_MAIN();
