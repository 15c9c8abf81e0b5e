// product_shaper_bench: ns per sample of each of the 23 curve routines at blocks of 32,
// 256 and 1024 samples, three ways:
//   vector/<routine>/<n>   the module's routine (its header) with the module's flags,
//                          called through a pointer, and a plain copy of input A called
//                          the same way ("copy");
//   scalar/<routine>/<n>   the same routine compiled without vectorisation;
//   library/<curve>/<n>    process of the built library, no events, both inputs streaming.
// Before timing, the vector and scalar routines are compared bit for bit. After the
// runs a table gives each curve's figure next to the copy's and the scalar/vector ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "gen3_host.h"
#include "shaper_driver.h"

namespace {

using psbench::kCopy;
using psbench::kCurveCount;

const int32_t kSizes[] = {32, 256, 1024};

// Products sweeping about -3.4 .. 3.4 with a varying mix: every clamp is reached.
void fillInputs(std::vector<float>& a, std::vector<float>& b) {
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = 2.0f * std::sin(0.05f * float(i));
        b[i] = 1.1f + 0.6f * std::sin(0.0031f * float(i) + 0.4f);
    }
}

std::string routineName(int routine) {
    if (routine == kCopy) return "copy";
    char text[16];
    std::snprintf(text, sizeof text, "curve%02d", routine);
    return text;
}

void setRate(benchmark::State& state) {
    // Inverted rate: seconds per sample.
    state.counters["per_sample"] =
        benchmark::Counter(double(state.iterations()) * double(state.range(0)),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The three buffers of one block in one piece: output first, then A, then B, a little
// apart, so no store is followed by a load 4 KiB away from it (which would stall the copy
// and the short curves on the store buffer, not on their own work).
struct Buffers {
    explicit Buffers(int32_t n) : n_(n), storage_(3 * size_t(n + kGap) + 16) {
        std::vector<float> a(n), b(n);
        fillInputs(a, b);
        std::copy(a.begin(), a.end(), this->a());
        std::copy(b.begin(), b.end(), this->b());
    }
    float* out() { return aligned(); }
    float* a() { return aligned() + n_ + kGap; }
    float* b() { return aligned() + 2 * (n_ + kGap); }

private:
    static constexpr int32_t kGap = 16;
    float* aligned() {
        const auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
        return storage_.data() + ((64 - address % 64) % 64) / sizeof(float);
    }
    int32_t n_;
    std::vector<float> storage_;
};

template <bool vectorised>
void BM_Routine(benchmark::State& state, int routine) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    Buffers buffers(n);
    auto driver =
        vectorised ? psbench::makeVectorDriver(routine, buffers.a(), buffers.b(), buffers.out())
                   : psbench::makeScalarDriver(routine, buffers.a(), buffers.b(), buffers.out());
    for (auto _ : state) {
        driver->run(n);
        benchmark::DoNotOptimize(buffers.out());
        benchmark::ClobberMemory();
    }
    setRate(state);
}

void BM_Library(benchmark::State& state, int curve) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    std::string error;
    auto plugin = qn::host::Gen3Plugin::load(QN_PRODUCT_SHAPER_PATH, &error);
    auto instance =
        plugin ? plugin->openInstance(u"KW SDA", {0, 1, 2}, n, 48000.0f, &error) : nullptr;
    if (!instance) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<float> a(n), b(n);
    fillInputs(a, b);
    instance->write(0, a);
    instance->write(1, b);
    qn::host::Gen3EventList start;
    start.graphStart(0).streamingStart(0, 0).streamingStart(0, 1).valueInt32(0, 3, curve);
    instance->process(n, start);
    instance->clearCalls();
    for (auto _ : state) {
        instance->plugin()->process(n, nullptr);
        benchmark::DoNotOptimize(instance->buffer(2));
        benchmark::ClobberMemory();
    }
    setRate(state);
}

