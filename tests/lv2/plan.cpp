#include "plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace lv2test {

namespace {

constexpr double kRate = 48000.0;
constexpr float kSentinel = 12345.0f;

std::vector<std::vector<float>> inputSignals(const Module& m, const Plan& plan) {
    size_t total = 0;
    for (const Step& s : plan.steps) total += s.samples;
    std::vector<std::vector<float>> in;
    unsigned seed = plan.seed;
    for (size_t k = 0; k < m.of(PortKind::AudioIn).size(); ++k) in.push_back(noise(total, seed++));
    return in;
}

bool unconnected(const Plan& plan, const Port& p) {
    return std::find(plan.unconnectedAudio.begin(), plan.unconnectedAudio.end(), p.symbol) !=
           plan.unconnectedAudio.end();
}

}  // namespace

int32_t effectiveBlock(const BlockOptions& options) {
    return options.maxBlock > 0 ? options.maxBlock : options.nominalBlock > 0 ? options.nominalBlock : 4096;
}

std::map<std::string, float> movedControls(const Module& m, int turn) {
    std::map<std::string, float> out;
    for (const Port& p : m.ports) {
        if (p.kind == PortKind::Setting) {
            const double step = (p.maximum - p.minimum) / 16.0 * turn;
            double v = p.defaultValue + step;
            if (v > p.maximum) v = p.defaultValue - step;
            out[p.symbol] = float(v);
        } else if (p.kind == PortKind::Choice) {
            size_t k = 0;
            while (k < p.scalePoints.size() && p.scalePoints[k].value != int32_t(p.defaultValue)) ++k;
            out[p.symbol] = float(p.scalePoints[(k + size_t(turn)) % p.scalePoints.size()].value);
        }
    }
    return out;
}

Channels runBridge(const Plan& plan) {
    const Module& m = module(plan.folder);
    Instance instance(plan.folder, kRate, plan.options);
    EXPECT_TRUE(instance.valid());
    if (!instance.valid()) return {};
    const auto ins = m.of(PortKind::AudioIn), outs = m.of(PortKind::AudioOut);
    const auto in = inputSignals(m, plan);
    uint32_t longest = 1;
    for (const Step& s : plan.steps) longest = std::max(longest, s.samples);

    // Three sets of buffers; all but the first only used when reconnecting.
    struct Buffers {
        std::vector<float> controls;
        Channels audio;  // inputs, then outputs (in place: inputs only)
        Channels cv;     // per port
    };
    std::vector<Buffers> sets(plan.reconnect ? 3 : 1);
    for (Buffers& b : sets) {
        b.controls.assign(m.ports.size(), 0.0f);
        for (const Port& p : m.ports) b.controls[p.index] = float(p.defaultValue);
        b.audio.assign(ins.size() + (plan.inPlace ? 0 : outs.size()), std::vector<float>(longest));
        b.cv.assign(m.ports.size(), std::vector<float>(longest));
    }
    std::vector<float> values(m.ports.size());
    for (const Port& p : m.ports) values[p.index] = float(p.defaultValue);
    std::map<std::string, std::vector<float>> cvSignal;  // connected CV ports and their signals
    auto outputBuffer = [&](Buffers& b, size_t k) -> std::vector<float>& {
        return plan.inPlace ? b.audio[k % ins.size()] : b.audio[ins.size() + k];
    };
    auto connectAll = [&](Buffers& b) {
        for (const Port& p : m.ports) {
            if (p.kind == PortKind::Setting || p.kind == PortKind::Choice || p.kind == PortKind::Number)
                instance.connect(p.index, &b.controls[p.index]);
            if (p.kind == PortKind::SettingCv)
                instance.connect(p.index, cvSignal.count(p.symbol) ? b.cv[p.index].data() : nullptr);
        }
        for (size_t k = 0; k < ins.size(); ++k)
            instance.connect(ins[k]->index, unconnected(plan, *ins[k]) ? nullptr : b.audio[k].data());
        for (size_t k = 0; k < outs.size(); ++k) instance.connect(outs[k]->index, outputBuffer(b, k).data());
    };
    connectAll(sets[0]);
    instance.activate();

    Channels result(outs.size());
    size_t pos = 0, turn = 0;
    for (const Step& step : plan.steps) {
        for (const auto& [symbol, v] : step.set) values[m.port(symbol).index] = v;
        bool cvChanged = false;
        for (const auto& [symbol, signal] : step.cv) {
            cvChanged = cvChanged || !cvSignal.count(symbol);
            cvSignal[symbol] = signal;
        }
        for (const std::string& symbol : step.disconnectCv) cvChanged = cvSignal.erase(symbol) > 0 || cvChanged;
        Buffers& b = sets[turn++ % sets.size()];
        for (const Port& p : m.ports) b.controls[p.index] = values[p.index];
        for (const auto& [symbol, signal] : cvSignal) {
            const Port& p = m.port(symbol);
            std::fill(b.cv[p.index].begin(), b.cv[p.index].end(), 0.0f);
            std::copy_n(signal.begin(), std::min<size_t>(signal.size(), step.samples), b.cv[p.index].begin());
        }
        if (plan.reconnect || cvChanged) connectAll(b);
        for (size_t k = 0; k < ins.size(); ++k)
            std::copy_n(in[k].begin() + long(pos), step.samples, b.audio[k].begin());
        if (!plan.inPlace)
            for (size_t k = 0; k < outs.size(); ++k) std::fill(outputBuffer(b, k).begin(), outputBuffer(b, k).end(), kSentinel);
        instance.run(step.samples);
        for (size_t k = 0; k < outs.size(); ++k) {
            const std::vector<float>& o = outputBuffer(b, k);
            result[k].insert(result[k].end(), o.begin(), o.begin() + step.samples);
            if (step.samples == 0 && !plan.inPlace) {  // run(0) writes nothing
                EXPECT_EQ(std::count(o.begin(), o.end(), kSentinel), long(o.size())) << "run(0) wrote output " << k;
            }
        }
        pos += step.samples;
    }
    return result;
}

