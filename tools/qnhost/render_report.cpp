#include "render_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qnhost::session {

namespace {

std::string seconds(int64_t sample, float rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g s", double(sample) / double(rate));
    return text;
}

std::string decibels(double peak) {
    char text[32];
    std::snprintf(text, sizeof text, "%+.1f dBFS", 20.0 * std::log10(peak));
    return text;
}

// A measured level, to four figures: "0.4845 (4.845 V)".
std::string level(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.4g (%.4g V)", value, value * 10.0);
    return text;
}

std::string counted(int64_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

const PinValue* valueOf(const std::vector<PinValue>& values, int32_t pin) {
    const PinValue* found = nullptr;
    for (const PinValue& v : values)
        if (v.pin == pin) found = &v;  // the last one given holds
    return found;
}

}  // namespace

std::vector<std::string> routingLines(const PluginDescription& plugin, const std::vector<InputFile>& files,
                                      const Routing& routing, const std::vector<PinValue>& values,
                                      const std::vector<Automation>& automation, float sampleRate) {
    std::vector<std::string> lines;
    for (const PinDescription& p : plugin.pins) {
        if (!p.input) continue;
        std::vector<std::string> sources;
        for (const auto& feeds : routing.instances)
            for (const PinFeed& f : feeds)
                if (f.pin == p.number) sources.push_back(channelName(files, f.source));
        std::string line;
        if (!sources.empty()) {
            line = "from ";
            for (size_t k = 0; k < sources.size(); ++k) line += (k ? ", " : "") + sources[k];
            if (sources.size() > 1) line += " (one instance each)";
        }
        if (const PinValue* v = valueOf(values, p.number)) line = "set to " + valueText(p, v->value);
        int64_t steps = 0, ramps = 0, first = -1;
        for (const Automation& a : automation)
            if (a.pin == p.number) {
                if (first < 0 || a.sample < first) first = a.sample;
                ++(a.ramp() ? ramps : steps);
            }
        if (first >= 0) {
            if (line.empty()) line = valueText(p, p.defaultValue) + " (default)";
            std::string what;
            if (steps > 0) what = counted(steps, "step");
            if (ramps > 0) what += (what.empty() ? "" : " and ") + counted(ramps, "ramp");
            line += ", then " + what + " from " + seconds(first, sampleRate);
        }
        if (!line.empty()) lines.push_back("pin " + pinLabel(p) + ": " + line);
    }
    return lines;
}

void OutputMeter::add(const float* samples, int64_t n, size_t stride) {
    for (int64_t i = 0; i < n; ++i) {
        const float x = samples[size_t(i) * stride];
        if (samples_ + i == 0) first_ = x;
        // NaN after NaN holds the level as much as any repeated value does.
        if (constant_ && !(x == first_ || (std::isnan(x) && std::isnan(first_)))) constant_ = false;
        if (!std::isfinite(x)) {
            ++nonFinite_;
            continue;
        }
        const double m = std::fabs(double(x));
        peak_ = std::max(peak_, m);
        if (m > 1.0) ++beyond_;
    }
    samples_ += n;
}

std::vector<OutputChannel> outputChannels(const PluginDescription& plugin, const std::vector<InputFile>& files,
                                          const Routing& routing) {
    std::vector<OutputChannel> out;
    const auto outputs = plugin.audioOutputs();
    for (const auto& feeds : routing.instances)
        for (const PinDescription* o : outputs) {
            OutputChannel c;
            const std::string number = "output " + std::to_string(out.size() + 1);
            if (routing.perChannel && !feeds.empty())
                c.name = number + " (\"" + o->name + "\" of " + channelName(files, feeds.front().source) + ")";
            else
                c.name = number + " \"" + o->name + "\"";
            out.push_back(c);
        }
    return out;
}

namespace {

// The record's likely cause of silence whose condition holds over the whole render.
std::string likelyCause(const OutputContext& cx) {
    if (!cx.record) return {};
    for (const qn::host::ModuleRecord::SilentWhen& w : cx.record->silentWhen) {
        const PinDescription* pin = cx.plugin.pin(w.pin.number);
        if (!pin) continue;
        if (std::find(cx.fed.begin(), cx.fed.end(), pin->number) != cx.fed.end()) continue;
        if (std::any_of(cx.automation.begin(), cx.automation.end(),
                        [&](const Automation& a) { return a.pin == pin->number; }))
            continue;
        double when = 0.0;
        try {
            when = parseValue(*pin, w.value);
        } catch (const Error&) {
            continue;  // a record value this pin does not take names no cause
        }
        const PinValue* set = valueOf(cx.values, pin->number);
        const double value = set ? set->value : pin->defaultValue;
        if (value != when) continue;
        const PinChoice* c = pin->type == PinType::Choice ? pin->choiceByValue(int32_t(value)) : nullptr;
        return "; likely cause: \"" + pin->name + "\" is " + (c ? c->label : valueText(*pin, value)) +
               (set ? "" : " (its default)") + ": " + w.why;
    }
    return {};
}

}  // namespace

void reportOutputs(const OutputContext& cx, const std::vector<OutputChannel>& channels,
                   std::vector<std::string>* notes, Warnings* warnings) {
    for (const OutputChannel& c : channels) {
        const OutputMeter& m = c.meter;
        if (m.samples() == 0) continue;
        const std::string peak = m.peak() > 0.0 ? "peak " + level(m.peak()) + ", " + decibels(m.peak()) : "silent";
        if (m.beyondFullScale() > 0) {
            std::string line = c.name + ": " + peak + "; " + std::to_string(m.beyondFullScale()) + " of " +
                               std::to_string(m.samples()) + " samples beyond full scale (1.0, 10 V)";
            if (!cx.integerFormat.empty())
                line += "; the " + cx.integerFormat + " file clips them: " + std::to_string(m.beyondFullScale()) +
                        " samples clipped";
            else
                line += "; kept in the float file, but players clip them";
            char gain[64];
            std::snprintf(gain, sizeof gain, "; --gain %.1f brings the peak to full scale",
                          -std::ceil(200.0 * std::log10(m.peak())) / 10.0);
            warnings->push_back(line + gain);
        } else {
            notes->push_back(c.name + ": " + peak);
        }
        if (m.nonFinite() > 0)
            warnings->push_back(c.name + ": " + std::to_string(m.nonFinite()) +
                                " samples are not finite numbers (NaN or infinity)");
        if (m.constant() && std::isfinite(m.first())) {
            std::string line = c.name + (m.first() == 0.0f ? " was silent for the whole render"
                                                            : " held one level, " + level(m.first()) +
                                                                  ", for the whole render");
            if (c.asleepShare > 0.0) {
                char share[48];
                std::snprintf(share, sizeof share, " (asleep or idle %.1f%% of it)", c.asleepShare * 100.0);
                line += share;
            }
            warnings->push_back(line + likelyCause(cx));
        }
    }
}

}  // namespace qnhost::session
