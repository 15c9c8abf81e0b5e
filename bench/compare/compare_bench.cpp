// Every plug-in configuration through our host, next to a bare loop of the same arithmetic,
// the copy kernel and, where one exists, its Faust peer; all in one run, on the same seeded
// noise, at blocks of 32, 256 and 1024. The bare loops, the floors and the copy kernel run
// on the instruction set the plug-ins run (QN_ISA, else the processor's widest; the first
// line says which), beside glibc's memcpy. After the benchmarks a table gives each figure in
// ns per sample and the ratios, from the median of the repetitions when there are several
// (--benchmark_repetitions), then the table of targets. paths.sh runs it once per
// instruction set; --paths lists those this processor has. The peak follower's rigs,
// whose work branches on the signal, get a fresh block before every run (a block copy that
// their bare loop and their peer pay too) from a seeded stream of 2^22 samples, far longer
// than a branch predictor learns: noise, or a plucked chord for a musical signal.
//
// On a shared machine, interleave the repetitions so that a busy moment spreads over all:
//   build-release/bench/compare/compare_bench --benchmark_repetitions=5
//       --benchmark_report_aggregates_only=true --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "any_plugin.h"
#include "gen2_host.h"
#include "gen3_host.h"
#include "WaveshaperCurve.h"
#include "on_path.h"
#include "qn_isa.h"
#include "qn_isa_tail.h"
#include "references.h"
#include "targets.h"

