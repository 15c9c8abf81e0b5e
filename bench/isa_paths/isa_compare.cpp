// isa_compare: every float input through the trigonometric shaper's curves, the product
// shaper's curves and the waveshaper's curve on each instruction-set path this processor
// runs, against the SSE2 path, sample for sample. Prints per curve how many outputs differ:
// finite outputs (there must be none) and NaN outputs whose sign or payload bits differ.
//
//   isa_compare [--all] [--against OLD] [trig [MODE...] | product [CURVE...] | waveshaper]...
//                                   default: every mode and curve of the three
//
// With --against, OLD is another build of the trigonometric shaper's library (its .xml beside
// it): each path of this build is compared with the same path of OLD instead, SSE2 included,
// so that a change to a curve can be checked old against new.
//
// Each path is its own copy of the library, loaded with QN_ISA set to that path (the library
// chooses its path when it loads). Trigonometric shaper: every float of [-6, 6] as
// trig_accuracy counts them, or with --all every bit pattern. Product shaper: every bit
// pattern of input A with B at 1, so every product. Waveshaper: every bit pattern of the
// signal at shapes 0.5 and -0.5, and every bit pattern of the shape at signal 0.3.
// QN_JOBS caps the threads (8 at most). A run by hand: it takes hours, not a test.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gen3_host.h"
#include "qn_isa.h"

