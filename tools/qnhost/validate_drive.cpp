#include "validate_drive.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "session.h"
#include "validate_allowances.h"
#include "validate_watchdog.h"

namespace qnhost::validate {

using session::formatNumber;

std::mt19937_64 caseRandom(uint64_t seed, const std::string& check, const std::string& caseId) {
    std::vector<uint32_t> words{uint32_t(seed), uint32_t(seed >> 32)};
    for (char c : check + ":" + caseId) words.push_back(uint8_t(c));
    std::seed_seq seq(words.begin(), words.end());
    return std::mt19937_64(seq);
}

std::pair<double, double> noiseRange(const PinDescription& p, bool first) {
    if (p.hasRange && p.rangeHigh > p.rangeLow) return {p.rangeLow, p.rangeHigh};
    if (first) return {-1.0, 1.0};
    return {p.defaultValue - 0.05, p.defaultValue + 0.05};
}

std::vector<float> noise(std::mt19937_64& random, int64_t length, std::pair<double, double> range) {
    std::uniform_real_distribution<double> u(range.first, range.second);
    std::vector<float> v(static_cast<size_t>(length));
    for (float& x : v) x = float(u(random));
    return v;
}

void feedBlock(InstanceDriver& driver, const Scenario& s, int64_t pos, int32_t n, size_t first, size_t last) {
    for (const auto& st : s.streams) {
        float* buffer = driver.inputBuffer(st.first);
        if (buffer) std::copy_n(st.second.begin() + pos, n, buffer);
    }
    for (size_t m = first; m < last; ++m) {
        const Move& mv = s.moves[m];
        const int32_t offset = int32_t(mv.sample - pos);
        if (mv.streaming) driver.startStreaming(offset, mv.pin);
        else driver.changeValue(offset, mv.pin, mv.value);
    }
}

const char* floatClass(float x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "+Inf" : "-Inf";
    return "a subnormal";
}

std::vector<std::unique_ptr<InstanceDriver>> makeDrivers(AnyPlugin& plugin, const Scenario& s, int copies,
                                                         std::string* why) {
    std::vector<std::unique_ptr<InstanceDriver>> drivers;
    watchdog::expectCalls(s.block, s.rate);
    plugin.setGuardSamples(kGuard);
    for (int c = 0; c < copies; ++c) {
        auto driver = plugin.createDriver(s.rate, s.block, why);
        if (!driver) {
            drivers.clear();
            break;
        }
        for (const auto& st : s.streams) driver->setStreaming(st.first);
        for (const auto& v : s.values) driver->setValue(v.first, v.second);
        drivers.push_back(std::move(driver));
    }
    plugin.setGuardSamples(0);
    return drivers;
}

Outcome drive(AnyPlugin& plugin, const Scenario& s, int copies, bool strict) {
    std::string why;
    auto drivers = makeDrivers(plugin, s, copies, &why);
    if (drivers.empty()) {
        Outcome out;
        out.fault = "no instance at " + formatNumber(s.rate) + " Hz, block " + std::to_string(s.block) + ": " + why;
        out.failed = true;
        out.kind = FaultKind::NoInstance;
        return out;
    }
    return driveWith(plugin.description(), drivers, s, strict);
}

Outcome driveWith(const PluginDescription& d, std::vector<std::unique_ptr<InstanceDriver>>& drivers, const Scenario& s,
                  bool strict) {
    Outcome out;
    const int copies = int(drivers.size());
    const auto outs = d.audioOutputs();
    for (auto& dr : drivers) dr->setWriteCheck(true);
    out.outputs.assign(size_t(copies), std::vector<std::vector<float>>(outs.size(), std::vector<float>(size_t(s.length))));
    std::set<int32_t> streaming;
    for (const auto& st : s.streams) streaming.insert(st.first);

    bool warned = false;
    size_t nextMove = 0;
    for (int64_t pos = 0; pos < s.length; pos += s.block) {
        const int32_t n = int32_t(std::min<int64_t>(s.block, s.length - pos));
        std::set<int32_t> moved;
        const size_t firstMove = nextMove;
        while (nextMove < s.moves.size() && s.moves[nextMove].sample < pos + n) ++nextMove;
        for (auto& dr : drivers) feedBlock(*dr, s, pos, n, firstMove, nextMove);
        for (size_t m = firstMove; m < nextMove; ++m) moved.insert(s.moves[m].pin);

        for (int c = 0; c < copies; ++c) {
            InstanceDriver& dr = *drivers[size_t(c)];
            dr.process(n);
            // The call, for a fault's text only.
            const auto where = [&] {
                return "at sample " + std::to_string(pos) + " (a block of " + std::to_string(n) +
                       (copies > 1 ? ", instance " + std::to_string(c + 1) : std::string()) + ")";
            };
            int32_t pin = 0, element = 0;
            if (dr.guardBroken(&pin, &element)) {
                out.fault = "the buffer of pin " + session::pinLabel(*d.pin(pin)) + " was written " +
                            (element < 0 ? std::to_string(-element) + " element(s) before its start"
                                         : "at element " + std::to_string(element) + " of a buffer of " +
                                               std::to_string(s.block)) +
                            " in the call " + where();
                out.failed = true;
                out.kind = FaultKind::WrittenOutside;
                return out;
            }
            if (dr.unwritten(&pin, &element)) {
                out.fault = "output " + session::pinLabel(*d.pin(pin)) + " was not written at sample " +
                            std::to_string(pos + element) + " (element " + std::to_string(element) + ") in the call " +
                            where() + ": it still held the host's fill, a signalling NaN; a plug-in writes every "
                            "sample of each call until its output has been announced static for a block";
                out.failed = true;
                out.kind = FaultKind::Unwritten;
                return out;
            }
            for (const auto& st : s.streams) {
                if (!streaming.count(st.first) || moved.count(st.first)) continue;
                const float* buffer = dr.inputBuffer(st.first);
                if (!buffer) continue;
                for (int32_t i = 0; i < n; ++i)
                    if (std::memcmp(&buffer[i], &st.second[size_t(pos + i)], sizeof(float)) != 0) {
                        out.fault = "input " + session::pinLabel(*d.pin(st.first)) + " was modified: element " +
                                    std::to_string(i) + " held " + formatNumber(st.second[size_t(pos + i)]) +
                                    " and afterwards " + formatNumber(buffer[i]) + ", in the call " + where();
                        out.failed = true;
                        out.kind = FaultKind::InputModified;
                        return out;
                    }
            }
            // A static input's buffer holds its level through the call: a host may fill it
            // once and keep it, so a plug-in that writes it would read its own writes back.
            if (dr.inputWritten(&pin, &element)) {
                out.fault = "input " + session::pinLabel(*d.pin(pin)) + " was modified: element " +
                            std::to_string(element) + " of its static level changed in the call " + where();
                out.failed = true;
                out.kind = FaultKind::InputModified;
                return out;
            }
            for (size_t k = 0; k < outs.size(); ++k) {
                const float* buffer = dr.outputBuffer(outs[k]->number);
                if (!buffer) continue;
                std::copy_n(buffer, n, out.outputs[size_t(c)][k].begin() + pos);
                if (s.backInRange >= 0 && pos >= s.backInRange + 2 * int64_t(s.block)) {
                    for (int32_t i = 0; i < n; ++i)
                        if (!std::isfinite(buffer[i])) {
                            out.fault = "output " + session::pinLabel(*outs[k]) + " is " + floatClass(buffer[i]) +
                                        " at sample " + std::to_string(pos + i) + ", still after the input returned to its " +
                                        "range at sample " + std::to_string(s.backInRange) + " (first: " +
                                        (out.fault.empty() ? std::string("none before") : out.fault) + ")";
                            out.failed = true;
                            out.before = out.kind;
                            out.kind = FaultKind::StillNonFinite;
                            return out;
                        }
                    continue;
                }
                if (!s.finiteInput || warned) continue;
                for (int32_t i = 0; i < n; ++i) {
                    const int cls = std::fpclassify(buffer[i]);
                    if (cls == FP_NORMAL || cls == FP_ZERO) continue;
                    const bool fatal = cls != FP_SUBNORMAL || strict;
                    if (!out.fault.empty() && !fatal) break;
                    out.fault = "output " + session::pinLabel(*outs[k]) + " is " + floatClass(buffer[i]) +
                                " at sample " + std::to_string(pos + i) + " from finite input";
                    out.failed = fatal;
                    out.kind = cls == FP_SUBNORMAL ? FaultKind::Subnormal : FaultKind::NonFinite;
                    // With a return to range ahead, go on to see whether the output recovers.
                    if (fatal && s.backInRange < 0) return out;
                    warned = true;
                    break;
                }
            }
        }
        for (size_t m = firstMove; m < nextMove; ++m) {
            if (s.moves[m].streaming) streaming.insert(s.moves[m].pin);
            else streaming.erase(s.moves[m].pin);
        }
    }
    return out;
}

void feedNoise(const PluginDescription& d, std::mt19937_64& random, Scenario* s, int32_t except) {
    bool first = true;
    for (const PinDescription* p : d.audioInputs()) {
        if (p->number != except) s->streams.push_back({p->number, noise(random, s->length, noiseRange(*p, first))});
        first = false;
    }
}

bool randomValue(const PinDescription& p, std::mt19937_64& random, double* value) {
    switch (p.type) {
        case PinType::Choice:
            if (p.choices.empty()) return false;
            *value = p.choices[std::uniform_int_distribution<size_t>(0, p.choices.size() - 1)(random)].value;
            return true;
        case PinType::Int:
            *value = p.hasRange ? double(std::uniform_int_distribution<int64_t>(int64_t(p.rangeLow), int64_t(p.rangeHigh))(random))
                                : double(std::uniform_int_distribution<int>(0, 16)(random));
            return true;
        case PinType::Float:
        case PinType::Audio: {
            const auto r = noiseRange(p, false);
            *value = std::uniform_real_distribution<double>(r.first, r.second)(random);
            return true;
        }
        default:
            return false;
    }
}

std::vector<Move> randomMoves(const PluginDescription& d, std::mt19937_64& random, int64_t length) {
    std::vector<Move> moves;
    std::vector<const PinDescription*> inputs;
    for (const PinDescription& p : d.pins)
        if (p.input) inputs.push_back(&p);
    if (inputs.empty()) return moves;
    std::uniform_int_distribution<int64_t> gap(1, 700);
    for (int64_t t = gap(random); t < length; t += gap(random)) {
        const PinDescription& p = *inputs[std::uniform_int_distribution<size_t>(0, inputs.size() - 1)(random)];
        Move m{t, p.number, false, 0.0};
        if (p.audio() && random() % 2 == 0) m.streaming = true;
        else if (!randomValue(p, random, &m.value)) continue;
        moves.push_back(m);
    }
    return moves;
}

std::vector<std::pair<int32_t, std::vector<float>>> inputLevels(const PluginDescription& d, const Scenario& s) {
    std::vector<std::pair<int32_t, std::vector<float>>> levels;
    for (const PinDescription& p : d.pins) {
        if (!p.input) continue;
        const std::vector<float>* stream = nullptr;
        for (const auto& st : s.streams)
            if (st.first == p.number) stream = &st.second;
        double value = p.defaultValue;
        for (const auto& v : s.values)
            if (v.first == p.number) value = v.second;
        bool streams = stream != nullptr;
        std::vector<float> x(size_t(s.length));
        size_t m = 0;
        for (int64_t t = 0; t < s.length; ++t) {
            for (; m < s.moves.size() && s.moves[m].sample <= t; ++m) {
                if (s.moves[m].pin != p.number) continue;
                if (s.moves[m].streaming) streams = stream != nullptr;
                else streams = false, value = s.moves[m].value;
            }
            x[size_t(t)] = streams ? (*stream)[size_t(t)] : float(value);
        }
        levels.push_back({p.number, std::move(x)});
    }
    return levels;
}

std::string rateName(float rate) {
    return "r" + formatNumber(rate);
}

}  // namespace qnhost::validate