namespace cmp {
namespace {

// ---- Host rigs ------------------------------------------------------------------------

class Gen3Rig final : public Rig {
public:
    // Loads the library, opens an instance with a buffer per audio pin (inputs filled from
    // inputs[pin]), sends the start events and processes one block.
    static std::unique_ptr<Gen3Rig> make(const char* path, const char16_t* id,
                                     const std::vector<int32_t>& audioPins,
                                     const std::map<int32_t, std::vector<float>>& inputs,
                                     qn::host::Gen3EventList& start, int32_t block, int32_t outPin) {
        std::string error;
        auto plugin = qn::host::Gen3Plugin::load(path, &error);
        auto instance = plugin ? plugin->openInstance(id, audioPins, block, 44100.0f, &error) : nullptr;
        if (!instance) {
            std::fprintf(stderr, "%s: %s\n", path, error.c_str());
            return nullptr;
        }
        for (const auto& in : inputs) instance->write(in.first, in.second);
        instance->process(block, start);
        instance->clearCalls();
        auto rig = std::unique_ptr<Gen3Rig>(new Gen3Rig);
        rig->out_ = instance->buffer(outPin);
        rig->instance_ = std::move(instance);
        rig->block_ = block;
        return rig;
    }
    // Events sent with every block.
    void every(qn::host::Gen3EventList events) {
        everyBlock_ = std::move(events);
        events_ = everyBlock_.head();
    }
    void run() override {
        instance_->plugin()->process(block_, events_);
        instance_->clearCalls();
    }
    const float* output() const override { return out_; }

private:
    std::unique_ptr<qn::host::Gen3Instance> instance_;
    qn::host::Gen3EventList everyBlock_;
    const qnmp::MpEvent* events_ = nullptr;
    const float* out_ = nullptr;
    int32_t block_ = 0;
};

class Gen2Rig final : public Rig {
public:
    static std::unique_ptr<Gen2Rig> make(const char* path, int32_t block) {
        std::string error;
        auto rig = std::unique_ptr<Gen2Rig>(new Gen2Rig);
        rig->plugin_ = qn::host::Gen2Plugin::load(path, &error);
        if (!rig->plugin_) {
            std::fprintf(stderr, "%s: %s\n", path, error.c_str());
            return nullptr;
        }
        qn::host::Gen2Settings settings;
        settings.block_size = block;
        rig->instance_ = qn::host::Gen2Instance::create(*rig->plugin_, settings);
        rig->instance_->open();
        rig->block_ = block;
        return rig;
    }
    qn::host::Gen2Instance& instance() { return *instance_; }
    void fill(int32_t pin, const std::vector<float>& v) {
        std::copy(v.begin(), v.end(), instance_->buffer(pin));
    }
    // Processes blocks until the events are in (and, for idle rigs, the instance is idle).
    void settle(int32_t outPin, int blocks = 1) {
        for (int i = 0; i < blocks; ++i) instance_->process(block_);
        instance_->clearCalls();
        out_ = instance_->buffer(outPin);
    }
    void run() override {
        instance_->process(block_);
        instance_->clearCalls();
    }
    const float* output() const override { return out_; }

private:
    std::unique_ptr<qn::host::Gen2Plugin> plugin_;  // outlives the instance
    std::unique_ptr<qn::host::Gen2Instance> instance_;
    const float* out_ = nullptr;
    int32_t block_ = 0;
};

// An instance driven as the host application drives it (references.h: DriverRig) at
// 44.1 kHz, every input static at its default unless given; streaming: the first audio
// input streams noise times scale (a scale of 1e-39 makes every sample subnormal). Null,
// with the reason on stderr, where the plug-in does not load or give a driver.
using Values = DriverRig::Values;
std::unique_ptr<DriverRig> driverRig(const char* path, int32_t block, const Values& values,
                                     bool streaming, float scale = 1.0f) {
    qn::host::LoadError loadError;
    auto plugin = qn::host::AnyPlugin::load(path, &loadError);
    if (!plugin) {
        std::fprintf(stderr, "%s: %s\n", path, loadError.message.c_str());
        return nullptr;
    }
    DriverRig::Streams streams;
    std::vector<float> x;
    if (streaming) {
        const auto inputs = plugin->description().audioInputs();
        if (inputs.empty()) return nullptr;
        x = noise(block, 1);
        for (float& v : x) v *= scale;
        streams.push_back({inputs.front()->number, x.data()});
    }
    std::string error;
    auto rig = DriverRig::make(std::move(plugin), 44100.0f, block, values, streams, &error);
    if (!rig) std::fprintf(stderr, "%s: %s\n", path, error.c_str());
    return rig;
}

// Processed until it sleeps or idles; each run is then one block that the driver passes
// over without calling the instance. wake, where given, is done to the driver before the
// first block (the step sequencer's gate raised as a level).
MakeRig driverAsleep(const char* path, Values values = {},
                     std::function<void(qn::host::InstanceDriver&)> wake = nullptr) {
    return [path, values, wake](int32_t block) -> std::unique_ptr<Rig> {
        auto rig = driverRig(path, block, values, false);
        if (rig && wake) wake(rig->driver());
        if (rig && !rig->settle(1000)) {
            std::fprintf(stderr, "%s: never sleeps or idles\n", path);
            return nullptr;
        }
        return rig;
    };
}

MakeRig driverStreaming(const char* path, Values values, float scale) {
    return [path, values, scale](int32_t block) -> std::unique_ptr<Rig> {
        auto rig = driverRig(path, block, values, true, scale);
        if (!rig || !rig->output()) return nullptr;
        rig->run();
        return rig;
    };
}

// Normal and subnormal noise on a module's first audio input, the same instance otherwise.
void denormals(const std::string& name, const char* path, Values values = {});

std::vector<float> constant(int32_t block, float v) {
    return std::vector<float>(size_t(block), v);
}

// ---- Generation 3 ---------------------------------------------------------------------

// Signal noise, shape 0.45 + 0.4 noise: both streaming. eventsPerBlock: events sent with
// every block, streaming restarts of the shape (or, unbound, MIDI events for a pin the
// module does not have, which split the block and are passed over without onPinsChanged).
MakeRig waveshaperHost(int eventsPerBlock, bool sleeping = false, bool unbound = false) {
    return [eventsPerBlock, sleeping, unbound](int32_t block) -> std::unique_ptr<Rig> {
        auto shape = noise(block, 2);
        for (auto& a : shape) a = 0.45f + 0.4f * a;
        qn::host::Gen3EventList start;
        start.graphStart(0);
        if (sleeping)
            start.streamingStop(0, 0).streamingStop(0, 1);
        else
            start.streamingStart(0, 0).streamingStart(0, 1);
        auto rig = Gen3Rig::make(QN_WAVESHAPER_PATH, u"My MOX Waveshaper", {0, 1, 2},
                                 {{0, noise(block, 1)}, {1, shape}}, start, block, 2);
        if (!rig) return nullptr;
        if (sleeping) {
            for (int i = 0; i < 3; ++i) rig->run();  // the countdown, then asleep
        } else if (eventsPerBlock > 0) {
            // Streaming restarts of the shape input: each one splits the block, dispatches,
            // calls onPinsChanged and tells the host the output's state.
            qn::host::Gen3EventList events;
            for (int i = 0; i < eventsPerBlock; ++i) {
                const int32_t at = i * block / eventsPerBlock;
                if (unbound)
                    events.midi(at, 99, {0x90, 60, 100});
                else
                    events.streamingStart(at, 1);
            }
            rig->every(std::move(events));
        }
        return rig;
    };
}

// What a time stamp that the waveshaper reacts to cannot do without, and nothing else:
// the block cut into stretches, each run through a routine pointer, and per event one
// virtual call of the module's reaction that tells our host the output's state (one
// IMpHost::setPinStreaming, recorded as the host records it). Its ratio to the bare loop
// is the floor of the framework's ratio with events.
class EventFloorRig final : public Rig {
public:
    EventFloorRig(int32_t block, int events, bool notify)
        : block_(block), events_(events), notify_(notify) {
        x_ = noise(block, 1);
        a_ = noise(block, 2);
        for (auto& v : a_) v = 0.45f + 0.4f * v;
        y_.assign(size_t(block), 0.0f);
        host_ = qn::host::Gen3HostObject::create(block, 44100.0f);
        reaction_.reset(new Reaction(host_));
        routine_ = onSuitePath(&EventFloorRig::shape, &EventFloorRig::shapeAvx2, &EventFloorRig::shapeAvx512);
    }
    ~EventFloorRig() override { host_->release(); }
    void run() override {
        ReactionBase& r = *reaction_;
        int32_t start = 0;
        for (int i = 0; i < events_; ++i) {
            const int32_t at = i * block_ / events_;
            if (at > start) {
                (this->*routine_)(start, at - start);
                start = at;
            }
            if (notify_) r.changed(at);
        }
        (this->*routine_)(start, block_ - start);
        host_->clearCalls();
    }
    const float* output() const override { return y_.data(); }

private:
    struct ReactionBase {
        virtual ~ReactionBase() = default;
        virtual void changed(int32_t at) = 0;
    };
    struct Reaction final : ReactionBase {
        explicit Reaction(qnmp::IMpHost* host) : host(host) {}
        void changed(int32_t at) override { host->setPinStreaming(at, 2, 1); }
        qnmp::IMpHost* host;
    };
    void shape(int32_t offset, int32_t frames) {
        waveshaper::shapeBlock(x_.data() + offset, a_.data() + offset, y_.data() + offset, frames);
    }
    // The module's own kind of loop on the wide paths: whole registers, then a masked rest.
    QN_ISA_AVX2 void shapeAvx2(int32_t offset, int32_t frames) {
        qn::isa::wholeThenMasked8<&waveshaper::shapeBlock>(x_.data() + offset, a_.data() + offset,
                                                           y_.data() + offset, frames);
    }
    QN_ISA_AVX512 void shapeAvx512(int32_t offset, int32_t frames) {
        qn::isa::wholeThenMasked16<&waveshaper::shapeBlock>(x_.data() + offset, a_.data() + offset,
                                                            y_.data() + offset, frames);
    }

