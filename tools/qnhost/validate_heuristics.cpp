// heuristics: behaviour that breaks no rule of either generation but is unlikely to be meant.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "session.h"
#include "validate_allowances.h"
#include "validate_cases.h"

namespace qnhost::validate {

namespace {

using session::formatNumber;

// Output peak over the signal's peak (at least full scale) beyond which a gain is unlikely meant: 40 dB.
constexpr double kGainLimit = 100.0;

}  // namespace

// Behaviour that breaks no rule of either generation but is unlikely to be meant. Each
// case is named after its heuristic; it warns, and fails with --strict.
void heuristicsCheck(const CaseContext& ctx) {
    const PluginDescription& d = ctx.plugin->description();
    const Verdict flagged = ctx.options->strict ? Verdict::Fail : Verdict::Warn;
    const auto outs = d.audioOutputs();
    const std::string request = d.generation == 3 ? "sleep" : "idle";
    // could-sleep: every input static at its default for a second and every output at one
    // level for the last half of it, yet no request: the host keeps running a module that
    // has nothing to do (and an output that stays announced streaming says it moves).
    if (ctx.selected("heuristics", "could-sleep")) {
        ctx.begin("heuristics", "could-sleep");
        std::string why;
        auto driver = ctx.plugin->createDriver(48000.0f, 64, &why);
        if (!driver) {
            ctx.report("heuristics", "could-sleep", Verdict::Fail, "no instance: " + why);
        } else if (const std::string* x = exempt(d, "could-sleep")) {
            ctx.report("heuristics", "could-sleep", Verdict::Pass, "documented: " + *x);
        } else {
            const int64_t length = 48000, settled = 24000;
            int64_t constantFrom = 0;
            bool asked = false;
            std::vector<float> last(outs.size(), 0.0f);
            for (int64_t pos = 0; pos < length && !asked; pos += 64) {
                driver->process(64);
                for (size_t k = 0; k < outs.size(); ++k) {
                    const float* b = driver->outputBuffer(outs[k]->number);
                    for (int32_t i = 0; b && i < 64; ++i) {
                        if (pos + i > 0 && std::memcmp(&b[i], &last[k], sizeof(float)) != 0) constantFrom = pos + i;
                        last[k] = b[i];
                    }
                }
                asked = driver->askedToSleep();
            }
            std::string fault;
            if (!asked && length - constantFrom >= settled) {
                std::string streaming;
                if (driver->outputsStaticSince() < 0) streaming = ", and an output is still announced streaming";
                fault = "could-sleep heuristic: every input static at its default and every output at one level from "
                        "sample " + std::to_string(constantFrom) + ", but no request to " + request + " came by sample " +
                        std::to_string(length) + streaming + "; a module with nothing to do should let the host rest it";
            }
            ctx.report("heuristics", "could-sleep", fault.empty() ? Verdict::Pass : flagged, fault);
        }
    }
    // gain: from inputs in their use, moved at random, an output far above the signal's
    // level is a gain nobody set.
    if (ctx.selected("heuristics", "gain")) {
        ctx.begin("heuristics", "gain");
        auto random = caseRandom(ctx.options->seed, "heuristics", "gain");
        Scenario s;
        s.length = 24000;
        feedNoise(d, random, &s);
        s.moves = randomMoves(d, random, s.length);
        const Outcome r = drive(*ctx.plugin, s, 1, ctx.options->strict);
        // The signal's level (the first audio input), at least full scale; controls such as
        // a delay time in hundreds say nothing about the level.
        double in = 1.0;
        const auto ins = d.audioInputs();
        for (const auto& x : inputLevels(d, s)) {
            if (ins.empty() || x.first != ins.front()->number) continue;
            for (float v : x.second)
                if (std::isfinite(v)) in = std::max(in, double(std::fabs(v)));
        }
        std::string fault;
        Verdict verdict = Verdict::Pass;
        if (r.failed) {
            fault = r.fault;
            verdict = Verdict::Fail;
        } else {
            double peak = 0.0;
            int64_t at = -1;
            size_t which = 0;
            for (size_t k = 0; k < r.outputs[0].size(); ++k)
                for (size_t t = 0; t < r.outputs[0][k].size(); ++t) {
                    const double y = std::fabs(double(r.outputs[0][k][t]));
                    if (std::isfinite(y) && y > peak) peak = y, at = int64_t(t), which = k;
                }
            if (peak > kGainLimit * in) {
                fault = "gain heuristic: output " + session::pinLabel(*outs[which]) + " reached " + formatNumber(peak) +
                        " at sample " + std::to_string(at) + " from a signal within " + formatNumber(in) +
                        ", more than " + formatNumber(kGainLimit) + " times (40 dB) its level";
                verdict = flagged;
            }
        }
        ctx.report("heuristics", "gain", verdict, fault);
    }
}

}  // namespace qnhost::validate
