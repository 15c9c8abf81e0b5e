// determinism and threads: instances fed alike give the same output, bit for bit, side by
// side and on threads of their own.
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "session.h"
#include "validate_cases.h"

namespace qnhost::validate {

using session::formatNumber;

// Two instances fed alike give the same output, bit for bit.
void determinismCheck(const CaseContext& ctx) {
    const PluginDescription& d = ctx.plugin->description();
    for (const auto& rb : std::vector<std::pair<float, int32_t>>{{48000.0f, 64}, {44100.5f, 17}}) {
        const std::string id = rateName(rb.first) + "-b" + std::to_string(rb.second);
        if (!ctx.selected("determinism", id)) continue;
        ctx.begin("determinism", id);
        auto random = caseRandom(ctx.options->seed, "determinism", id);
        Scenario s;
        s.rate = rb.first;
        s.block = rb.second;
        s.length = 8192;
        feedNoise(d, random, &s);
        s.moves = randomMoves(d, random, s.length);
        const Outcome r = drive(*ctx.plugin, s, 2, ctx.options->strict);
        std::string fault = r.failed ? r.fault : std::string();
        if (fault.empty())
            for (size_t k = 0; k < r.outputs[0].size() && fault.empty(); ++k)
                for (size_t i = 0; i < r.outputs[0][k].size(); ++i)
                    if (std::memcmp(&r.outputs[0][k][i], &r.outputs[1][k][i], sizeof(float)) != 0) {
                        fault = "two instances fed alike differ at sample " + std::to_string(i) + " of output " +
                                session::pinLabel(*d.audioOutputs()[k]) + ": " + formatNumber(r.outputs[0][k][i]) +
                                " and " + formatNumber(r.outputs[1][k][i]);
                        break;
                    }
        ctx.report("determinism", id, fault.empty() ? Verdict::Pass : Verdict::Fail, fault);
    }
}

// Instances on several threads at once give what one gives alone.
void threadsCheck(const CaseContext& ctx) {
    const PluginDescription& d = ctx.plugin->description();
    const std::string id = "x4-r48000-b64";
    if (!ctx.selected("threads", id)) return;
    ctx.begin("threads", id);
    auto random = caseRandom(ctx.options->seed, "threads", id);
    Scenario s;
    s.length = 16384;
    feedNoise(d, random, &s);
    s.moves = randomMoves(d, random, s.length);
    const Outcome alone = drive(*ctx.plugin, s, 1, ctx.options->strict);
    if (!alone.fault.empty() && alone.failed) {
        ctx.report("threads", id, Verdict::Fail, "alone: " + alone.fault);
        return;
    }
    // Made here, driven there: only the processing runs on the threads.
    std::vector<std::vector<std::unique_ptr<InstanceDriver>>> sets;
    std::string why;
    for (int t = 0; t < 4; ++t) {
        sets.push_back(makeDrivers(*ctx.plugin, s, 1, &why));
        if (sets.back().empty()) {
            ctx.report("threads", id, Verdict::Fail, "no instance: " + why);
            return;
        }
    }
    std::vector<Outcome> results(sets.size());
    std::vector<std::thread> threads;
    for (size_t t = 0; t < sets.size(); ++t)
        threads.emplace_back([&, t] { results[t] = driveWith(d, sets[t], s, ctx.options->strict); });
    for (std::thread& t : threads) t.join();
    for (size_t t = 0; t < results.size(); ++t) {
        if (!results[t].fault.empty() && results[t].failed) {
            ctx.report("threads", id, Verdict::Fail, "on thread " + std::to_string(t + 1) + ": " + results[t].fault);
            return;
        }
        for (size_t k = 0; k < alone.outputs[0].size(); ++k)
            for (size_t i = 0; i < alone.outputs[0][k].size(); ++i)
                if (std::memcmp(&alone.outputs[0][k][i], &results[t].outputs[0][k][i], sizeof(float)) != 0) {
                    ctx.report("threads", id, Verdict::Fail,
                               "the instance on thread " + std::to_string(t + 1) + " of 4 differs from one alone at sample " +
                                   std::to_string(i) + " of output " + session::pinLabel(*d.audioOutputs()[k]) + ": " +
                                   formatNumber(results[t].outputs[0][k][i]) + " and " +
                                   formatNumber(alone.outputs[0][k][i]));
                    return;
                }
    }
    ctx.report("threads", id, Verdict::Pass, "");
}

}  // namespace qnhost::validate
