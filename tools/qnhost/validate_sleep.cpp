// sleep: the sleep and idle protocol, with every input static and with inputs that move and
// fall static again, judged against each module's allowance of the level the host holds.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>

#include "session.h"
#include "validate_allowances.h"
#include "validate_cases.h"

namespace qnhost::validate {

namespace {

using session::formatNumber;

// The worst distance of an output from the held level beyond what its bound allows.
struct Drift {
    explicit Drift(const HeldBound& b) : bound(&b) {}
    const HeldBound* bound;
    double excess = 0.0, diff = 0.0, allowed = 0.0;
    int64_t at = -1, announced = -1, request = -1;

    // out at sample t; the request in the call that ends at sample requestEnd, whose last
    // sample gave the level.
    void see(float out, float level, int64_t t, int64_t announcedAt, int64_t requestEnd) {
        const double d = std::fabs(double(out) - double(level));
        const double a = bound->absolute + bound->perSample * double(std::llabs(t - (requestEnd - 1)));
        const double e = std::isnan(d) ? std::numeric_limits<double>::infinity() : d - a;
        if (e > excess) {
            excess = e;
            diff = std::isnan(d) ? std::numeric_limits<double>::infinity() : d;
            allowed = a;
            at = t;
            announced = announcedAt;
            request = requestEnd;
        }
    }
    // The held instance's outputs from the announcement to the request (in the call ending
    // at requestEnd): they already hold the level the host will hold, unless the module
    // rings out there.
    void seeHeld(const std::vector<std::vector<float>>& outputs, int64_t announcedAt, int64_t requestEnd) {
        if (bound->ringsOut) return;
        for (const std::vector<float>& o : outputs)
            for (int64_t t = announcedAt; t < requestEnd && t < int64_t(o.size()); ++t)
                see(o[size_t(t)], o[size_t(requestEnd - 1)], t, announcedAt, requestEnd);
    }
    // A host that keeps calling after the request: the call of n samples from pos against
    // the levels the outputs held at the request.
    void seeKept(const InstanceDriver& kept, const std::vector<const PinDescription*>& outs,
                 const std::vector<float>& levels, int64_t pos, int32_t n, int64_t announcedAt, int64_t requestEnd) {
        for (size_t k = 0; k < outs.size(); ++k) {
            const float* b = kept.outputBuffer(outs[k]->number);
            for (int32_t i = 0; b && i < n; ++i) see(b[i], levels[k], pos + i, announcedAt, requestEnd);
        }
    }
    bool exceeded() const { return excess > 0.0; }
    std::string text() const {
        return "announced static from sample " + std::to_string(announced) + ", the output moved " + formatNumber(diff) +
               " away from the level the host holds while it sleeps (at sample " + std::to_string(at) +
               ", the request at " + std::to_string(request) + "; allowed there " + formatNumber(allowed) + ": " +
               bound->why + ")";
    }
};

const char* requestName(const PluginDescription& d) {
    return d.generation == 3 ? "sleep" : "idle";
}

// The request is owed within one block of the announcement of every output static from
// announced (and of every input static from inputsStatic; -1: all along): the fault once the
// call ending at end is past that, else empty.
std::string requestOverdue(const PluginDescription& d, int64_t announced, int64_t inputsStatic, int64_t end,
                           int32_t block) {
    if (end < std::max(announced, inputsStatic) + 2 * int64_t(block)) return {};
    return "every output was announced static from sample " + std::to_string(announced) +
           (inputsStatic < 0 ? std::string(" but")
                             : " (every input static from sample " + std::to_string(inputsStatic) + "), but") +
           " no request to " + requestName(d) + " came by sample " + std::to_string(end) + " (promised: one block of " +
           std::to_string(block) + " after)";
}

// A host that keeps calling after the request in the call ending at asked is asked again in
// every call: the fault for the call ending at end, which did not.
std::string notAskedAgain(const PluginDescription& d, int64_t asked, int64_t end) {
    return "a host that kept calling after the request at sample " + std::to_string(asked) + " was no longer asked to " +
           requestName(d) + " in the call ending at sample " + std::to_string(end);
}

// Inputs that move, then fall static: controls changed at random times, audio inputs
// starting and stopping streaming at random samples inside blocks; then every input
// static (the first one last, at a level below zero), and some blocks later the first
// input at a level above zero (for a sequencer a gate's edge while nothing streams).
Scenario movingScenario(const PluginDescription& d, std::mt19937_64& random, int32_t block) {
    Scenario s;
    s.block = block;
    const auto ins = d.audioInputs();
    std::vector<const PinDescription*> inputs;
    for (const PinDescription& p : d.pins)
        if (p.input) inputs.push_back(&p);
    std::uniform_int_distribution<int64_t> within(0, block - 1), gap(1, 2 * int64_t(block));
    auto across = [&](bool above) {
        const auto r = noiseRange(*ins.front(), true);
        if (!(r.first < 0.0 && r.second > 0.0)) return std::uniform_real_distribution<double>(r.first, r.second)(random);
        return above ? std::uniform_real_distribution<double>(0.1 * r.second, r.second)(random)
                     : std::uniform_real_distribution<double>(r.first, 0.1 * r.first)(random);
    };
    int64_t pos = 0;
    for (int episode = 0; episode < 8 && !inputs.empty(); ++episode) {
        const int64_t busy = std::uniform_int_distribution<int64_t>(1, 6)(random) * block + within(random);
        for (int64_t t = pos + gap(random); t < pos + busy; t += gap(random)) {
            const PinDescription& p = *inputs[std::uniform_int_distribution<size_t>(0, inputs.size() - 1)(random)];
            Move m{t, p.number, false, 0.0};
            if (p.audio() && random() % 2 == 0) m.streaming = true;
            else if (!randomValue(p, random, &m.value)) continue;
            s.moves.push_back(m);
        }
        int64_t last = pos + busy;
        for (size_t i = 1; i < ins.size(); ++i) {
            double v = ins[i]->defaultValue;
            randomValue(*ins[i], random, &v);
            s.moves.push_back({pos + busy + within(random), ins[i]->number, false, v});
        }
        if (!ins.empty()) {
            last = pos + busy + block + within(random);
            s.moves.push_back({last, ins.front()->number, false, across(false)});
            s.moves.push_back({last + 5 * int64_t(block) + within(random), ins.front()->number, false, across(true)});
        }
        // Long enough after the second level for a follower to settle (0.2 s).
        pos = last + 12 * int64_t(block) + 9600;
    }
    // Whole blocks: a revision-30000 instance asks to sleep only in a call that ends its block.
    s.length = std::max<int64_t>((pos + block - 1) / block * block, 16 * int64_t(block));
    std::stable_sort(s.moves.begin(), s.moves.end(), [](const Move& a, const Move& b) { return a.sample < b.sample; });
    feedNoise(d, random, &s);
    return s;
}

// The sleep and idle protocol under moving inputs, checked in every stretch in which
// every input is static: once every output is announced static, the request within one
// block; a host that keeps calling is asked again on every call, and the output stays
// within its bound of the held level; an event wakes a sleeping instance.
void sleepMovingCase(const CaseContext& ctx, const PluginDescription& d, int32_t block) {
    const std::string id = "moving-r48000-b" + std::to_string(block);
    if (!ctx.selected("sleep", id)) return;
    ctx.begin("sleep", id);
    auto random = caseRandom(ctx.options->seed, "sleep", id);
    const Scenario s = movingScenario(d, random, block);
    std::string why;
    auto heldSet = makeDrivers(*ctx.plugin, s, 1, &why);
    auto keptSet = makeDrivers(*ctx.plugin, s, 1, &why);
    if (heldSet.empty() || keptSet.empty()) {
        ctx.report("sleep", id, Verdict::Fail, "no instance: " + why);
        return;
    }
    InstanceDriver& held = *heldSet[0];
    InstanceDriver& kept = *keptSet[0];
    kept.setKeepCalling(true);
    const auto outs = d.audioOutputs();
    const std::string request = d.generation == 3 ? "sleep" : "idle";
    std::set<int32_t> streaming;
    for (const auto& st : s.streams) streaming.insert(st.first);
    Drift drift(heldBound(d));
    std::vector<std::vector<float>> heldOut(outs.size(), std::vector<float>(size_t(s.length)));
    // Per instance, since the last event: where it asked, and the level it held then.
    int64_t heldAsked = -1, keptAsked = -1, announcedAt = -1, keptSince = -1;
    std::vector<float> keptLevel(outs.size());
    int64_t lastEvent = 0, wakeEvent = -1;
    int wakeBlocks = 0, promises = 0;
    std::string fault;
    size_t next = 0;
    for (int64_t pos = 0; pos < s.length && fault.empty(); pos += block) {
        const int32_t n = int32_t(std::min<int64_t>(block, s.length - pos));
        const size_t first = next;
        while (next < s.moves.size() && s.moves[next].sample < pos + n) ++next;
        for (InstanceDriver* dr : {&held, &kept}) feedBlock(*dr, s, pos, n, first, next);
        const bool moved = next > first;
        for (size_t m = first; m < next; ++m) {
            const PinDescription* p = d.pin(s.moves[m].pin);
            if (p && p->audio()) {
                if (s.moves[m].streaming) streaming.insert(s.moves[m].pin);
                else streaming.erase(s.moves[m].pin);
            }
            lastEvent = s.moves[m].sample;
        }
        const bool wasAsleep = held.asleep();
        const int64_t skipped = held.asleepSamples();
        std::vector<float> before(outs.size());
        for (size_t k = 0; k < outs.size(); ++k) before[k] = pos > 0 ? heldOut[k][size_t(pos - 1)] : 0.0f;
        held.process(n);
        kept.process(n);
        const int64_t end = pos + n;
        int32_t pin = 0, element = 0;
        if (held.guardBroken(&pin, &element) || kept.guardBroken(&pin, &element)) {
            fault = "the buffer of pin " + session::pinLabel(*d.pin(pin)) + " was written outside it";
            break;
        }
        for (size_t k = 0; k < outs.size(); ++k) {
            const float* b = held.outputBuffer(outs[k]->number);
            if (b) std::copy_n(b, n, heldOut[k].begin() + pos);
        }
        if (moved) {
            heldAsked = keptAsked = announcedAt = -1;
            if (wasAsleep) wakeEvent = lastEvent, wakeBlocks = 0;
        }
        // An event wakes it: it runs again (still running at the end of the call, an
        // announcement after the event, the output off the held level) or, having looked,
        // asks again.
        if (wakeEvent >= 0) {
            // Called from the event on, at least (the samples before it may be skipped).
            const bool called = held.asleepSamples() - skipped < n;
            const int64_t since = held.outputsStaticSince();
            // Running at the end of the call counts: a module whose output the event does not
            // change (one switched off) may run a block before it asks again.
            bool woke = called && (!held.asleep() || since < 0 || since >= wakeEvent || held.askedToSleep());
            for (size_t k = 0; k < outs.size() && called && !woke; ++k)
                for (int64_t t = pos; t < end; ++t)
                    if (std::memcmp(&heldOut[k][size_t(t)], &before[k], sizeof(float)) != 0) woke = true;
            if (woke) wakeEvent = -1;
            else if (++wakeBlocks >= 2) {
                fault = "asleep when an input changed at sample " + std::to_string(wakeEvent) +
                        ", and for two blocks no output was announced, left the held level or asked to " + request +
                        " again: the event did not wake it";
                break;
            }
        }
        // The promise is for a stretch in which every input is static, from an announcement
        // after the last event (a follower announces again once it has settled).
        if (moved || !streaming.empty()) continue;
        int64_t since = held.outputsStaticSince();
        if (since < lastEvent + drift.bound->notBefore) since = -1;
        if (heldAsked < 0 && held.askedToSleep()) {
            heldAsked = end;
            if (since >= 0) {
                ++promises;
                announcedAt = std::max(since, lastEvent);
                drift.seeHeld(heldOut, announcedAt, end);
            }
        } else if (heldAsked < 0 && since >= 0) {
            fault = requestOverdue(d, since, lastEvent, end, block);
            if (!fault.empty()) break;
        }
        // A host that keeps calling: asked again on every call, near the level it held.
        if (kept.outputsStaticSince() < lastEvent + drift.bound->notBefore) continue;
        if (keptAsked < 0) {
            if (kept.askedToSleep()) {
                keptAsked = end;
                keptSince = kept.outputsStaticSince();
                for (size_t k = 0; k < outs.size(); ++k) {
                    const float* b = kept.outputBuffer(outs[k]->number);
                    keptLevel[k] = b ? b[n - 1] : 0.0f;
                }
            }
        } else if (!kept.askedToSleep()) {
            fault = notAskedAgain(d, keptAsked, end);
            break;
        } else {
            drift.seeKept(kept, outs, keptLevel, pos, n, keptSince, keptAsked);
        }
    }
    if (fault.empty() && drift.exceeded()) fault = drift.text();
    if (!fault.empty()) {
        ctx.report("sleep", id, Verdict::Fail, fault);
        return;
    }
    ctx.report("sleep", id, Verdict::Pass,
               promises ? std::string() : "no output was announced static in a stretch of static inputs, so nothing was promised");
}

}  // namespace

// The sleep and idle protocol, every input static at its default: once every output is
// announced not streaming, the request comes within one block size (plus the call in
// which that passes); a host that keeps calling is asked again on every call; while kept
// calling, the output stays at the level the host holds.
void sleepCheck(const CaseContext& ctx) {
    const PluginDescription& d = ctx.plugin->description();
    for (int32_t block : {64, 17}) {
        const std::string id = "r48000-b" + std::to_string(block);
        if (!ctx.selected("sleep", id)) continue;
        ctx.begin("sleep", id);
        ctx.plugin->setGuardSamples(kGuard);
        std::string why;
        auto held = ctx.plugin->createDriver(48000.0f, block, &why);
        auto kept = ctx.plugin->createDriver(48000.0f, block, &why);
        ctx.plugin->setGuardSamples(0);
        if (!held || !kept) {
            ctx.report("sleep", id, Verdict::Fail, "no instance: " + why);
            continue;
        }
        kept->setKeepCalling(true);
        const auto outs = d.audioOutputs();
        const int64_t limit = 48000;
        std::string fault;
        Verdict verdict = Verdict::Pass;
        int64_t announced = -1, slept = -1;
        std::vector<float> level(outs.size(), 0.0f);
        Drift drift(heldBound(d));
        std::vector<std::vector<float>> heldOut(outs.size());
        for (int64_t pos = 0; pos < limit && fault.empty(); pos += block) {
            held->process(block);
            kept->process(block);
            const int64_t end = pos + block;
            for (size_t k = 0; k < outs.size(); ++k) {
                const float* b = held->outputBuffer(outs[k]->number);
                if (b) heldOut[k].insert(heldOut[k].end(), b, b + block);
            }
            int32_t pin = 0, element = 0;
            if (held->guardBroken(&pin, &element) || kept->guardBroken(&pin, &element)) {
                fault = "the buffer of pin " + session::pinLabel(*d.pin(pin)) + " was written outside it";
                verdict = Verdict::Fail;
                break;
            }
            if (announced < 0) announced = held->outputsStaticSince();
            if (slept < 0 && held->askedToSleep()) {
                slept = end;
                for (size_t k = 0; k < outs.size(); ++k) {
                    const float* b = held->outputBuffer(outs[k]->number);
                    level[k] = b ? b[block - 1] : 0.0f;
                }
                continue;
            }
            if (slept < 0 && announced >= 0) {
                fault = requestOverdue(d, announced, -1, end, block);
                if (!fault.empty()) {
                    verdict = Verdict::Fail;
                    break;
                }
            }
            if (slept >= 0) {
                if (!kept->askedToSleep()) {
                    fault = notAskedAgain(d, slept, end);
                    verdict = Verdict::Fail;
                    break;
                }
                drift.seeKept(*kept, outs, level, pos, block, announced, slept);
                if (end >= slept + 8 * int64_t(block)) break;
            }
        }
        // An event wakes it: every audio input starts streaming noise, and the instance
        // runs again: an output announced streaming or moving off the held level, or a new
        // request (a module whose output does not follow its inputs, such as one switched
        // off, looks at the event and goes back to sleep).
        if (fault.empty() && slept >= 0 && !d.audioInputs().empty()) {
            auto random = caseRandom(ctx.options->seed, "sleep", id);
            for (const PinDescription* p : d.audioInputs()) held->startStreaming(0, p->number);
            bool woke = false;
            for (int b = 0; b < 2 && !woke; ++b) {
                for (const PinDescription* p : d.audioInputs()) {
                    float* in = held->inputBuffer(p->number);
                    const std::vector<float> x = noise(random, block, noiseRange(*p, p == d.audioInputs().front()));
                    if (in) std::copy(x.begin(), x.end(), in);
                }
                const int64_t skipped = held->asleepSamples();
                held->process(block);
                const bool called = held->asleepSamples() == skipped;
                woke = called && (held->outputsStaticSince() < 0 || held->askedToSleep());
                for (size_t k = 0; k < outs.size() && !woke; ++k) {
                    const float* o = held->outputBuffer(outs[k]->number);
                    for (int32_t i = 0; called && o && i < block; ++i)
                        if (std::memcmp(&o[i], &level[k], sizeof(float)) != 0) woke = true;
                }
            }
            if (!woke) {
                fault = "asleep since sample " + std::to_string(slept) +
                        ", every audio input started streaming noise and for two blocks no output was announced "
                        "streaming, left the held level or asked to sleep again: the event did not wake it";
                verdict = Verdict::Fail;
            }
        }
        // From the announcement to the request the output already holds that level,
        // unless the module rings out there.
        if (slept >= 0 && announced >= 0) drift.seeHeld(heldOut, announced, slept);
        // The held level is what the host plays while the instance sleeps: an instance
        // that is still called and moves away from it sounds different in another host.
        if (fault.empty() && drift.exceeded()) {
            fault = drift.text();
            verdict = Verdict::Fail;
        }
        if (fault.empty() && slept < 0 && announced < 0)
            fault = "no output was announced static within " + std::to_string(limit) +
                    " samples with every input static, so nothing was promised";
        ctx.report("sleep", id, verdict, fault);
    }
    for (int32_t block : {64, 17}) sleepMovingCase(ctx, d, block);
}

}  // namespace qnhost::validate