// Vectorising must not change a bit: both builds over a wide sweep, zero and the large
// products included.
bool vectorAndScalarAgree() {
    const int32_t n = 4096;
    std::vector<float> a(n), b(n, 1.0f), vectorOut(n), scalarOut(n);
    for (int32_t i = 0; i < n; ++i)
        a[i] = 0.0005f * float(i - n / 2) * float(i - n / 2) * (i % 2 ? 1.0f : -1.0f) *
               (i % 7 == 0 ? 1e-4f : 1.0f);
    a[0] = 0.0f;
    a[1] = 5e-08f;
    a[2] = 1.0f / 0.15f;
    a[3] = 1e6f;
    bool agree = true;
    for (int routine = 0; routine < kCurveCount; ++routine) {
        psbench::makeVectorDriver(routine, a.data(), b.data(), vectorOut.data())->run(n);
        psbench::makeScalarDriver(routine, a.data(), b.data(), scalarOut.data())->run(n);
        for (int32_t i = 0; i < n; ++i) {
            if (std::memcmp(&vectorOut[i], &scalarOut[i], sizeof(float)) != 0) {
                std::fprintf(stderr, "%s differs at t = %g: vector %.9g, scalar %.9g\n",
                             routineName(routine).c_str(), double(a[i]), double(vectorOut[i]),
                             double(scalarOut[i]));
                agree = false;
                break;
            }
        }
    }
    std::printf("vector and scalar routines %s bit for bit on %d products per curve\n",
                agree ? "agree" : "DIFFER", n);
    return agree;
}

// Keeps each run's ns per sample for the table at the end: with repetitions, the median.
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto it = run.counters.find("per_sample");
            if (run.error_occurred || it == run.counters.end()) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median) continue;
            const std::string name = run.run_name.str();
            if (median || !nsPerSample_.count(name)) nsPerSample_[name] = double(it->second) * 1e9;
        }
    }
    double get(const std::string& way, int routine, int32_t n) const {
        const auto it =
            nsPerSample_.find(way + "/" + routineName(routine) + "/" + std::to_string(n));
        return it == nsPerSample_.end() ? NAN : it->second;
    }

private:
    std::map<std::string, double> nsPerSample_;
};

void printTable(const TableReporter& r) {
    std::printf(
        "\nns per sample (vector build), x copy = curve / copy, scalar/vector at equal "
        "block size, library = process of KW_SDA.qnm\n");
    std::printf("%-8s", "routine");
    for (int32_t n : kSizes) std::printf(" %8s%-4d %7s", "n=", n, "x copy");
    for (int32_t n : kSizes) std::printf(" %6s%-4d", "s/v ", n);
    for (int32_t n : kSizes) std::printf(" %6s%-4d", "lib ", n);
    std::printf("\n");
    for (int routine = 0; routine <= kCopy; ++routine) {
        std::printf("%-8s", routineName(routine).c_str());
        for (int32_t n : kSizes) {
            const double v = r.get("vector", routine, n);
            std::printf(" %12.3f %7.2f", v, v / r.get("vector", kCopy, n));
        }
        for (int32_t n : kSizes)
            std::printf(" %10.2f", r.get("scalar", routine, n) / r.get("vector", routine, n));
        for (int32_t n : kSizes)
            if (routine < kCurveCount) std::printf(" %10.3f", r.get("library", routine, n));
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (!vectorAndScalarAgree()) return 1;
    for (int routine = 0; routine <= kCopy; ++routine) {
        const std::string name = routineName(routine);
        for (int32_t n : kSizes) {
            benchmark::RegisterBenchmark(("vector/" + name).c_str(), BM_Routine<true>, routine)
                ->Arg(n);
            benchmark::RegisterBenchmark(("scalar/" + name).c_str(), BM_Routine<false>, routine)
                ->Arg(n);
            if (routine < kCurveCount)
                benchmark::RegisterBenchmark(("library/" + name).c_str(), BM_Library, routine)
                    ->Arg(n);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printTable(reporter);
    return 0;
}