Channels runReference(const Plan& plan, int64_t* asleep) {
    const Module& m = module(plan.folder);
    const int32_t block = effectiveBlock(plan.options);
    std::string why;
    auto driver = m.plugin->createDriver(float(kRate), block, &why);
    EXPECT_TRUE(driver) << why;
    if (!driver) return {};
    const auto ins = m.of(PortKind::AudioIn), outs = m.of(PortKind::AudioOut);
    const auto in = inputSignals(m, plan);

    std::vector<float> values(m.ports.size());
    for (const Port& p : m.ports) values[p.index] = float(p.defaultValue);
    std::map<uint32_t, std::vector<float>> cv;  // setting port index -> connected CV signal
    std::vector<char> streaming(m.ports.size(), 0);
    std::vector<float> level(m.ports.size(), 0.0f);
    auto varies = [](const std::vector<float>& s, uint32_t n) {
        for (uint32_t i = 1; i < n && i < s.size(); ++i)
            if (!(s[i] == s[0])) return true;
        return false;
    };
    Channels result(outs.size());
    size_t pos = 0;
    bool first = true;
    for (const Step& step : plan.steps) {
        for (const auto& [symbol, v] : step.set) values[m.port(symbol).index] = v;
        for (const auto& [symbol, signal] : step.cv) cv[m.port(symbol).twin] = signal;
        for (const std::string& symbol : step.disconnectCv) cv.erase(m.port(symbol).twin);
        if (step.samples == 0) continue;
        for (const Port& p : m.ports) {
            if (p.kind == PortKind::Setting) {
                const auto c = cv.find(p.index);
                const bool streams = c != cv.end() && varies(c->second, step.samples);
                const float now = qn::lv2::settingSample(values[p.index], c != cv.end() ? c->second[0] : 0.0f);
                if (first) {
                    if (streams) driver->setStreaming(p.pin);
                    else driver->setValue(p.pin, now);
                } else if (streams && !streaming[p.index]) {
                    driver->startStreaming(0, p.pin);
                } else if (!streams && (streaming[p.index] || now != level[p.index])) {
                    driver->changeValue(0, p.pin, now);
                }
                streaming[p.index] = streams;
                level[p.index] = now;
            } else if (p.kind == PortKind::Choice) {
                if (first) driver->setValue(p.pin, values[p.index]);
                else if (values[p.index] != level[p.index]) driver->changeValue(0, p.pin, values[p.index]);
                level[p.index] = values[p.index];
            } else if (p.kind == PortKind::AudioIn && first) {
                if (unconnected(plan, p)) driver->setValue(p.pin, 0.0);
                else driver->setStreaming(p.pin);
            }
        }
        if (first) driver->start();
        first = false;
        for (uint32_t done = 0; done < step.samples;) {
            const int32_t n = int32_t(std::min<uint32_t>(uint32_t(block), step.samples - done));
            for (size_t k = 0; k < ins.size(); ++k)
                if (!unconnected(plan, *ins[k]))
                    std::copy_n(in[k].begin() + long(pos + done), n, driver->inputBuffer(ins[k]->pin));
            for (const Port& p : m.ports)
                if (p.kind == PortKind::Setting && streaming[p.index]) {
                    float* to = driver->inputBuffer(p.pin);
                    const std::vector<float>& c = cv[p.index];
                    for (int32_t i = 0; i < n; ++i) to[i] = qn::lv2::settingSample(values[p.index], c[done + i]);
                }
            driver->process(n);
            for (size_t k = 0; k < outs.size(); ++k) {
                const float* o = driver->outputBuffer(outs[k]->pin);
                result[k].insert(result[k].end(), o, o + n);
            }
            done += uint32_t(n);
        }
        pos += step.samples;
    }
    if (asleep) *asleep = driver->asleepSamples();
    return result;
}

std::string firstDifference(const Channels& a, const Channels& b, const std::string& channel,
                            const std::string& sample) {
    if (a.size() != b.size()) return std::to_string(a.size()) + " " + channel + "s against " + std::to_string(b.size());
    for (size_t k = 0; k < a.size(); ++k) {
        if (a[k].size() != b[k].size())
            return channel + " " + std::to_string(k) + ": " + std::to_string(a[k].size()) + " " + sample +
                   "s against " + std::to_string(b[k].size());
        for (size_t i = 0; i < a[k].size(); ++i)
            if (std::memcmp(&a[k][i], &b[k][i], sizeof(float)) != 0)
                return channel + " " + std::to_string(k) + ", " + sample + " " + std::to_string(i) + ": " +
                       std::to_string(a[k][i]) + " against " + std::to_string(b[k][i]);
    }
    return {};
}

}  // namespace lv2test