namespace {

namespace fs = std::filesystem;
constexpr int32_t kBlock = 4096;

struct Count {
    uint64_t inputs = 0, finite = 0, nanBits = 0;
    uint32_t firstFinite = 0;  // the input bits of the first finite difference
    bool any = false;
};

// One copy of the library per path, each loaded under QN_ISA=<path>.
struct Paths {
    std::vector<std::string> names;
    std::vector<std::shared_ptr<qn::host::Gen3Plugin>> plugins;
    // The outputs compared: (reference, candidate) indices into plugins.
    std::vector<std::pair<size_t, size_t>> pairs;
};

Paths loadPaths(const char* library, const fs::path& scratch, const char* tag = "") {
    Paths p;
    const fs::path source(library);
    fs::path xml = source;
    xml.replace_extension(".xml");
    for (int32_t i = 0; i <= qn::isa::best(); ++i) {
        const char* name = qn::isa::name(qn::isa::Path(i));
        const fs::path dir = scratch / (source.stem().string() + tag + "-" + name);
        fs::create_directories(dir);
        fs::copy_file(source, dir / source.filename(), fs::copy_options::overwrite_existing);
        fs::copy_file(xml, dir / xml.filename(), fs::copy_options::overwrite_existing);
        setenv("QN_ISA", name, 1);
        std::string error;
        auto plugin = qn::host::Gen3Plugin::load((dir / source.filename()).string(), &error);
        if (!plugin) {
            std::fprintf(stderr, "isa_compare: %s: %s\n", (dir / source.filename()).c_str(),
                         error.c_str());
            std::exit(2);
        }
        p.names.push_back(name);
        p.plugins.push_back(std::move(plugin));
        if (i > 0) p.pairs.emplace_back(0, size_t(i));
    }
    unsetenv("QN_ISA");
    return p;
}

// Each path of the build against the same path of old.
Paths againstOld(const char* library, const char* old, const fs::path& scratch) {
    Paths p = loadPaths(old, scratch, "-old");
    const Paths now = loadPaths(library, scratch);
    const size_t n = p.plugins.size();
    p.pairs.clear();
    for (size_t i = 0; i < n; ++i) {
        p.names.push_back(now.names[i] + " vs old");
        p.plugins.push_back(now.plugins[i]);
        p.pairs.emplace_back(i, n + i);
    }
    return p;
}

bool isNan(uint32_t v) {
    return (v & 0x7f800000u) == 0x7f800000u && (v & 0x7fffffu) != 0;
}
uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}
float fromBits(uint32_t u) {
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// A curve as the tool drives it: which plug-in and pins, and what goes in per input.
struct Curve {
    std::string label;
    const char16_t* id;
    std::vector<int32_t> pins;  // audio pins; the last is the output
    int32_t mode = -1;          // the trigonometric shaper's mode pin value
    // Fills the inputs for input numbers n .. n + count - 1.
    void (*fill)(uint64_t n, int32_t count, float* a, float* b, float constant);
    float constant = 0.0f;
    uint64_t count;
};

// Every float with |x| <= 6 (bit patterns 0 .. 6.0f), both signs; all patterns with --all.
uint32_t gTrigTop = 0x40c00000u;
void trigFill(uint64_t n, int32_t count, float* a, float*, float) {
    for (int32_t i = 0; i < count; ++i) {
        const uint64_t k = n + uint64_t(i);
        a[i] = gTrigTop == 0xffffffffu ? fromBits(uint32_t(k))
                                       : fromBits(uint32_t(k >> 1) | (k & 1 ? 0x80000000u : 0u));
    }
}
void signalSweep(uint64_t n, int32_t count, float* a, float* b, float shape) {
    for (int32_t i = 0; i < count; ++i) {
        a[i] = fromBits(uint32_t(n + uint64_t(i)));
        b[i] = shape;
    }
}
void shapeSweep(uint64_t n, int32_t count, float* a, float* b, float signal) {
    for (int32_t i = 0; i < count; ++i) {
        a[i] = signal;
        b[i] = fromBits(uint32_t(n + uint64_t(i)));
    }
}

// Inputs first .. last of the curve on every path; differences against path 0.
std::vector<Count> runRange(const Paths& paths, const Curve& c, uint64_t first, uint64_t last) {
    std::vector<std::unique_ptr<qn::host::Gen3Instance>> instances;
    for (const auto& plugin : paths.plugins) {
        std::string error;
        auto instance = plugin->openInstance(c.id, c.pins, kBlock, 48000.0f, &error);
        if (!instance) {
            std::fprintf(stderr, "isa_compare: cannot open %s: %s\n", c.label.c_str(),
                         error.c_str());
            std::exit(2);
        }
        qn::host::Gen3EventList start;
        start.graphStart(0);
        if (c.mode >= 0) start.valueInt32(0, 3, c.mode);
        for (size_t p = 0; p + 1 < c.pins.size(); ++p) start.streamingStart(0, c.pins[p]);
        instance->process(1, start);
        instance->clearCalls();
        instances.push_back(std::move(instance));
    }
    std::vector<Count> counts(paths.pairs.size());
    std::vector<float> a(kBlock), b(kBlock);
    std::vector<std::vector<uint32_t>> out(paths.plugins.size(), std::vector<uint32_t>(kBlock));
    const int32_t output = c.pins.back();
    for (uint64_t n = first; n <= last; n += kBlock) {
        const int32_t count = int32_t(std::min<uint64_t>(kBlock, last - n + 1));
        c.fill(n, count, a.data(), b.data(), c.constant);
        for (size_t p = 0; p < instances.size(); ++p) {
            auto& in = *instances[p];
            std::copy(a.begin(), a.begin() + count, in.buffer(c.pins[0]));
            if (c.pins.size() > 2) std::copy(b.begin(), b.begin() + count, in.buffer(c.pins[1]));
            in.plugin()->process(count, nullptr);
            const float* y = in.buffer(output);
            for (int32_t i = 0; i < count; ++i) out[p][size_t(i)] = bits(y[i]);
        }
        for (size_t q = 0; q < paths.pairs.size(); ++q) {
            Count& k = counts[q];
            const auto [ref, cand] = paths.pairs[q];
            k.inputs += uint64_t(count);
            for (int32_t i = 0; i < count; ++i) {
                const uint32_t want = out[ref][size_t(i)], got = out[cand][size_t(i)];
                if (want == got) continue;
                if (isNan(want) && isNan(got)) {
                    ++k.nanBits;
                    continue;
                }
                if (!k.any) k.firstFinite = uint32_t(n + uint64_t(i)), k.any = true;
                ++k.finite;
            }
        }
    }
    return counts;
}

void runCurve(const Paths& paths, const Curve& c, int threads) {
    std::vector<Count> total(paths.pairs.size());
    std::mutex lock;
    std::atomic<uint64_t> next{0};
    const uint64_t chunk = uint64_t(1) << 22;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (;;) {
                const uint64_t first = next.fetch_add(chunk);
                if (first >= c.count) return;
                const uint64_t last = std::min(c.count, first + chunk) - 1;
                const std::vector<Count> part = runRange(paths, c, first, last);
                std::lock_guard<std::mutex> guard(lock);
                for (size_t p = 0; p < part.size(); ++p) {
                    Count& k = total[p];
                    if (part[p].any && (!k.any || part[p].firstFinite < k.firstFinite))
                        k.firstFinite = part[p].firstFinite, k.any = true;
                    k.inputs += part[p].inputs, k.finite += part[p].finite,
                        k.nanBits += part[p].nanBits;
                }
            }
        });
    for (auto& t : pool) t.join();
    for (size_t p = 0; p < total.size(); ++p) {
        const Count& k = total[p];
        std::printf("%-30s %-7s %12" PRIu64 " inputs  %" PRIu64 " finite outputs differ",
                    c.label.c_str(), paths.names[paths.pairs[p].second].c_str(), k.inputs,
                    k.finite);
        if (k.any) std::printf(" (first at input %" PRIu64 ")", uint64_t(k.firstFinite));
        std::printf("  %" PRIu64 " NaNs with other bits\n", k.nanBits);
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    bool all = false, waveshaper = false;
    const char* old = nullptr;
    std::vector<int> modes, curves;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--all")
            all = true;
        else if (args[i] == "--against" && i + 1 < args.size())
            old = argv[1 + ++i];
        else if (args[i] == "waveshaper")
            waveshaper = true;
        else if (args[i] == "trig" || args[i] == "product") {
            std::vector<int>& list = args[i] == "trig" ? modes : curves;
            const size_t before = list.size();
            while (i + 1 < args.size() && std::isdigit(static_cast<unsigned char>(args[i + 1][0])))
                list.push_back(std::atoi(args[++i].c_str()));
            if (list.size() == before)  // no number: every one
                for (int n = 0; n < (&list == &modes ? 13 : 23); ++n) list.push_back(n);
        } else {
            std::fprintf(
                stderr,
                "usage: isa_compare [--all] [--against OLD] [trig MODE... | product CURVE... | "
                "waveshaper]...\n");
            return 2;
        }
    }
    if (modes.empty() && curves.empty() && !waveshaper) {
        for (int m = 0; m < 13; ++m) modes.push_back(m);
        if (!old) {
            for (int c = 0; c < 23; ++c) curves.push_back(c);
            waveshaper = true;
        }
    }
    if (old && (!curves.empty() || waveshaper || modes.empty())) {
        std::fprintf(stderr, "isa_compare: --against takes the trigonometric shaper only\n");
        return 2;
    }
    if (qn::isa::best() == qn::isa::kSse2 && !old) {
        std::printf("this processor runs the SSE2 path only: nothing to compare\n");
        return 0;
    }
    const char* jobs = std::getenv("QN_JOBS");
    const int threads = std::clamp(jobs ? std::atoi(jobs) : 4, 1, 8);
    const fs::path scratch =
        fs::temp_directory_path() / ("isa_compare-" + std::to_string(getpid()));
    const uint64_t trigCount = all ? (uint64_t(1) << 32) : 2 * (uint64_t(0x40c00000u) + 1);
    if (all) gTrigTop = 0xffffffffu;

    if (!modes.empty()) {
        const Paths paths = old ? againstOld(QN_TRIG_SHAPER_PATH, old, scratch)
                                : loadPaths(QN_TRIG_SHAPER_PATH, scratch);
        for (int m : modes) {
            Curve c{"trig_shaper mode " + std::to_string(m),
                    u"My JA DS",
                    {0, 1, 2},
                    m,
                    trigFill,
                    0.0f,
                    trigCount};
            runCurve(paths, c, threads);
        }
    }
    if (!curves.empty()) {
        const Paths paths = loadPaths(QN_PRODUCT_SHAPER_PATH, scratch);
        for (int k : curves) {
            Curve c{"product_shaper curve " + std::to_string(k),
                    u"KW SDA",
                    {0, 1, 2},
                    k,
                    signalSweep,
                    1.0f,
                    uint64_t(1) << 32};
            runCurve(paths, c, threads);
        }
    }
    if (waveshaper) {
        const Paths paths = loadPaths(QN_WAVESHAPER_PATH, scratch);
        const uint64_t every = uint64_t(1) << 32;
        runCurve(paths,
                 {"waveshaper signal, shape 0.5",
                  u"My MOX Waveshaper",
                  {0, 1, 2},
                  -1,
                  signalSweep,
                  0.5f,
                  every},
                 threads);
        runCurve(paths,
                 {"waveshaper signal, shape -0.5",
                  u"My MOX Waveshaper",
                  {0, 1, 2},
                  -1,
                  signalSweep,
                  -0.5f,
                  every},
                 threads);
        runCurve(paths,
                 {"waveshaper shape, signal 0.3",
                  u"My MOX Waveshaper",
                  {0, 1, 2},
                  -1,
                  shapeSweep,
                  0.3f,
                  every},
                 threads);
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return 0;
}
