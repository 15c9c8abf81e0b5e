// trig_accuracy: every float input of [-6, 6] through each curve of the built trigonometric
// shaper, against the same curve with the C library's functions and against the exact
// curve. Prints per mode how many outputs differ from the C library's, from the correctly
// rounded curve, and the largest distance of each from the exact curve, in units in the
// last place of the output.
//
//   trig_accuracy [--plugin=PATH] [mode ...]   all 13 modes when none is given
//
// --plugin names another build of the library (an older one, to compare); QN_JOBS caps the
// threads (8 at most).
//
// The exact curve keeps every rounding the curve's arithmetic names and its constants as the
// doubles they are, and takes the library function itself exactly (long double); "correctly rounded" also rounds that function's
// value to the precision it is called in, as an ideal library would.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gen3_host.h"
#include "trig_curve.h"

namespace {

using cmp::kPi1;
using LD = long double;

// The exact curve (nothing rounded after the library function when rounded is false) or
// the correctly rounded one.
LD exactCurve(int mode, float x, bool rounded) {
    const double xd = x;
    auto asFloat = [rounded](LD v) { return rounded ? LD(float(v)) : v; };
    auto asDouble = [rounded](LD v) { return rounded ? LD(double(v)) : v; };
    switch (mode) {
        case 0: {
            const double a = std::fabs(double(x + 0.125f));
            const double c = std::fabs(0.25 - std::fabs(0.25 - a));
            return (c - 0.25) * 3.75 + 0.5;
        }
        case 1: return asDouble(LD(0.5) * asDouble(sinl(14.0 * xd)));
        case 2: return LD(0.5) * asFloat(sinl(LD(9.0f * x)));
        case 3: return asDouble(LD(0.5) * asDouble(tanhl(5.0 * xd)));
        case 4: return LD(0.5) * asFloat(cosl(LD(float(4.8 * xd))));
        case 5: return asDouble(LD(3.8) * asFloat(asinl(LD(x * 0.18181819f))));
        case 6: return LD(10.0) * LD(float(xd * xd));
        case 7: return asDouble(LD(xd) + asDouble(LD(0.022) * asDouble(sinl(1898.7782203674315 * xd))));
        case 8: return asDouble(LD(0.3) * asDouble(tanhl(20.0 * xd)));
        case 9:
        case 10: {
            const float v = (x * 10.0f) * kPi1;
            const float phase = float(double(v) * (mode == 9 ? 2.6315789473684212 : 4.545454545454546));
            const LD c = asFloat(cosl(LD(phase)));
            return mode == 9 ? LD(0.5) * c : asDouble(LD(0.6) * c);
        }
        case 11: return asDouble(asDouble(LD(0.2) * asFloat(sinl(LD(x * kPi1)))) + LD(xd));
        default: return asDouble(asDouble(LD(0.65) * LD(xd)) + asDouble(LD(0.2) * asFloat(sinl(LD(x * kPi1)))));
    }
}

bool same(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}
// Distance of got from the exact value, in ulps of the float nearest to it.
double ulpsFrom(float got, LD exact) {
    if (std::isnan(got) || std::isnan(double(exact))) return std::isnan(got) == std::isnan(double(exact)) ? 0 : 1e9;
    const float near = float(exact);
    const float up = std::nextafter(std::fabs(near), INFINITY);
    const LD ulp = LD(up) - LD(std::fabs(near));
    return double(fabsl(LD(got) - exact) / ulp);
}

struct Tally {
    uint64_t inputs = 0, vsLibrary = 0, oursVsRounded = 0, libraryVsRounded = 0;
    double oursWorst = 0, libraryWorst = 0;
    float oursWorstAt = 0, libraryWorstAt = 0;
    void add(const Tally& t) {
        inputs += t.inputs;
        vsLibrary += t.vsLibrary;
        oursVsRounded += t.oursVsRounded;
        libraryVsRounded += t.libraryVsRounded;
        if (t.oursWorst > oursWorst) oursWorst = t.oursWorst, oursWorstAt = t.oursWorstAt;
        if (t.libraryWorst > libraryWorst) libraryWorst = t.libraryWorst, libraryWorstAt = t.libraryWorstAt;
    }
};

constexpr int32_t kBlock = 4096;

// The floats from lo to hi (bit patterns of non-negative floats), both signs.
Tally run(qn::host::Gen3Plugin& plugin, int mode, uint32_t lo, uint32_t hi) {
    std::string error;
    auto instance = plugin.openInstance(u"My JA DS", {0, 1, 2}, kBlock, 48000.0f, &error);
    if (!instance) {
        std::fprintf(stderr, "cannot open the trigonometric shaper: %s\n", error.c_str());
        std::exit(2);
    }
    // A first block selects the curve; its output is not counted.
    instance->fill(0, 0.0f);
    qn::host::Gen3EventList start;
    start.graphStart(0).streamingStart(0, 0).valueInt32(0, 3, mode);
    instance->process(kBlock, start);
    float* in = instance->buffer(0);
    const float* out = instance->buffer(2);
    Tally t;
    uint64_t next = lo;
    while (next <= hi) {
        int32_t n = 0;
        for (; n < kBlock && next <= hi; n += 2, ++next) {
            const uint32_t bits = uint32_t(next);
            std::memcpy(&in[n], &bits, 4);
            in[n + 1] = -in[n];
        }
        instance->process(n);
        for (int32_t i = 0; i < n; ++i) {
            const float x = in[i], ours = out[i], library = cmp::trigCurve(mode, x);
            const float rounded = float(exactCurve(mode, x, true));
            const LD exact = exactCurve(mode, x, false);
            ++t.inputs;
            t.vsLibrary += !same(ours, library);
            t.oursVsRounded += !same(ours, rounded);
            t.libraryVsRounded += !same(library, rounded);
            const double eo = ulpsFrom(ours, exact), el = ulpsFrom(library, exact);
            if (eo > t.oursWorst) t.oursWorst = eo, t.oursWorstAt = x;
            if (el > t.libraryWorst) t.libraryWorst = el, t.libraryWorstAt = x;
        }
    }
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> modes;
    std::string path = QN_TRIG_SHAPER_PATH;
    const std::string pluginOption = "--plugin=";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.compare(0, pluginOption.size(), pluginOption) == 0)
            path = arg.substr(pluginOption.size());
        else
            modes.push_back(std::atoi(argv[i]));
    }
    if (modes.empty())
        for (int m = 0; m < 13; ++m) modes.push_back(m);
    std::string error;
    auto plugin = qn::host::Gen3Plugin::load(path, &error);
    if (!plugin) {
        std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), error.c_str());
        return 2;
    }
    uint32_t six;
    const float sixF = 6.0f;
    std::memcpy(&six, &sixF, 4);
    unsigned threads = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
    if (const char* jobs = std::getenv("QN_JOBS"))
        if (std::atoi(jobs) > 0) threads = std::min(threads, unsigned(std::atoi(jobs)));
    std::printf("%-5s %12s %14s %14s %14s %20s %20s\n", "mode", "inputs", "!= C library",
                "ours != CR", "C lib != CR", "ours: worst ulps", "C lib: worst ulps");
    for (int mode : modes) {
        std::vector<Tally> parts(threads);
        std::vector<std::thread> pool;
        for (unsigned k = 0; k < threads; ++k) {
            const uint32_t lo = uint32_t(uint64_t(six + 1) * k / threads);
            const uint32_t hi = uint32_t(uint64_t(six + 1) * (k + 1) / threads) - 1;
            pool.emplace_back([&, k, lo, hi] { parts[k] = run(*plugin, mode, lo, hi); });
        }
        for (auto& th : pool) th.join();
        Tally all;
        for (const Tally& t : parts) all.add(t);
        std::printf("%-5d %12" PRIu64 " %14" PRIu64 " %14" PRIu64 " %14" PRIu64
                    " %9.3f @%-10.4g %9.3f @%-10.4g\n",
                    mode, all.inputs, all.vsLibrary, all.oursVsRounded, all.libraryVsRounded,
                    all.oursWorst, double(all.oursWorstAt), all.libraryWorst,
                    double(all.libraryWorstAt));
        std::fflush(stdout);
    }
    return 0;
}
