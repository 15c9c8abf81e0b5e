// qnhost bench PLUGIN: time per sample at three block sizes, streaming and asleep or idle.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <random>

#include "console.h"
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

struct Timing {
    double nsPerSample = 0.0;
    double realTime = 0.0;
    double asleepShare = 0.0;
};

Timing measure(AnyPlugin& plugin, const session::RenderJob& job, int runs) {
    std::vector<double> ns;
    double asleep = 0.0;
    for (int r = 0; r < runs; ++r) {
        const session::RenderResult result = session::render(plugin, job);
        ns.push_back(result.seconds * 1e9 / double(std::max<int64_t>(result.samples, 1)));
        asleep = result.asleepShare();
    }
    std::sort(ns.begin(), ns.end());
    Timing t;
    t.nsPerSample = ns[ns.size() / 2];
    t.realTime = t.nsPerSample > 0.0 ? 1e9 / (t.nsPerSample * job.sampleRate) : 0.0;
    t.asleepShare = asleep;
    return t;
}

void run(const Args& a) {
    auto plugin = session::loadPlugin(a.plugin);
    const PluginDescription& d = plugin->description();
    std::vector<session::PinValue> values;
    std::vector<int32_t> set;
    for (const std::string& s : a.sets) {
        values.push_back(session::parseAssignment(d, s));
        set.push_back(values.back().pin);
    }
    const int64_t length = std::max<int64_t>(1, std::llround(a.seconds * a.rate));

    // Noise on every audio input not set: the first input over -0.5..0.5, the others
    // (controls at audio rate) within 0.05 of their default, so they stay in their range.
    std::mt19937_64 random(options().seed);
    std::vector<session::Stream> streams;
    bool first = true;
    for (const PinDescription* p : d.audioInputs()) {
        if (std::find(set.begin(), set.end(), p->number) != set.end()) continue;
        std::uniform_real_distribution<float> noise(first ? -0.5f : float(p->defaultValue) - 0.05f,
                                                    first ? 0.5f : float(p->defaultValue) + 0.05f);
        session::Stream s{p->number, std::vector<float>(size_t(length))};
        for (float& x : s.samples) x = noise(random);
        streams.push_back(std::move(s));
        first = false;
    }

    std::printf("%s (%s), %d runs of %s s at %s Hz each, median:\n", d.name.c_str(), a.plugin.c_str(), a.runs,
                session::formatNumber(a.seconds).c_str(), session::formatNumber(a.rate).c_str());
    std::printf("  %5s  %14s  %12s  %14s  %12s  %12s\n", "block", "streaming", "", "asleep/idle", "", "");
    std::printf("  %5s  %14s  %12s  %14s  %12s  %12s\n", "", "ns/sample", "x real time", "ns/sample", "x real time",
                "share asleep");
    for (int32_t block : {32, 256, 1024}) {
        session::RenderJob streaming;
        streaming.sampleRate = a.rate;
        streaming.blockSize = block;
        streaming.values = values;
        streaming.streams = streams;
        session::RenderJob still = streaming;
        still.streams.clear();
        still.length = length;
        const Timing s = measure(*plugin, streaming, a.runs);
        const Timing q = measure(*plugin, still, a.runs);
        std::printf("  %5d  %14.2f  %12.0f  %14.2f  %12.0f  %11.1f%%\n", block, s.nsPerSample, s.realTime,
                    q.nsPerSample, q.realTime, q.asleepShare * 100.0);
    }
}

}  // namespace

void addBenchCommand(CLI::App& app) {
    auto a = std::make_shared<Args>();
    CLI::App* cmd = app.add_subcommand(
        "bench", "Time a plug-in per sample at blocks of 32, 256 and 1024, streaming and asleep or idle");
    cmd->add_option("PLUGIN", a->plugin, "Plug-in file")->required();
    cmd->add_option("--set", a->sets, "PIN=VALUE, as for render; a pin set is static instead of streaming");
    cmd->add_option("--runs", a->runs, "Runs per measurement; the median is shown")
        ->check(CLI::Range(1, 1000))
        ->capture_default_str();
    cmd->add_option("--seconds", a->seconds, "Audio seconds per run")->check(CLI::Range(0.001, 3600.0))->capture_default_str();
    cmd->add_option("--rate", a->rate, "Sample rate in Hz")->check(CLI::Range(1.0, 1e6))->capture_default_str();
    cmd->footer("\nExample:\n  qnhost bench build-release/modules/ladder_filter/MoxMvcflLp2.so --set Resonance=0.5 --seed 7\n\n"
                "Streaming: seeded noise on every audio input not --set. Asleep/idle: every input static, so the\n"
                "instance sleeps or idles as it would in the host. Use a release build for real figures.");
    cmd->callback([a] { run(*a); });
}

}  // namespace qnhost::cli
