// process.denormal: the time one instance takes on subnormal input against the same work on
// normal input. Each audio input in turn carries noise scaled into the subnormal range
// (below 2^-126; through it, a filter's state goes subnormal too), and in the sibling run
// the very same noise scaled up by 2^100, so both do the same operations on the same
// pattern; the other inputs carry noise in their own range. The ratio is of medians of
// alternating runs, in the thread's CPU time.
//
// A warning above 4x: a processor's subnormal assists cost tens to a hundred cycles per
// operation, so a loop whose arithmetic runs on subnormals is slowed by well over 4x, while
// a loaded machine moves a ratio of medians by well under 2x. 4x on a silence tail is what
// turns a patch at a quarter of the audio thread's budget into dropouts.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "validate_cases.h"

namespace qnhost::validate {

namespace {

constexpr double kWarnRatio = 4.0;
constexpr int kRounds = 5;
constexpr int32_t kBlock = 64;
constexpr double kMinSeconds = 0.004;  // per run, so that the clock's grain does not count
constexpr int64_t kMaxLength = int64_t(1) << 20;

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Inputs {
    std::vector<std::pair<int32_t, std::vector<float>>> streams;
};

// Every audio input streaming: `pin` with noise in -1..1 times `scale`, the others in their
// range (or around their default).
Inputs inputsFor(const PluginDescription& d, int32_t pin, float scale, int64_t length, uint64_t seed) {
    Inputs in;
    std::mt19937_64 random(seed);
    bool first = true;
    for (const PinDescription* p : d.audioInputs()) {
        std::vector<float> v = noise(random, length, p->number == pin ? std::make_pair(-1.0, 1.0) : noiseRange(*p, first));
        if (p->number == pin)
            for (float& x : v) x = x * scale;
        in.streams.push_back({p->number, std::move(v)});
        first = false;
    }
    return in;
}

// Seconds of process calls over the whole input, or a negative number with the reason.
double timeRun(AnyPlugin& plugin, const Inputs& in, int64_t length, std::string* why) {
    plugin.setGuardSamples(kGuard);  // a stray write lands in the guard, not in the heap
    auto driver = plugin.createDriver(48000.0f, kBlock, why);
    plugin.setGuardSamples(0);
    if (!driver) return -1.0;
    for (const auto& s : in.streams) driver->setStreaming(s.first);
    double spent = 0.0;
    for (int64_t pos = 0; pos < length; pos += kBlock) {
        const int32_t n = int32_t(std::min<int64_t>(kBlock, length - pos));
        for (const auto& s : in.streams) {
            float* b = driver->inputBuffer(s.first);
            if (b) std::copy_n(s.second.begin() + pos, n, b);
        }
        const double t0 = threadSeconds();
        driver->process(n);
        spent += threadSeconds() - t0;
    }
    return spent;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string ratioText(double r) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2fx", r);
    return text;
}

}  // namespace

void denormalCheck(const CaseContext& c) {
    const std::string check = "process.denormal", id = "r48000-b64";
    if (!c.selected(check, id)) return;
    c.begin(check, id);
    const PluginDescription& d = c.plugin->description();
    if (d.audioInputs().empty()) {
        c.report(check, id, Verdict::Pass, "no audio input to carry subnormals");
        return;
    }
    const float tiny = std::ldexp(1.0f, -127);  // |noise| <= 1 lands below 2^-126
    const float normal = std::ldexp(1.0f, -27);  // the same noise 2^100 times larger
    double worst = 0.0;
    std::string ratios;
    for (const PinDescription* p : d.audioInputs()) {
        const uint64_t seed = c.options->seed * 1000003u + uint64_t(p->number);
        std::string why;
        // As long as a normal run takes kMinSeconds.
        int64_t length = 8192;
        for (;;) {
            const double t = timeRun(*c.plugin, inputsFor(d, p->number, normal, length, seed), length, &why);
            if (t < 0) {
                c.report(check, id, Verdict::Fail, "no instance: " + why);
                return;
            }
            if (t >= kMinSeconds || length >= kMaxLength) break;
            length *= 2;
        }
        const Inputs sub = inputsFor(d, p->number, tiny, length, seed);
        const Inputs norm = inputsFor(d, p->number, normal, length, seed);
        std::vector<double> subTimes, normTimes;
        for (int r = 0; r < kRounds; ++r) {
            normTimes.push_back(timeRun(*c.plugin, norm, length, &why));
            subTimes.push_back(timeRun(*c.plugin, sub, length, &why));
        }
        const double base = std::max(median(normTimes), 1e-9);
        const double ratio = median(subTimes) / base;
        ratios += (ratios.empty() ? "" : ", ") + std::string("input ") + std::to_string(p->number) + " " + ratioText(ratio);
        worst = std::max(worst, ratio);
    }
    const std::string reason = "time on subnormal input against the same work on normal input: " + ratios +
                               " (medians of " + std::to_string(kRounds) + " runs each; a warning above " +
                               ratioText(kWarnRatio) + ")";
    c.report(check, id, worst > kWarnRatio ? Verdict::Warn : Verdict::Pass, reason);
}

}  // namespace qnhost::validate
