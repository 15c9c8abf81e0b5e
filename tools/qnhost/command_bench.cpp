// qnhost bench PLUGIN: time per sample at three block sizes through our host, beside the copy
// kernel and, for a plug-in whose module record names them, the comparison suite's bare loop
// of the same arithmetic and its Faust peers; then the same instance asleep or idle, against
// itself running.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include "console.h"
#include "isa_path.h"
#include "on_path.h"
#include "output_file.h"
#include "references.h"
#include "session.h"

namespace qnhost::cli {

namespace {

using session::Error;
using session::Status;

struct Args {
    std::string plugin;
    std::vector<std::string> sets;
    int runs = 5;
    double seconds = 2.0;
    float rate = 48000.0f;
};

// What one row of figures compares: a name and its rig at this block size.
struct Timed {
    std::string name;
    std::unique_ptr<cmp::Rig> rig;
    std::vector<double> ns;  // per sample, one a run
    double median() const {
        std::vector<double> v = ns;
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    }
};

// ns per sample over blocks of this size, for about seconds of audio. Fresh input, where the
// rig wants it, comes from a long stream before each block, as in the suite.
double timeRun(cmp::Rig& rig, int32_t block, int64_t blocks, const std::vector<float>& stream) {
    cmp::FreshFeed fresh(rig, stream, block);
    // A rig's output stays where it is; the loop holds nothing a rig without fresh input
    // would not need, so that an asleep instance's few instructions are what shows.
    const float* out = rig.output();
    const float* last = out ? out + (block - 1) : &stream.front();
    volatile float sink = 0.0f;
    const auto began = std::chrono::steady_clock::now();
    if (rig.fresh()) {
        for (int64_t b = 0; b < blocks; ++b) {
            fresh.next();
            rig.run();
            sink = *last;
        }
    } else if (auto* driven = dynamic_cast<cmp::DriverRig*>(&rig)) {
        // Runs of blocks as a render runs them, so that the loop's own cost per block is not
        // taken for the host's (an asleep block costs the driver about one comparison).
        constexpr int64_t kRun = 64;
        for (int64_t b = 0; b < blocks; b += kRun) {
            driven->runBlocks(int(std::min(kRun, blocks - b)));
            sink = *last;
        }
    } else {
        for (int64_t b = 0; b < blocks; ++b) {
            rig.run();
            sink = *last;
        }
    }
    const auto ended = std::chrono::steady_clock::now();
    (void)sink;
    return std::chrono::duration<double, std::nano>(ended - began).count() / double(blocks * block);
}

std::string ratio(double mine, double other) {
    if (mine <= 0.0 || other <= 0.0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", mine / other);
    return text;
}

void run(const Args& a) {
    reportCrashes(a.plugin + " crashed while it was measured: a fault of the plug-in, or a pin it uses that its "
                  "registration text leaves out (qnhost validate shows where)");
    auto plugin = session::loadPlugin(a.plugin);
    const PluginDescription& d = plugin->description();
    std::vector<session::PinValue> values;
    std::vector<int32_t> set;
    for (const std::string& s : a.sets) {
        values.push_back(session::parseAssignment(d, s));
        set.push_back(values.back().pin);
    }
    const auto isSet = [&set](int32_t pin) { return std::find(set.begin(), set.end(), pin) != set.end(); };

    // Noise on every audio input not set: the first input over -0.5..0.5, the others
    // (controls at audio rate) within 0.05 of their default, so they stay in their range.
    constexpr int32_t kLongest = 1024;
    constexpr double kSettleSeconds = 4.0;
    std::mt19937_64 random(options().seed);
    std::vector<session::Stream> streams;
    // The fresh input of the rigs that take it (Rig::fresh), drawn after the first stream:
    // far longer than a branch predictor learns.
    std::vector<float> freshStream(size_t(1) << 22);
    const auto drawFresh = [&] {
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        for (float& x : freshStream) x = noise(random);
    };
    bool first = true;
    for (const PinDescription* p : d.audioInputs()) {
        if (isSet(p->number)) continue;
        std::uniform_real_distribution<float> noise(first ? -0.5f : float(p->defaultValue) - 0.05f,
                                                    first ? 0.5f : float(p->defaultValue) + 0.05f);
        session::Stream s{p->number, std::vector<float>(size_t(kLongest))};
        for (float& x : s.samples) x = noise(random);
        if (first) drawFresh();
        streams.push_back(std::move(s));
        first = false;
    }
    // Every input set: the bare loop and peers that take fresh input still need it.
    if (first) drawFresh();

    // The suite's references for the configuration these values select.
    const auto valueOf = [&](int32_t pin) {
        for (auto it = values.rbegin(); it != values.rend(); ++it)
            if (it->pin == pin) return it->value;
        const PinDescription* p = d.pin(pin);
        return p ? p->defaultValue : 0.0;
    };
    const auto streamsAt = [&](int32_t pin) {
        return std::any_of(streams.begin(), streams.end(), [pin](const session::Stream& s) { return s.pin == pin; });
    };
    // The references its module record names; none for a foreign plug-in.
    const ModuleRecord* record = session::moduleRecord(d);
    const std::string referenceName = record ? record->benchReference : std::string();
    cmp::Reference reference;
    const bool ours = !referenceName.empty() && cmp::findReference(referenceName, valueOf, streamsAt, &reference);
    if (!referenceName.empty() && !ours)
        throw Error(Status::Usage, "the module record " + record->path + " names the bench reference \"" +
                                       referenceName + "\", which qnhost bench does not have");
    const int channels = std::max<int>(1, int(d.audioOutputs().size()));

    std::printf("%s (%s), %d runs of %s s at %s Hz each, median:\n", shown(d.name).c_str(), shown(a.plugin).c_str(), a.runs,
                session::formatNumber(a.seconds).c_str(), session::formatNumber(a.rate).c_str());
    const IsaPath isa = isaPathOf(a.plugin);
    std::printf("  routines on: %s (%s); copy kernel and bare loops on %s, as the plug-ins here choose\n",
                isa.name.c_str(), isa.why.c_str(), qn::isa::name(cmp::suitePath()));
    std::vector<std::string> against = {"copy"};
    if (ours) {
        std::printf("  configuration: %s%s%s\n", reference.configuration.c_str(),
                    reference.settings.empty() ? "" : "; bare loop: ", reference.settings.c_str());
        against.push_back("bare");
        for (const auto& p : reference.peers) against.push_back(p.first);
    }
    std::printf("  %5s  %10s  %12s", "block", "ns/sample", "x real time");
    for (const std::string& name : against) std::printf("  %14s", ("/ " + name).c_str());
    std::printf("  %16s  %14s  %12s\n", "asleep ns/sample", "asleep/running", "share asleep");

    cmp::DriverRig::Values pinValues;
    for (const session::PinValue& v : values) pinValues.emplace_back(v.pin, v.value);
    cmp::DriverRig::Streams firstBlocks;
    for (const session::Stream& s : streams) firstBlocks.emplace_back(s.pin, s.samples.data());
    const auto driverRig = [&](int32_t block, const cmp::DriverRig::Streams& streamed) {
        std::string error;
        auto rig = cmp::DriverRig::make(plugin, a.rate, block, pinValues, streamed, &error);
        if (!rig) throw Error(Status::Internal, error);
        return rig;
    };

    bool neverAsleep = false;
    for (int32_t block : {32, 256, 1024}) {
        std::vector<Timed> rigs;
        auto running = driverRig(block, firstBlocks);
        auto asleep = driverRig(block, {});
        // Left to settle: most modules sleep or idle after a block size of samples, a delay
        // line once it has run out; give up after some seconds.
        const bool sleeps = asleep->settle(std::max<int64_t>(64, std::llround(kSettleSeconds * a.rate / block)));
        const int64_t asleepBefore = asleep->driver().asleepSamples(), drivenBefore = asleep->driver().samplesProcessed();

        std::unique_ptr<cmp::Rig> bare = ours && reference.bare ? reference.bare(block) : nullptr;
        // Where the bare loop takes fresh noise before every block, so does the plug-in.
        if (bare && bare->fresh() && !streams.empty()) running->setFresh(running->driver().inputBuffer(streams.front().pin));
        rigs.push_back({"running", std::move(running), {}});
        rigs.push_back({"copy", cmp::Bare::copy(channels, cmp::onSuitePath<cmp::CopyKernel>(
                                                         cmp::copyLoop, cmp::copyLoopAvx2, cmp::copyLoopAvx512))(block),
                        {}});
        if (ours) {
            rigs.push_back({"bare", std::move(bare), {}});
            for (const auto& p : reference.peers) rigs.push_back({p.first, p.second(block), {}});
        }
        rigs.push_back({"asleep", sleeps ? std::unique_ptr<cmp::Rig>(std::move(asleep)) : nullptr, {}});

        const int64_t blocks = std::max<int64_t>(1, std::llround(a.seconds * a.rate / block));
        for (int r = 0; r < a.runs; ++r)
            for (size_t k = 0; k < rigs.size(); ++k) {
                Timed& t = rigs[(k + size_t(r)) % rigs.size()];  // each run in another order
                if (t.rig) t.ns.push_back(timeRun(*t.rig, block, blocks, freshStream));
            }

        const double mine = rigs[0].median();
        std::printf("  %5d  %10.3f  %12.0f", block, mine, mine > 0.0 ? 1e9 / (mine * a.rate) : 0.0);
        for (size_t k = 1; k + 1 < rigs.size(); ++k)
            std::printf("  %14s", rigs[k].rig ? ratio(mine, rigs[k].median()).c_str() : "-");
        const Timed& s = rigs.back();
        if (s.rig) {
            auto& driver = static_cast<cmp::DriverRig&>(*s.rig).driver();
            const double share = double(driver.asleepSamples() - asleepBefore) /
                                 double(std::max<int64_t>(1, driver.samplesProcessed() - drivenBefore));
            std::printf("  %16.3f  %14s  %11.1f%%\n", s.median(), ratio(s.median(), mine).c_str(), share * 100.0);
        } else {
            std::printf("  %16s  %14s  %12s\n", "-", "-", "never");
            neverAsleep = true;
        }
    }

    std::printf("  (each / NAME: this plug-in's time over that one's; copy: a plain copy loop of the block on that path, %d channel%s",
                channels, channels == 1 ? "" : "s");
    if (ours && reference.bare)
        std::printf("; bare: the arithmetic of %s alone, without host or framework", reference.configuration.c_str());
    if (ours && !reference.otherPeers.empty()) std::printf("; %s", reference.otherPeers.c_str());
    std::printf(")\n");
    if (!ours && !record) std::printf("  bare loop and Faust peers: none, %s is not one of our plug-ins\n", shown(d.id).c_str());
    if (!ours && record)
        std::printf("  bare loop and Faust peers: none, the module record of %s names no reference ([bench])\n",
                    shown(d.id).c_str());
    if (ours && !reference.bare) std::printf("  bare loop: none, %s\n", reference.noBare.c_str());
    if (ours && !reference.noPeers.empty()) std::printf("  Faust peers: %s\n", reference.noPeers.c_str());
    std::printf("  asleep: every input static, so the instance sleeps or idles as in the host application, "
                "which then stops calling it\n");
    if (neverAsleep)
        std::printf("  never: with every input static the instance did not sleep or idle within %s s\n",
                    session::formatNumber(kSettleSeconds).c_str());
}

}  // namespace

void addBenchCommand(CLI::App& app) {
    auto a = std::make_shared<Args>();
    CLI::App* cmd = app.add_subcommand(
        "bench", "Time a plug-in per sample at blocks of 32, 256 and 1024 beside the copy kernel, its bare loop and "
                 "peers, and asleep or idle");
    cmd->add_option("PLUGIN", a->plugin, "Plug-in file")->required();
    cmd->add_option("--set", a->sets,
                    "PIN=VALUE, as for render; a pin set is static instead of streaming, and choices pick the "
                    "bare loop compared");
    cmd->add_option("--runs", a->runs, "Runs per measurement; the median is shown")
        ->check(CLI::Range(1, 1000))
        ->capture_default_str();
    cmd->add_option("--seconds", a->seconds, "Audio seconds per run")->check(finiteRange(0.001, 3600.0))->capture_default_str();
    cmd->add_option("--rate", a->rate, "Sample rate in Hz")->check(finiteRange(1.0, 1e6))->capture_default_str();
    cmd->footer("\nExample:\n  qnhost bench build-release/modules/ladder_filter/MoxMvcflLp2.so --set Resonance=0.5 --seed 7\n\n"
                "Streaming: seeded noise on every audio input not --set. The same figures as the comparison\n"
                "suite (bench/compare) for one plug-in: ratios to the copy kernel and, for our plug-ins, to the\n"
                "bare loop of the configuration the values select, to the Faust peers and, for the\n"
                "trigonometric shaper, to the C library's curve (libm_scalar). Asleep/idle: every\n"
                "input static, so the instance sleeps or idles as it would in the host. Use a release build.");
    cmd->callback([a] { run(*a); });
}

}  // namespace qnhost::cli