    int32_t block_;
    int events_;
    bool notify_;
    std::vector<float> x_, a_, y_;
    qn::host::Gen3HostObject* host_ = nullptr;
    std::unique_ptr<ReactionBase> reaction_;
    void (EventFloorRig::*routine_)(int32_t, int32_t) = nullptr;  // shape on the suite's path
};

// notify false: the stretches alone, without the reaction and the host call.
MakeRig eventFloor(int events, bool notify = true) {
    return [events, notify](int32_t block) -> std::unique_ptr<Rig> {
        return std::make_unique<EventFloorRig>(block, events, notify);
    };
}

MakeRig ladderHost() {
    return [](int32_t block) -> std::unique_ptr<Rig> {
        qn::host::Gen3EventList start;
        start.graphStart(0).streamingStart(0, 0).streamingStart(0, 1).streamingStart(0, 2);
        return Gen3Rig::make(QN_LADDER_FILTER_PATH, u"My MOX MVCFL LP2", {0, 1, 2, 3},
                             {{0, noise(block, 1)}, {1, constant(block, 0.3f)}, {2, constant(block, 0.5f)}},
                             start, block, 3);
    };
}

MakeRig stepperHost() {
    return [](int32_t block) -> std::unique_ptr<Rig> {
        std::vector<int32_t> pins;
        for (int32_t p = 0; p <= 20; ++p) pins.push_back(p);
        std::map<int32_t, std::vector<float>> in;
        in[0] = gatePulses(block);
        in[1] = constant(block, 0.0f);
        in[2] = constant(block, 1.6f);
        for (int32_t s = 0; s < 16; ++s) in[4 + s] = noise(block, uint32_t(s + 2));
        in[20] = constant(block, 0.1f);
        qn::host::Gen3EventList start;
        start.graphStart(0);
        for (int32_t p = 0; p <= 20; ++p)
            if (p != 3) start.streamingStart(0, p);
        return Gen3Rig::make(QN_STEP_SEQUENCER_PATH, u"QN Step Sequencer", pins, in, start, block, 3);
    };
}

MakeRig trigHost(int mode) {
    return [mode](int32_t block) -> std::unique_ptr<Rig> {
        qn::host::Gen3EventList start;
        start.graphStart(0).streamingStart(0, 0).valueInt32(0, 3, mode);
        return Gen3Rig::make(QN_TRIG_SHAPER_PATH, u"My JA DS", {0, 1, 2}, {{0, noise(block, 1)}},
                             start, block, 2);
    };
}

MakeRig productHost(int mode) {
    return [mode](int32_t block) -> std::unique_ptr<Rig> {
        qn::host::Gen3EventList start;
        start.graphStart(0).streamingStart(0, 0).streamingStart(0, 1).valueInt32(0, 3, mode);
        return Gen3Rig::make(QN_PRODUCT_SHAPER_PATH, u"KW SDA", {0, 1, 2},
                             {{0, noise(block, 1)}, {1, noise(block, 2)}}, start, block, 2);
    };
}

// ---- Generation 2 ---------------------------------------------------------------------

// Attack -0.4, release 0.0 (or as given), streaming noise; idle: a static input, left
// until idle and still called every block.
MakeRig peakFollowerHost(bool idle, float release = 0.0f) {
    return [idle, release](int32_t block) -> std::unique_ptr<Rig> {
        auto rig = Gen2Rig::make(QN_PEAK_FOLLOWER_PATH, block);
        if (!rig) return nullptr;
        rig->fill(0, idle ? constant(block, 0.25f) : noise(block, 1));
        rig->fill(1, constant(block, -0.4f));
        rig->fill(2, constant(block, release));
        rig->instance().postPinStatus(0, idle ? ST_STATIC : ST_STREAMING);
        rig->settle(3, idle ? 200 : 1);
        if (!idle) rig->setFresh(rig->instance().buffer(0));
        return rig;
    };
}

MakeRig quantizerHost(bool blockRate) {
    return [blockRate](int32_t block) -> std::unique_ptr<Rig> {
        auto rig = Gen2Rig::make(QN_QUANTIZER_PATH, block);
        if (!rig) return nullptr;
        rig->fill(0, noise(block, 1));
        rig->fill(1, constant(block, 0.1f));
        rig->instance().postControl(3, blockRate ? 1 : 0);
        rig->instance().postPinStatus(0, ST_STREAMING);
        rig->settle(2);
        return rig;
    };
}

struct StereoPatch {
    int16_t balanceMode, volumeMode;
    float volume, balance;
};
// Routines in the module's order, with the patch that selects each.
const StereoPatch kStereoPatches[kStereoRoutines] = {
    {0, 0, 1.0f, 0.0f}, {0, 0, 0.5f, 0.0f}, {0, 1, 0.5f, 0.0f}, {0, 0, 0.5f, 0.2f},
    {0, 1, 0.5f, 0.2f}, {1, 0, 0.5f, 0.2f}, {1, 1, 0.5f, 0.2f}, {2, 0, 0.5f, 0.2f},
    {2, 1, 0.5f, 0.2f}, {3, 0, 0.5f, 0.2f}, {3, 1, 0.5f, 0.2f}};

// streaming: volume and balance move around their levels (noise streams 3 and 4).
MakeRig stereoHost(int routine, bool streaming, bool idle = false) {
    return [routine, streaming, idle](int32_t block) -> std::unique_ptr<Rig> {
        const StereoPatch p = kStereoPatches[routine];
        auto rig = Gen2Rig::make(QN_STEREO_BALANCE_PATH, block);
        if (!rig) return nullptr;
        auto v = constant(block, p.volume), b = constant(block, p.balance);
        if (streaming) {
            const auto nv = noise(block, 3), nb = noise(block, 4);
            for (int32_t i = 0; i < block; ++i) {
                v[size_t(i)] += 0.25f * nv[size_t(i)];
                b[size_t(i)] += 0.25f * nb[size_t(i)];
            }
        }
        rig->fill(0, noise(block, 1));
        rig->fill(1, noise(block, 2));
        rig->fill(2, v);
        rig->fill(3, b);
        auto& in = rig->instance();
        in.postControl(6, p.balanceMode);
        in.postControl(8, p.volumeMode);
        const int32_t audio = idle ? ST_STATIC : ST_STREAMING;
        in.postPinStatus(0, audio);
        in.postPinStatus(1, audio);
        in.postPinStatus(2, streaming ? ST_STREAMING : ST_CHANGE_ONCE);
        in.postPinStatus(3, streaming ? ST_STREAMING : ST_CHANGE_ONCE);
        rig->settle(4, idle ? 4 : 1);
        return rig;
    };
}

// System 1..4 (A..D), Semitone mode, 7 semitones, 60 ms window, no pre-delay; system 0
// with active off: the silent, idle instance (still called every block).
MakeRig shifterHost(int system, bool high) {
    return [system, high](int32_t block) -> std::unique_ptr<Rig> {
        const bool idle = system == 0;
        auto rig = Gen2Rig::make(QN_PITCH_SHIFTER_PATH, block);
        if (!rig) return nullptr;
        rig->fill(0, noise(block, 1));
        rig->fill(1, constant(block, 0.0f));
        rig->fill(2, constant(block, 0.7f));
        rig->fill(3, constant(block, 6.0f));
        auto& in = rig->instance();
        in.setControl(5, system);
        in.setControl(6, high ? 1 : 0);
        in.postControl(7, 1);
        in.postPinStatus(3, ST_STATIC);
        in.postPinStatus(2, ST_STATIC);
        in.postPinStatus(0, ST_STREAMING);
        in.postControl(8, idle ? 0 : 1);
        rig->settle(4, idle ? 4 : 1);
        return rig;
    };
}

// ---- The configurations ---------------------------------------------------------------

// What a row of the table compares against: a label and the key of another benchmark.
struct Against {
    std::string label;
    std::string key;
};

// The stream a rig's fresh input (Rig::fresh) is fed from.
enum class Signal { Noise, Pluck };

struct Config {
    std::string key;  // benchmark name without the block size
    MakeRig make;
    std::vector<Against> against;  // shown in the table
    std::vector<int32_t> blocks;
    Signal signal = Signal::Noise;
};

const std::vector<int32_t> kBlocks = {32, 256, 1024};

std::vector<Config>& configs() {
    static std::vector<Config> all;
    return all;
}

void add(std::string key, MakeRig make, std::vector<Against> against = {},
         std::vector<int32_t> blocks = kBlocks, Signal signal = Signal::Noise) {
    configs().push_back({std::move(key), std::move(make), std::move(against), std::move(blocks), signal});
}

// The copy kernels, each timed over one channel and two ("copy/1ch", "copy/2ch" for the
// first, "copy/NAME/1ch" for the others): memcpy, and the plain loop built for each path
// this processor has. The modules are held against the kernel of the suite's path
// (copyAgainst), and against memcpy beside it.
struct CopyRow {
    const char* name;
    CopyKernel kernel;
};
const std::vector<CopyRow>& copyKernels() {
    static const std::vector<CopyRow> kernels = [] {
        std::vector<CopyRow> k = {{"memcpy", copyByMemcpy}, {"sse2", copyLoop}};
        const qn::isa::Path widest = qn::isa::best();
        if (widest >= qn::isa::kAvx2) k.push_back({"avx2", copyLoopAvx2});
        if (widest >= qn::isa::kAvx512) k.push_back({"avx512", copyLoopAvx512});
        return k;
    }();
    return kernels;
}
std::string copyAgainst() {
    return qn::isa::name(suitePath());
}

std::string copyKey(const std::string& kernel, int channels) {
    const std::string ch = channels == 2 ? "2ch" : "1ch";
    return kernel == copyKernels()[0].name ? "copy/" + ch : "copy/" + kernel + "/" + ch;
}
std::string copyKey(int channels) {
    return copyKey(copyAgainst(), channels);
}

// A module configuration: its host rig, its bare loop (where there is one) and its peers,
// compared with all three and with the copy kernel of its channel count.
void module(const std::string& name, MakeRig host, MakeRig bare, int channels, NamedRigs peers = {},
            Signal signal = Signal::Noise) {
    std::vector<Against> against;
    if (bare) against.push_back({"bare", name + "/bare"});
    against.push_back({"copy", copyKey(channels)});
    against.push_back({"memcpy", copyKey("memcpy", channels)});
    for (auto& p : peers) {
        add(name + "/peer:" + p.first, std::move(p.second), {}, kBlocks, signal);
        against.push_back({p.first, name + "/peer:" + p.first});
    }
    if (bare) add(name + "/bare", std::move(bare), {}, kBlocks, signal);
    add(name + "/host", std::move(host), std::move(against), kBlocks, signal);
}

// What an asleep row costs at the least: the benchmark's loop around a rig that does nothing.
class NothingRig final : public Rig {
public:
    explicit NothingRig(int32_t block) : out_(size_t(block), 0.0f) {}
    void run() override {}
    const float* output() const override { return out_.data(); }

private:
    std::vector<float> out_;
};

// Blocks a stretch rig runs for each run(), one after another as a render does, so that the
// benchmark's own cost per run() (the idle/floor row) is shared by them all and an asleep
// instance and the same instance running have the same loop around them.
constexpr int kStretch = 64;

// A host rig (Gen3Rig, Gen2Rig, DriverRig) run kStretch blocks a run(), its own run() called
// directly (the classes are final), a fresh block before each one where the rig takes one.
class StretchRig final : public Rig {
public:
    StretchRig(std::unique_ptr<Rig> rig, int32_t block)
        : rig_(std::move(rig)), feed_(*rig_, stream(), block) {
        if (dynamic_cast<Gen3Rig*>(rig_.get())) stretch_ = &StretchRig::runAll<Gen3Rig>;
        else if (dynamic_cast<Gen2Rig*>(rig_.get())) stretch_ = &StretchRig::runAll<Gen2Rig>;
        else if (dynamic_cast<DriverRig*>(rig_.get())) stretch_ = &StretchRig::runAll<DriverRig>;
        else stretch_ = &StretchRig::runAll<Rig>;
    }
    void run() override { (this->*stretch_)(); }
    const float* output() const override { return rig_->output(); }

private:
    // The stream the suite feeds fresh inputs from (runRig's noise).
    static const std::vector<float>& stream() {
        static const std::vector<float> noiseStream = noise(1 << 22, 1);
        return noiseStream;
    }
    template <class R>
    void runAll() {
        if constexpr (std::is_same_v<R, DriverRig>) {
            if (!rig_->fresh()) return static_cast<DriverRig&>(*rig_).runBlocks(kStretch);
        }
        R& rig = static_cast<R&>(*rig_);
        if (rig.fresh()) {
            for (int k = 0; k < kStretch; ++k) {
                feed_.next();
                rig.run();
            }
        } else {
            for (int k = 0; k < kStretch; ++k) rig.run();
        }
    }
    std::unique_ptr<Rig> rig_;
    FreshFeed feed_;
    void (StretchRig::*stretch_)() = nullptr;
};

MakeRig stretched(MakeRig make) {
    return [make](int32_t block) -> std::unique_ptr<Rig> {
        auto rig = make(block);
        return rig ? std::make_unique<StretchRig>(std::move(rig), block) : nullptr;
    };
}

void denormals(const std::string& name, const char* path, Values values) {
    const std::string normal = "denormal/" + name + "/normal";
    add(normal, driverStreaming(path, values, 1.0f), {}, {256});
    add("denormal/" + name + "/subnormal", driverStreaming(path, values, 1e-39f), {{"normal", normal}},
        {256});
}

void defineConfigs() {
    for (const CopyRow& k : copyKernels())
        for (int channels : {1, 2}) {
            std::vector<Against> against;
            if (k.kernel != copyByMemcpy) against.push_back({"memcpy", copyKey("memcpy", channels)});
            add(copyKey(k.name, channels), Bare::copy(channels, k.kernel), std::move(against));
        }

    // The framework's own cost: process around the waveshaper's routine at 64 samples.
    add("framework/waveshaper/bare", Bare::waveshaper(), {}, {64});
    add("framework/waveshaper/host", waveshaperHost(0),
        {{"bare", "framework/waveshaper/bare"}}, {64});
    add("framework/waveshaper/host-4-events", waveshaperHost(4),
        {{"bare", "framework/waveshaper/bare"}}, {64});
    add("framework/waveshaper/host-4-unbound-events", waveshaperHost(4, false, true),
        {{"bare", "framework/waveshaper/bare"}}, {64});
    add("framework/waveshaper/floor-4-events", eventFloor(4),
        {{"bare", "framework/waveshaper/bare"}}, {64});
    add("framework/waveshaper/floor-4-stretches", eventFloor(4, false),
        {{"bare", "framework/waveshaper/bare"}}, {64});
    add("framework/ladder/bare", Bare::ladder(0.3f, 0.5f), {}, {64});
    add("framework/ladder/host", ladderHost(), {{"bare", "framework/ladder/bare"}}, {64});

    module("waveshaper", waveshaperHost(0), Bare::waveshaper(), 1);
    // The limit: the divider's time alone, and what share of the module's time it is.
    add("waveshaper/divisions", Bare::waveshaperDivisions(),
        {{"copy", copyKey(1)}, {"of-module", "waveshaper/host"}});
    module("step_sequencer", stepperHost(), Bare::stepper(), 1);
    module("ladder_filter", ladderHost(), Bare::ladder(0.3f, 0.5f), 1, ladderPeers());
    // Only the fold and the square law have a bare loop (it runs packed and calls nothing);
    // every curve is held against its scalar C-library loop.
    for (int m = 0; m < 13; ++m)
        module("trig_shaper/mode" + std::to_string(m), trigHost(m), Bare::trig(m), 1, trigPeers(m));
    for (int m = 0; m < 23; ++m)
        module("product_shaper/curve" + std::to_string(m), productHost(m), Bare::product(m), 1);
    add("product_shaper/division_floor", Bare::productDivisionFloor(), {{"copy", copyKey(1)}});
    module("peak_follower", peakFollowerHost(false), Bare::peakFollower(0.0f), 1, peakFollowerPeers(0.0f));
    // Release as fast as the attack: the envelope crosses |x| about every other sample.
    module("peak_follower/release_as_attack", peakFollowerHost(false, -0.4f),
           Bare::peakFollower(-0.4f), 1, peakFollowerPeers(-0.4f));
    // A plucked chord: long stretches of release between attacks, which a branch predicts.
    module("peak_follower/pluck", peakFollowerHost(false), Bare::peakFollower(0.0f), 1, peakFollowerPeers(0.0f),
           Signal::Pluck);
    module("quantizer/sample_rate", quantizerHost(false), Bare::quantizer(false), 1);
    module("quantizer/block_rate", quantizerHost(true), Bare::quantizer(true), 1);
    add("quantizer/sample_rate/floor", Bare::quantizerFloor(false),
        {{"copy", copyKey(1)}, {"of-module", "quantizer/sample_rate/host"}});
    add("quantizer/block_rate/floor", Bare::quantizerFloor(true),
        {{"copy", copyKey(1)}, {"of-module", "quantizer/block_rate/host"}});
    for (int r = 0; r < kStereoRoutines; ++r) {
        module(std::string("stereo_balance/") + kStereoNames[r] + "/static", stereoHost(r, false),
               Bare::stereoBalance(r, false), 2);
        if (r >= 3)
            module(std::string("stereo_balance/") + kStereoNames[r] + "/streaming",
                   stereoHost(r, true), Bare::stereoBalance(r, true), 2);
    }
    const char* const systems[] = {"A", "B", "C", "D"};
    for (int s = 1; s <= 4; ++s)
        for (bool high : {false, true})
            module(std::string("pitch_shifter/") + systems[s - 1] + (high ? "_high" : "_low"),
                   shifterHost(s, high), Bare::pitchShifter(s, high), 1, pitchShifterPeers());

    // Subnormal input against normal input (noise in [-1, 1) times 1e-39), block 256.
    denormals("waveshaper", QN_WAVESHAPER_PATH);
    denormals("step_sequencer", QN_STEP_SEQUENCER_PATH);
    denormals("ladder_filter", QN_LADDER_FILTER_PATH, {{1, 0.3}, {2, 0.5}});
    for (int m = 0; m < 13; ++m)
        denormals("trig_shaper/mode" + std::to_string(m), QN_TRIG_SHAPER_PATH, {{3, m}});
    for (int m = 0; m < 23; ++m)
        denormals("product_shaper/curve" + std::to_string(m), QN_PRODUCT_SHAPER_PATH, {{3, m}});
    denormals("peak_follower", QN_PEAK_FOLLOWER_PATH, {{1, -0.4}});
    denormals("quantizer", QN_QUANTIZER_PATH);
    denormals("stereo_balance/linearLin", QN_STEREO_BALANCE_PATH, {{2, 0.5}, {3, 0.2}});
    denormals("pitch_shifter/A_high", QN_PITCH_SHIFTER_PATH, {{5, 1}, {8, 1}});

    // Instances that sleep or idle, through the driver, which stops calling them (what the
    // host application pays), against the same configuration running as its row above. Both
    // run kStretch blocks a run() (StretchRig): the ratio is per block with the same loop
    // around both, and the ns/sample columns of these rows are for kStretch blocks (divide
    // by kStretch). idle/floor: a rig that does nothing, once a run(), the benchmark's own
    // cost that the stretch shares out.
    add("idle/floor", [](int32_t block) { return std::unique_ptr<Rig>(new NothingRig(block)); });
    const auto idle = [](const std::string& name, MakeRig asleep, MakeRig running) {
        add("idle/" + name + "/running", stretched(std::move(running)));
        add("idle/" + name, stretched(std::move(asleep)),
            {{"running", "idle/" + name + "/running"}, {"floor", "idle/floor"}});
    };
    idle("waveshaper", driverAsleep(QN_WAVESHAPER_PATH), waveshaperHost(0));
    idle("ladder_filter", driverAsleep(QN_LADDER_FILTER_PATH), ladderHost());
    idle("trig_shaper", driverAsleep(QN_TRIG_SHAPER_PATH), trigHost(3));
    idle("product_shaper", driverAsleep(QN_PRODUCT_SHAPER_PATH), productHost(5));
    idle("peak_follower", driverAsleep(QN_PEAK_FOLLOWER_PATH), peakFollowerHost(false));
    idle("quantizer", driverAsleep(QN_QUANTIZER_PATH), quantizerHost(true));
    idle("stereo_balance", driverAsleep(QN_STEREO_BALANCE_PATH), stereoHost(3, false));
    idle("pitch_shifter", driverAsleep(QN_PITCH_SHIFTER_PATH), shifterHost(1, true));
    // The step sequencer streams its output after every input change until the next step, so
    // with no gate it never sleeps: here its gate rises once, as a level (a change, not a
    // stream), and stays high; the instance sleeps a block after that step.
    idle("step_sequencer",
         driverAsleep(QN_STEP_SEQUENCER_PATH, {{2, 1.6}},
                      [](qn::host::InstanceDriver& d) { d.changeValue(0, 0, 1.0); }),
         stepperHost());
    // ... and where a host keeps calling: what the frameworks themselves still cost.
    add("idle-called/waveshaper", waveshaperHost(0, true), {{"running", "waveshaper/host"}});
    add("idle-called/peak_follower", peakFollowerHost(true), {{"running", "peak_follower/host"}});
    add("idle-called/stereo_balance", stereoHost(3, false, true),
        {{"running", "stereo_balance/linearLin/static/host"}});
    add("idle-called/pitch_shifter", shifterHost(0, true),
        {{"running", "pitch_shifter/A_high/host"}});
}

void runRig(benchmark::State& state, const MakeRig& make, Signal signal) {
    const int32_t block = int32_t(state.range(0));
    auto rig = make(block);
    if (!rig) {
        state.SkipWithError("set-up failed");
        return;
    }
    // Fresh input: the same long stream for every rig of a signal, a block at a time.
    constexpr int32_t kStream = 1 << 22;
    static const std::vector<float> noiseStream = noise(kStream, 1), pluckStream = pluckedChord(kStream, 1);
    FreshFeed fresh(*rig, signal == Signal::Pluck ? pluckStream : noiseStream, block);
    // A rig's output stays where it is: its last sample is read after every block, and the
    // loop holds nothing else a rig without fresh input would not need (the floor row shows
    // what it costs).
    const float* last = rig->output() + (block - 1);
    if (rig->fresh()) {
        for (auto _ : state) {
            fresh.next();
            rig->run();
            benchmark::DoNotOptimize(*last);
            benchmark::ClobberMemory();
        }
    } else {
        for (auto _ : state) {
            rig->run();
            benchmark::DoNotOptimize(*last);
            benchmark::ClobberMemory();
        }
    }
    // Seconds per sample, shown with its prefix (for example 1.2n).
    state.counters["per_sample"] = benchmark::Counter(
        double(block), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// ---- The table ------------------------------------------------------------------------

// Keeps, per benchmark name, the CPU time per iteration in ns: the median aggregate when
// repetitions are on, else the single run.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            const std::string name = r.run_name.str();
            const double ns = r.GetAdjustedCPUTime() *
                              benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                              benchmark::GetTimeUnitMultiplier(r.time_unit);
            if (r.run_type == Run::RT_Aggregate) {
                if (r.aggregate_name == "median") median_[name] = ns;
            } else {
                single_[name].push_back(ns);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // ns per iteration, or a negative number when the benchmark did not run.
    double figure(const std::string& name) const {
        auto m = median_.find(name);
        if (m != median_.end()) return m->second;
        auto s = single_.find(name);
        if (s == single_.end() || s->second.empty()) return -1.0;
        std::vector<double> v = s->second;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }

private:
    std::map<std::string, double> median_;
    std::map<std::string, std::vector<double>> single_;
};

void printTable(const Collector& c) {
    std::printf("\nns per sample (CPU time, median of repetitions) and ratios, this run; copy: the %s "
                "copy loop of the block, memcpy: glibc's\n",
                copyAgainst().c_str());
    std::printf("%-44s %5s %9s  %s\n", "configuration", "block", "ns/sample", "ratios");
    for (const Config& cfg : configs()) {
        if (cfg.against.empty()) continue;
        for (int32_t block : cfg.blocks) {
            const std::string suffix = "/" + std::to_string(block);
            const double mine = c.figure(cfg.key + suffix);
            if (mine < 0) continue;
            std::string row;
            for (const Against& a : cfg.against) {
                const double other = c.figure(a.key + suffix);
                if (other <= 0) continue;
                char cell[96];
                std::snprintf(cell, sizeof cell, "  %s %.3f (%.3f)", a.label.c_str(), mine / other,
                              other / block);
                row += cell;
            }
            std::string name = cfg.key;
            const std::string host = "/host";
            if (name.size() > host.size() && name.compare(name.size() - host.size(), host.size(), host) == 0)
                name.resize(name.size() - host.size());
            std::printf("%-44s %5d %9.3f %s\n", name.c_str(), block, mine / block, row.c_str());
        }
    }
    std::printf("(each ratio: this configuration's time over the named one's; in brackets the "
                "named one's ns per sample)\n");
}

}  // namespace
}  // namespace cmp

namespace cmp {
namespace {

void printTargets(const Collector& c) {
    const auto figure = [&c](const std::string& key, int32_t block) {
        return c.figure(key + "/" + std::to_string(block));
    };
    const auto runningOf = [](const std::string& idleKey) -> std::string {
        for (const Config& cfg : configs())
            if (cfg.key == idleKey)
                for (const Against& a : cfg.against)
                    if (a.label == "running") return a.key;
        return "";
    };
    targets::print(stdout, targets::evaluate(figure, runningOf, copyAgainst()), copyAgainst());
}

}  // namespace
}  // namespace cmp

int main(int argc, char** argv) {
    using namespace cmp;
    // The paths this processor runs, for a script that runs the suite once per path.
    if (argc == 2 && std::string(argv[1]) == "--paths") {
        for (int32_t p = qn::isa::kSse2; p <= qn::isa::best(); ++p)
            std::printf("%s%s", p == qn::isa::kSse2 ? "" : " ", qn::isa::name(qn::isa::Path(p)));
        std::printf("\n");
        return 0;
    }
    const std::string path = qn::isa::name(suitePath()), widest = qn::isa::name(qn::isa::best());
    const char* asked = std::getenv("QN_ISA");
    std::printf("instruction set: %s (%s); the processor's widest: %s\n", path.c_str(),
                asked && *asked ? ("QN_ISA=" + std::string(asked)).c_str() : "not forced",
                widest.c_str());
    std::fflush(stdout);
    benchmark::AddCustomContext("qn_isa_path", path);
    benchmark::AddCustomContext("qn_isa_widest", widest);
    defineConfigs();
    for (const Config& cfg : configs()) {
        MakeRig make = cfg.make;
        const Signal signal = cfg.signal;
        auto* b = benchmark::RegisterBenchmark(cfg.key.c_str(), [make, signal](benchmark::State& s) {
            runRig(s, make, signal);
        });
        for (int32_t block : cfg.blocks) b->Arg(block);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    printTable(collector);
    printTargets(collector);
    return 0;
}
