// process.*: processing on noise at every rate and block size, each input at its extremes and
// beyond, sweeps of exact levels and non-finite input, judged by what the host can see after
// every call, with what the module's documentation allows.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "session.h"
#include "validate_allowances.h"
#include "validate_cases.h"

namespace qnhost::validate {

namespace {

using session::formatNumber;

// A subnormal output breaks no rule: it is the first heuristic, named as such (subnormal:
// the fault names a subnormal output).
std::string subnormalNamed(const CaseContext& ctx, const std::string& fault, bool subnormal) {
    if (!subnormal) return fault;
    return fault + (ctx.options->strict ? " (subnormal-output heuristic of --strict)"
                                        : " (subnormal-output heuristic; fails with --strict)");
}

// A case on a module whose arithmetic may diverge outside its ranges: the outputs are
// judged call by call, a non-finite one allowed only in a call in which an input lies
// outside its range.
void divergingCase(const CaseContext& ctx, const std::string& check, const std::string& caseId, Scenario s,
                   const Diverges& rule) {
    const PluginDescription& d = ctx.plugin->description();
    s.finiteInput = false;  // judged here, over the whole run
    const Outcome r = drive(*ctx.plugin, s, 1, ctx.options->strict);
    if (r.failed) {
        ctx.report(check, caseId, Verdict::Fail, r.fault);
        return;
    }
    const auto levels = inputLevels(d, s);
    auto range = [&](int32_t pin, double* low, double* high) {
        const PinDescription* p = d.pin(pin);
        if (p && p->hasRange) return *low = p->rangeLow, *high = p->rangeHigh, true;
        for (const InRange& x : rule.ranges)
            if (x.pin == pin) return *low = x.low, *high = x.high, true;
        return false;
    };
    const auto outs = d.audioOutputs();
    bool outside = false, warned = false, allowed = false, subnormal = false;
    std::string fault;
    Verdict verdict = Verdict::Pass;
    for (int64_t pos = 0; pos < s.length && verdict != Verdict::Fail; pos += s.block) {
        const int64_t end = std::min<int64_t>(pos + s.block, s.length);
        std::string why;
        for (const auto& in : levels) {
            double low = 0.0, high = 0.0;
            if (!range(in.first, &low, &high)) continue;
            for (int64_t t = pos; t < end && why.empty(); ++t) {
                const float x = in.second[size_t(t)];
                if (!(x >= low && x <= high))
                    why = "input " + session::pinLabel(*d.pin(in.first)) + " at " + formatNumber(x) + " (sample " +
                          std::to_string(t) + "), outside " + formatNumber(low) + ".." + formatNumber(high);
            }
            if (!why.empty()) break;
        }
        if (!why.empty()) {
            outside = true;
            for (size_t k = 0; k < outs.size() && !allowed; ++k)
                for (int64_t t = pos; t < end && !allowed; ++t)
                    if (!std::isfinite(r.outputs[0][k][size_t(t)])) allowed = true;
            continue;
        }
        for (size_t k = 0; k < outs.size() && verdict != Verdict::Fail; ++k)
            for (int64_t t = pos; t < end; ++t) {
                const float y = r.outputs[0][k][size_t(t)];
                const int cls = std::fpclassify(y);
                if (cls == FP_NORMAL || cls == FP_ZERO) continue;
                if (cls == FP_SUBNORMAL && !ctx.options->strict) {
                    if (!warned)
                        fault = "output " + session::pinLabel(*outs[k]) + " is a subnormal at sample " +
                                std::to_string(t) + " from finite input";
                    warned = subnormal = true;
                    verdict = Verdict::Warn;
                    break;
                }
                subnormal = cls == FP_SUBNORMAL;
                fault = "output " + session::pinLabel(*outs[k]) + " is " + floatClass(y) + " at sample " +
                        std::to_string(t) + " from finite input, in a call (samples " + std::to_string(pos) + " to " +
                        std::to_string(end - 1) + ") in which every input lies within its range" +
                        (outside ? " (documented only while an input is outside it: " + std::string(rule.what) + ")"
                                 : std::string());
                verdict = Verdict::Fail;
                break;
            }
    }
    if (verdict == Verdict::Pass && allowed)
        fault = "non-finite output while an input was outside its range, finite in every call within range; "
                "documented: " + std::string(rule.what);
    ctx.report(check, caseId, verdict,
               verdict == Verdict::Pass && !allowed ? std::string() : subnormalNamed(ctx, fault, subnormal));
}

// pin: the input this case drives outside its use, whose documented results are no fault.
void runCase(const CaseContext& ctx, const std::string& check, const std::string& caseId,
             const std::function<Scenario(std::mt19937_64&)>& make, int32_t pin = -1000000) {
    if (!ctx.selected(check, caseId)) return;
    ctx.begin(check, caseId);
    auto random = caseRandom(ctx.options->seed, check, caseId);
    const Scenario s = make(random);
    if (s.finiteInput && diverges(ctx.plugin->description())) {
        divergingCase(ctx, check, caseId, s, *diverges(ctx.plugin->description()));
        return;
    }
    const Outcome r = drive(*ctx.plugin, s, 1, ctx.options->strict);
    const Documented* doc = documented(ctx.plugin->description(), pin);
    if (doc && (r.kind == FaultKind::NonFinite || r.kind == FaultKind::Subnormal)) {
        ctx.report(check, caseId, Verdict::Pass, "documented: " + std::string(doc->what));
        return;
    }
    ctx.report(check, caseId, r.fault.empty() ? Verdict::Pass : r.failed ? Verdict::Fail : Verdict::Warn,
               subnormalNamed(ctx, r.fault, r.kind == FaultKind::Subnormal || r.before == FaultKind::Subnormal));
}

void noiseCheck(const CaseContext& ctx) {
    const PluginDescription& d = ctx.plugin->description();
    const std::vector<float> rates{8000.0f, 11025.0f, 22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f, 44100.5f, 95999.75f};
    std::vector<int32_t> blocks{1, 2, 17, 64, 1024, 4096};
    auto random = caseRandom(ctx.options->seed, "process.noise", "blocks");
    for (int i = 0; i < 2; ++i) blocks.push_back(std::uniform_int_distribution<int32_t>(3, 4000)(random));
    for (float rate : rates)
        for (int32_t block : blocks) {
            const std::string id = rateName(rate) + "-b" + std::to_string(block);
            runCase(ctx, "process.noise", id, [&](std::mt19937_64& r) {
                Scenario s;
                s.rate = rate;
                s.block = block;
                s.length = std::max<int64_t>(4 * int64_t(block), block == 1 ? 2048 : 4096);
                feedNoise(d, r, &s);
                s.moves = randomMoves(d, r, s.length);
                return s;
            });
        }
}

// Each input held at the ends of its range and beyond, the signal on noise.
void extremesCheck(const CaseContext& ctx) {
    const PluginDescription& d = ctx.plugin->description();
    for (const PinDescription& p : d.pins) {
        if (!p.input) continue;
        std::vector<std::pair<std::string, double>> values;
        if (p.type == PinType::Choice && !p.choices.empty()) {
            int32_t lo = p.choices.front().value, hi = lo;
            for (const PinChoice& c : p.choices) lo = std::min(lo, c.value), hi = std::max(hi, c.value);
            values = {{"min", lo}, {"max", hi}, {"below", double(lo) - 1}, {"above", double(hi) + 1}};
        } else if (p.type == PinType::Int) {
            if (p.hasRange)
                values = {{"min", p.rangeLow}, {"max", p.rangeHigh}, {"below", p.rangeLow - 1}, {"above", p.rangeHigh + 1}};
            else
                values = {{"min", 0}, {"max", 1000}, {"below", -1}, {"above", 100000}};
        } else if (p.type == PinType::Audio || p.type == PinType::Float) {
            const double lo = p.hasRange ? p.rangeLow : -1.0, hi = p.hasRange ? p.rangeHigh : 1.0;
            const double span = std::max(hi - lo, 1.0);
            values = {{"min", lo}, {"max", hi}, {"below", lo - span}, {"above", hi + span}};
        }
        for (const auto& v : values) {
            const std::string id = "p" + std::to_string(p.number) + "-" + v.first;
            runCase(ctx, "process.extremes", id, [&](std::mt19937_64& r) {
                Scenario s;
                s.length = 8192 + 4096;
                auto ins = d.audioInputs();
                if (!ins.empty() && ins.front()->number != p.number)
                    s.streams.push_back({ins.front()->number, noise(r, s.length, {-1.0, 1.0})});
                s.values.push_back({p.number, v.second});
                // Then back to the default, to see whether the instance recovers.
                s.backInRange = 8192;
                s.moves.push_back({8192, p.number, false, p.defaultValue});
                return s;
            }, p.number);
        }
    }
}

// Every exact level k/256 in -4..4 through each audio input, the others at their default.
void levelsCheck(const CaseContext& ctx) {
    const PluginDescription& d = ctx.plugin->description();
    for (const PinDescription* p : d.audioInputs()) {
        runCase(ctx, "process.levels", "p" + std::to_string(p->number), [&](std::mt19937_64&) {
            Scenario s;
            std::vector<float> sweep;
            for (int round = 0; round < 2; ++round)
                for (int k = -1024; k <= 1024; ++k) sweep.push_back(float(k) / 256.0f);
            s.length = int64_t(sweep.size());
            s.streams.push_back({p->number, std::move(sweep)});
            return s;
        }, p->number);
    }
}

// NaN, infinities, subnormals and the largest floats on each audio input: whatever
// comes out, no crash and nothing written outside a buffer.
void nonfiniteCheck(const CaseContext& ctx) {
    const PluginDescription& d = ctx.plugin->description();
    const std::vector<std::pair<std::string, float>> kinds{
        {"nan", std::numeric_limits<float>::quiet_NaN()},
        {"inf", std::numeric_limits<float>::infinity()},
        {"-inf", -std::numeric_limits<float>::infinity()},
        {"subnormal", std::numeric_limits<float>::denorm_min()},
        {"max", std::numeric_limits<float>::max()}};
    for (const PinDescription* p : d.audioInputs())
        for (const auto& k : kinds)
            runCase(ctx, "process.nonfinite", "p" + std::to_string(p->number) + "-" + k.first, [&](std::mt19937_64& r) {
                Scenario s;
                s.length = 4096;
                feedNoise(d, r, &s);
                for (auto& st : s.streams)
                    if (st.first == p->number)
                        for (size_t i = 0; i < st.second.size(); i += 3) st.second[i] = k.second;
                s.finiteInput = false;
                return s;
            });
}

}  // namespace

void processChecks(const CaseContext& ctx) {
    noiseCheck(ctx);
    extremesCheck(ctx);
    levelsCheck(ctx);
    nonfiniteCheck(ctx);
}

}  // namespace qnhost::validate
