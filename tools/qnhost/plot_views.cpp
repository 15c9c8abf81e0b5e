#include "plot_views.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <optional>

#include "session.h"
#include "spectrum.h"

namespace qnhost {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kVoltsPerUnit = 10.0;  // one sample unit is 10 V

// A rule's view selects both the drawing function in buildPlot and the wording in plotKind, so a
// new value needs a case in each switch.
enum class View { Transfer, Response, Envelope, Steps, Waveforms };
enum class Signal { Sine, Saw, Gate, Bursts };

struct InputSignal {
    const PinDescription* pin;
    Signal signal;
    double frequency;  // Hz
    double volts;      // peak
};

struct Preset {
    const PinDescription* pin;
    double value;  // what the pin carries
};

struct Ramp {
    const PinDescription* pin;
    double from, to;  // what the pin carries, over the whole render
};

// What to draw for one plug-in: its record's picture, its pins resolved, or the fallback.
struct Rule {
    View view = View::Waveforms;
    const PinDescription* signalPin = nullptr;  // the input the picture drives
    const PinDescription* sweepPin = nullptr;   // one curve per value of this pin
    std::vector<double> sweep;                  // its values; empty for a choice pin: every item
    const PinDescription* panelPin = nullptr;   // one panel per value of this pin
    std::vector<double> panels;
    double rangeVolts = 10.0;  // transfer and steps: the input runs from -range to +range
    const PinDescription* productPin = nullptr;  // transfer: the input the signal is multiplied by
    std::vector<Preset> presets;       // settings the picture needs; the user's own win
    std::vector<InputSignal> signals;  // waveforms
    std::vector<Ramp> ramps;           // waveforms: controls moved over the render
    double seconds = 1.0;              // envelope and waveforms
    double excerptStart = 0.0, excerptLength = 0.0;  // waveforms: the part shown (s); 0: all
    bool spectrum = false;  // waveforms: spectra of input and output beside
};

// A plug-in without a picture in a record: a saw into its first audio input, every output
// beside it.
Rule fallbackRule(const PluginDescription& plugin) {
    Rule r;
    const auto inputs = plugin.audioInputs();
    if (!inputs.empty()) r.signals = {{inputs.front(), Signal::Saw, 110.0, 5.0}};
    r.seconds = 0.5;
    r.excerptStart = 0.0;
    r.excerptLength = 0.05;
    return r;
}

View viewNamed(const std::string& name) {
    if (name == "transfer") return View::Transfer;
    if (name == "response") return View::Response;
    if (name == "envelope") return View::Envelope;
    if (name == "steps") return View::Steps;
    return View::Waveforms;
}

Signal signalNamed(const std::string& name) {
    if (name == "sine") return Signal::Sine;
    if (name == "gate") return Signal::Gate;
    if (name == "bursts") return Signal::Bursts;
    return Signal::Saw;
}

// The record's pins are resolved against the plug-in's, so each names one of them.
const PinDescription* pinOf(const PluginDescription& plugin, const std::optional<RecordPin>& pin) {
    return pin ? plugin.pin(pin->number) : nullptr;
}

Rule ruleFor(const PluginDescription& plugin) {
    const ModuleRecord* record = session::moduleRecord(plugin);
    if (!record || !record->plot) return fallbackRule(plugin);
    const ModuleRecord::Plot& p = *record->plot;
    Rule r;
    r.view = viewNamed(p.view);
    // The input the picture drives: the one named, else the module's first signal.
    r.signalPin = pinOf(plugin, p.signal);
    if (!r.signalPin) {
        const auto signals = signalInputs(plugin, record);
        if (!signals.empty()) r.signalPin = signals.front();
    }
    r.sweepPin = pinOf(plugin, p.sweep);
    r.sweep = p.sweepValues;
    r.panelPin = pinOf(plugin, p.panel);
    r.panels = p.panelValues;
    r.rangeVolts = p.rangeVolts;
    r.productPin = pinOf(plugin, p.product);
    for (const ModuleRecord::PlotPreset& x : p.presets) r.presets.push_back({plugin.pin(x.pin.number), x.value});
    for (const ModuleRecord::PlotSignal& x : p.inputs)
        r.signals.push_back({plugin.pin(x.pin.number), signalNamed(x.kind), x.frequency, x.volts});
    for (const ModuleRecord::PlotRamp& x : p.ramps) r.ramps.push_back({plugin.pin(x.pin.number), x.from, x.to});
    r.seconds = p.seconds;
    r.excerptStart = p.excerptStart;
    r.excerptLength = p.excerptLength;
    r.spectrum = p.spectrum;
    return r;
}

// Formats by significant digits, not decimals: with four, 0.25 stays "0.25" and 1234567 becomes
// "1.235e+06".
std::string number(double v, int digits = 4) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    return text;
}

// One sample at time t seconds, in sample units. Phase is the fraction of the current period, from
// 0 up to 1, so the saw starts each period at -peak and the gate is high for the first half.
double generate(Signal signal, double frequency, double volts, double t) {
    const double peak = volts / kVoltsPerUnit;
    const double phase = frequency * t - std::floor(frequency * t);
    switch (signal) {
        case Signal::Sine:
            return peak * std::sin(2.0 * kPi * frequency * t);
        case Signal::Saw:
            return peak * (2.0 * phase - 1.0);
        case Signal::Gate:
            return phase < 0.5 ? peak : 0.0;
        // With the 8 V that envelope asks for, the bursts peak at 8, 3.6 and 6 V, each 150 ms long
        // with 250 ms gaps. After 0.95 s there is silence, which leaves room for the last release
        // to be seen.
        case Signal::Bursts: {
            // Three tone bursts of different heights with silence between them.
            const double level = t < 0.15   ? 1.0
                                 : t < 0.4  ? 0.0
                                 : t < 0.55 ? 0.45
                                 : t < 0.8  ? 0.0
                                 : t < 0.95 ? 0.75
                                            : 0.0;
            return peak * level * std::sin(2.0 * kPi * frequency * t);
        }
    }
    return 0.0;
}

// Time is computed afresh from the sample index rather than summed up, so rounding errors do not
// build up over a long render.
std::vector<float> signalSamples(Signal signal, double frequency, double volts, int64_t length,
                                 double rate) {
    std::vector<float> s(length);
    for (int64_t n = 0; n < length; ++n)
        s[n] =
            static_cast<float>(generate(signal, frequency, volts, static_cast<double>(n) / rate));
    return s;
}

// A negative count means up to the end. Nothing is checked against the size, so from + count must
// lie within the samples.
std::vector<double> volts(const std::vector<float>& samples, int64_t from = 0, int64_t count = -1) {
    if (count < 0) count = static_cast<int64_t>(samples.size()) - from;
    std::vector<double> v(count);
    for (int64_t i = 0; i < count; ++i) v[i] = samples[from + i] * kVoltsPerUnit;
    return v;
}

// Times count from the start of the render, not of the excerpt: sample 24000 at 48 kHz with a
// scale of 1000 gives 500 ms.
std::vector<double> times(int64_t from, int64_t count, double rate, double scale) {
    std::vector<double> t(count);
    for (int64_t i = 0; i < count; ++i) t[i] = static_cast<double>(from + i) / rate * scale;
    return t;
}

// The curves of the sweep pin: the user's setting wins, then the chosen curves, then the
// picture's own.
std::vector<double> sweepValues(const PinDescription* pin, const std::vector<double>& own,
                                const PlotOptions& options, bool useChosen) {
    // A missing pin still yields one value so that the callers' loops run once; they test the pin
    // before using the value.
    if (!pin) return {0.0};
    auto set = options.values.find(pin->number);
    // A pin the user has set collapses to one curve or panel at that value, even when curves were
    // chosen too.
    if (set != options.values.end()) return {set->second};
    // The chosen curves belong to the swept pin, so response passes false here when it asks for
    // its panel values.
    if (useChosen && !options.curves.empty()) return options.curves;
    if (!own.empty()) return own;
    // One value per item of the choice pin, in the order the pin lists them.
    if (pin->type == PinType::Choice && !pin->choices.empty()) {
        std::vector<double> values;
        for (const PinChoice& c : pin->choices) values.push_back(c.value);
        return values;
    }
    return {pin->defaultValue};
}

// One render: fed inputs stream from sample 0, every other pin is static at its value.
struct Job {
    // Values and input streams are keyed by pin number. A pin may be in both maps, in which case
    // Context::render uses the stream and drops the value.
    std::map<int32_t, double> values;
    std::map<int32_t, std::vector<float>> inputs;
    std::vector<session::Automation> changes;
    int64_t length = 0;
};

struct Context {
    AnyPlugin& plugin;
    const PluginDescription& description;
    const Rule& rule;
    const PlotOptions& options;

    // The job with the picture's presets and the user's settings.
    Job job(int64_t length) const {
        Job j;
        j.length = length;
        for (const Preset& p : rule.presets) j.values[p.pin->number] = p.value;
        for (const auto& [pin, value] : options.values) j.values[pin] = value;
        return j;
    }

    // The audio outputs by pin number.
    std::map<int32_t, std::vector<float>> render(const Job& job) const {
        session::RenderJob r;
        r.sampleRate = options.sampleRate;
        r.blockSize = 256;
        r.length = job.length;
        for (const auto& [pin, samples] : job.inputs) r.streams.push_back({pin, samples});
        // A pin fed by a stream must not be given a static value as well.
        for (const auto& [pin, value] : job.values)
            if (!job.inputs.count(pin)) r.values.push_back({pin, value});
        r.automation = job.changes;
        session::RenderResult result = session::render(plugin, r);
        std::map<int32_t, std::vector<float>> outputs;
        // outputs[k] belongs to outputPins[k]; keying by pin number frees the callers from that
        // order.
        for (size_t k = 0; k < result.outputPins.size(); ++k)
            outputs[result.outputPins[k]] = std::move(result.outputs[k]);
        return outputs;
    }

    // Returns -1 when the plug-in has no audio output.
    int32_t firstOutput() const {
        const auto outs = description.audioOutputs();
        return outs.empty() ? -1 : outs.front()->number;
    }

    // The input the picture drives; a record that names none for a plug-in without
    // signals draws nothing.
    const PinDescription& signal() const {
        if (!rule.signalPin)
            throw session::Error(session::Status::Usage, "the picture of " + description.path +
                                                             " drives an input, and its record names none");
        return *rule.signalPin;
    }
};

// The controls a waveform picture moves: the caller's, else the picture's own for pins the
// user did not set.
std::vector<PlotOptions::Ramp> rampsFor(const Rule& rule, const PlotOptions& options) {
    if (!options.ramps.empty()) return options.ramps;
    std::vector<PlotOptions::Ramp> ramps;
    for (const Ramp& r : rule.ramps)
        if (!options.values.count(r.pin->number)) ramps.push_back({r.pin->number, r.from, r.to});
    return ramps;
}

// A choice reads as its number and label, "2: label", with "?" when no item has that value; other
// pins read as name and value. An absent pin gives an empty title, which keeps the curve out of
// the legend.
std::string curveLabel(const PinDescription* pin, double value) {
    if (!pin) return "";
    if (pin->type == PinType::Choice) {
        const PinChoice* c = pin->choiceByValue(static_cast<int32_t>(value));
        return std::to_string(static_cast<int32_t>(value)) + ": " + (c ? c->label : "?");
    }
    return pin->name + " " + pinValueText(*pin, value);
}

// n samples rising evenly from -rangeVolts to +rangeVolts, in sample units.
std::vector<float> rampSamples(int64_t n, double rangeVolts) {
    const double range = rangeVolts / kVoltsPerUnit;
    std::vector<float> ramp(n);
    // Dividing by n - 1 makes the last sample land on +rangeVolts, so n must be at least 2. With
    // 4801 samples over -10 to +10 V the step is 1/240 V and sample 2400 is exactly 0 V.
    for (int64_t i = 0; i < n; ++i)
        ramp[i] = static_cast<float>(-range + 2.0 * range * static_cast<double>(i) / (n - 1));
    return ramp;
}

// One curve per value of the swept pin (values holds one entry when there is none): input
// on the signal pin, the first output in volts over x, titled by the value.
std::vector<Curve> sweptCurves(const Context& cx, const PinDescription& signal,
                               const std::vector<float>& input, const PinDescription* sweep,
                               const std::vector<double>& values, const std::vector<double>& x) {
    const int32_t out = cx.firstOutput();
    std::vector<Curve> curves;
    for (double value : values) {
        Job job = cx.job(static_cast<int64_t>(input.size()));
        job.inputs[signal.number] = input;
        // Set after cx.job so that the swept value replaces any preset for the same pin. Each
        // curve is a separate render, differing from the others in this value alone.
        if (sweep) job.values[sweep->number] = value;
        auto rendered = cx.render(job);
        Curve c;
        c.x = x;
        c.y = volts(rendered[out]);
        c.title = curveLabel(sweep, value);
        curves.push_back(std::move(c));
    }
    return curves;
}

void transfer(const Context& cx, Figure* figure) {
    const PinDescription* signal = &cx.signal();
    const PinDescription* sweep = cx.rule.sweepPin;
    const std::vector<double> values = sweepValues(sweep, cx.rule.sweep, cx.options, true);

    const std::vector<float> ramp = rampSamples(4801, cx.rule.rangeVolts);
    std::vector<double> x = volts(ramp);
    std::string xLabel = signal->name + " (V)";
    if (cx.rule.productPin) {
        // The curve is of the product: draw it over the product, in volts.
        const PinDescription& by = *cx.rule.productPin;
        const auto j = cx.job(0);
        const auto set = j.values.find(by.number);
        const double factor = set != j.values.end() ? set->second : by.defaultValue;
        for (double& v : x) v *= factor;
        xLabel = signal->name + " x " + by.name + " (V)";
    }

    const bool grid = sweep && sweep->type == PinType::Choice && values.size() > 1;
    Panel single;
    single.xLabel = xLabel;
    single.yLabel = "output (V)";
    for (Curve& c : sweptCurves(cx, *signal, ramp, sweep, values, x)) {
        if (grid) {
            Panel p;
            p.title = c.title;
            p.xLabel = single.xLabel;
            p.yLabel = single.yLabel;
            p.legend = Panel::Legend::None;
            c.title.clear();
            p.curves.push_back(c);
            figure->panels.push_back(p);
        } else {
            single.curves.push_back(c);
        }
    }
    if (grid) {
        const size_t count = figure->panels.size();
        figure->columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
        figure->panelWidth = 420;
        figure->panelHeight = 320;
    } else {
        figure->panels.push_back(single);
    }
}

void response(const Context& cx, Figure* figure) {
    const PinDescription* signal = &cx.signal();
    const PinDescription* sweep = cx.rule.sweepPin;
    const PinDescription* panelPin = cx.rule.panelPin;
    const int32_t out = cx.firstOutput();
    const std::vector<double> cutoffs = sweepValues(sweep, cx.rule.sweep, cx.options, true);
    const std::vector<double> panels = sweepValues(panelPin, cx.rule.panels, cx.options, false);

    // A small impulse keeps the filter's clipper out of the way; the spectrum is scaled back.
    const double height = 0.1;
    const int64_t n = 16384;
    double peak = -1e9;
    for (double panelValue : panels) {
        Panel p;
        p.title = panelPin ? panelPin->name + " " + pinValueText(*panelPin, panelValue) : "";
        p.xLabel = "frequency (Hz)";
        p.yLabel = "gain (dB)";
        p.logX = true;
        p.xMin = 20.0;
        p.xMax = cx.options.sampleRate / 2.0;
        p.legend = Panel::Legend::Inside;
        for (double cutoff : cutoffs) {
            Job job = cx.job(n);
            std::vector<float> impulse(n, 0.0f);
            impulse[0] = static_cast<float>(height);
            job.inputs[signal->number] = impulse;
            if (sweep) job.values[sweep->number] = cutoff;
            if (panelPin) job.values[panelPin->number] = panelValue;
            auto rendered = cx.render(job);
            Spectrum s = magnitudeResponse(rendered[out], cx.options.sampleRate, height);
            Curve c;
            c.x = std::move(s.frequency);
            c.y = std::move(s.decibels);
            c.title = curveLabel(sweep, cutoff);
            for (double d : c.y)
                if (std::isfinite(d)) peak = std::max(peak, d);
            p.curves.push_back(c);
        }
        figure->panels.push_back(p);
    }
    for (Panel& p : figure->panels) {
        p.yMin = -72.0;
        p.yMax = std::max(12.0, std::ceil((peak + 6.0) / 6.0) * 6.0);
    }
    figure->columns = static_cast<int>(std::min<size_t>(3, figure->panels.size()));
    figure->panelWidth = figure->columns > 1 ? 620 : 900;
    figure->panelHeight = 460;
}

void envelope(const Context& cx, Figure* figure) {
    const PinDescription* signal = &cx.signal();
    const PinDescription* sweep = cx.rule.sweepPin;
    const std::vector<double> values = sweepValues(sweep, cx.rule.sweep, cx.options, true);
    const double rate = cx.options.sampleRate;
    const int64_t n = static_cast<int64_t>(cx.rule.seconds * rate);
    const std::vector<float> input = signalSamples(Signal::Bursts, 220.0, 8.0, n, rate);
    Panel p;
    p.xMax = cx.rule.seconds * 1000.0;
    p.xLabel = "time (ms)";
    p.yLabel = "level (V)";
    p.legend = Panel::Legend::Outside;
    Curve in;
    in.title = signal->name;
    in.x = times(0, n, rate, 1000.0);
    in.y = volts(input);
    in.width = 0.5;
    in.color = "#b0b0b0";
    p.curves.push_back(in);
    for (Curve& c : sweptCurves(cx, *signal, input, sweep, values, in.x)) {
        c.width = 2.0;
        p.curves.push_back(std::move(c));
    }
    figure->panels.push_back(p);
    figure->panelWidth = 1100;
    figure->panelHeight = 480;
}

void steps(const Context& cx, Figure* figure) {
    const PinDescription* signal = &cx.signal();
    const PinDescription* sweep = cx.rule.sweepPin;
    const std::vector<double> values = sweepValues(sweep, cx.rule.sweep, cx.options, true);
    // One second of ramp.
    const std::vector<float> ramp =
        rampSamples(static_cast<int64_t>(cx.options.sampleRate), cx.rule.rangeVolts);
    Panel p;
    p.xLabel = signal->name + " (V)";
    p.yLabel = "output (V)";
    p.legend = Panel::Legend::Inside;
    Curve in;
    in.title = "input";
    in.x = volts(ramp);
    in.y = in.x;
    in.width = 1.0;
    in.color = "#b0b0b0";
    p.curves.push_back(in);
    for (Curve& c : sweptCurves(cx, *signal, ramp, sweep, values, in.x)) {
        c.width = 2.0;
        p.curves.push_back(std::move(c));
    }
    figure->panels.push_back(p);
    figure->panelWidth = 900;
    figure->panelHeight = 600;
}

void waveforms(const Context& cx, Figure* figure) {
    const double rate = cx.options.sampleRate;
    // The caller's signals, shown whole, or the picture's own.
    const bool given = !cx.options.inputs.empty();
    int64_t n = static_cast<int64_t>(cx.rule.seconds * rate);
    if (given) {
        n = 0;
        for (const auto& [pin, samples] : cx.options.inputs)
            n = std::max<int64_t>(n, static_cast<int64_t>(samples.size()));
    }
    Job job = cx.job(n);
    struct Shown {
        std::string name;
        std::vector<float> samples;
    };
    std::vector<Shown> inputs;
    for (const auto& [number, samples] : cx.options.inputs) {
        const PinDescription* pin = cx.description.pin(number);
        if (!pin || !pin->input || !pin->audio()) continue;
        job.inputs[number] = samples;
        inputs.push_back({pin->name, samples});
    }
    for (const InputSignal& s : given ? std::vector<InputSignal>{} : cx.rule.signals) {
        const PinDescription* pin = s.pin;
        job.inputs[pin->number] = signalSamples(s.signal, s.frequency, s.volts, n, rate);
        inputs.push_back({pin->name, job.inputs[pin->number]});
    }
    for (const PlotOptions::Ramp& r : rampsFor(cx.rule, cx.options)) {
        const PinDescription* pin = cx.description.pin(r.pin);
        if (!pin) continue;
        const int64_t every = 240;
        std::vector<float> shown(n);
        for (int64_t at = 0; at < n; at += every) {
            const double v =
                r.from + (r.to - r.from) * static_cast<double>(at) / static_cast<double>(n);
            job.changes.push_back({at, pin->number, v});
            for (int64_t i = at; i < std::min(n, at + every); ++i) shown[i] = static_cast<float>(v);
        }
        inputs.push_back({pin->name, shown});
    }
    auto rendered = cx.render(job);

    int64_t from = given ? 0 : static_cast<int64_t>(cx.rule.excerptStart * rate);
    int64_t count = !given && cx.rule.excerptLength > 0
                        ? static_cast<int64_t>(cx.rule.excerptLength * rate)
                        : n;
    from = std::min(from, n);
    count = std::min(count, n - from);
    const bool ms = static_cast<double>(count) / rate < 1.0;
    const std::vector<double> t = times(from, count, rate, ms ? 1000.0 : 1.0);
    const std::string timeLabel = ms ? "time (ms)" : "time (s)";

    std::vector<Shown> outputs;
    for (const PinDescription* pin : cx.description.audioOutputs())
        outputs.push_back({pin->name, rendered[pin->number]});

    if (cx.rule.spectrum) {
        Panel wave;
        wave.title = "waveforms";
        wave.xLabel = timeLabel;
        wave.yLabel = "level (V)";
        wave.legend = Panel::Legend::Inside;
        Panel spectrum;
        spectrum.title = "spectra";
        spectrum.xLabel = "frequency (Hz)";
        spectrum.yLabel = "level (dB)";
        spectrum.logX = true;
        spectrum.xMin = 50.0;
        spectrum.xMax = std::min(10000.0, rate / 2.0);
        spectrum.yMin = -90.0;
        spectrum.yMax = 10.0;
        std::vector<Shown> all = inputs;
        all.insert(all.end(), outputs.begin(), outputs.end());
        for (size_t i = 0; i < all.size(); ++i) {
            const bool isInput = i < inputs.size();
            Curve c;
            c.title = (isInput ? "in: " : "out: ") + all[i].name;
            c.x = t;
            c.y = volts(all[i].samples, from, count);
            c.width = isInput ? 1.0 : 2.0;
            if (isInput) c.color = "#a0a0a0";
            wave.curves.push_back(c);
            // The spectrum of the whole render past its first tenth, normalised to its peak.
            const int64_t skip = n / 10;
            std::vector<float> tail(all[i].samples.begin() + skip, all[i].samples.end());
            for (size_t k = 0; k < tail.size(); ++k)  // Hann window
                tail[k] *=
                    static_cast<float>(0.5 - 0.5 * std::cos(2.0 * kPi * k / (tail.size() - 1)));
            Spectrum s = magnitudeResponse(tail, rate);
            double top = -1e9;
            for (double d : s.decibels) top = std::max(top, d);
            for (double& d : s.decibels) d -= top;
            Curve sc;
            sc.title = c.title;
            sc.width = c.width;
            sc.color = c.color;
            sc.x = std::move(s.frequency);
            sc.y = std::move(s.decibels);
            spectrum.curves.push_back(std::move(sc));
        }
        figure->panels.push_back(std::move(wave));
        figure->panels.push_back(std::move(spectrum));
        figure->columns = 2;
        figure->panelWidth = 700;
        figure->panelHeight = 460;
        return;
    }

    const int columns = (inputs.size() > 1 || outputs.size() > 1) ? 2 : 1;
    auto add = [&](const Shown& s, const char* side, const char* color) {
        Panel p;
        p.title = std::string(side) + ": " + s.name;
        p.xLabel = timeLabel;
        p.yLabel = "level (V)";
        p.legend = Panel::Legend::None;
        Curve c;
        c.x = t;
        c.y = volts(s.samples, from, count);
        c.color = color;
        c.width = 1.2;
        p.curves.push_back(c);
        figure->panels.push_back(p);
    };
    for (size_t i = 0; i < inputs.size(); ++i) add(inputs[i], "in", "#7f7f7f");
    if (columns == 2 && inputs.size() % 2) figure->panels.push_back(Panel{});
    for (size_t i = 0; i < outputs.size(); ++i) add(outputs[i], "out", "#1f77b4");
    figure->columns = columns;
    figure->panelWidth = columns == 2 ? 700 : 1100;
    figure->panelHeight = 300;
}

}  // namespace

// Text for titles and legends. A choice shows its label, or the bare number when no item has that
// value; an audio pin is turned into volts, so 0.5 reads "5 V"; other pins show the raw value.
std::string pinValueText(const PinDescription& pin, double value) {
    if (pin.type == PinType::Choice) {
        const PinChoice* c = pin.choiceByValue(static_cast<int32_t>(value));
        return c ? c->label : number(value);
    }
    if (pin.audio()) return number(value * kVoltsPerUnit) + " V";
    return number(value);
}

const PinDescription* plotSweepPin(const PluginDescription& plugin) {
    return ruleFor(plugin).sweepPin;
}

std::string plotKind(const PluginDescription& plugin) {
    switch (ruleFor(plugin).view) {
        case View::Transfer:
            return "transfer curves";
        case View::Response:
            return "magnitude response";
        case View::Envelope:
            return "envelope over the input";
        case View::Steps:
            return "steps over a ramp";
        case View::Waveforms:
            break;
    }
    return "input and output waveforms";
}

Figure buildPlot(AnyPlugin& plugin, const PlotOptions& options) {
    const PluginDescription& description = plugin.description();
    const Rule rule = ruleFor(description);
    Figure figure;
    const Context cx{plugin, description, rule, options};
    switch (rule.view) {
        case View::Transfer:
            transfer(cx, &figure);
            break;
        case View::Response:
            response(cx, &figure);
            break;
        case View::Envelope:
            envelope(cx, &figure);
            break;
        case View::Steps:
            steps(cx, &figure);
            break;
        case View::Waveforms:
            waveforms(cx, &figure);
            break;
    }

    if (figure.panels.empty())
        throw session::Error(session::Status::Usage,
                             description.path + " has no audio inputs or outputs to draw");

    // The title: the module, what is shown, and every setting that is not the default.
    std::string settings;
    std::map<int32_t, double> shown;
    for (const Preset& p : rule.presets) shown[p.pin->number] = p.value;
    for (const auto& [pin, value] : options.values) shown[pin] = value;
    for (const auto& [number, value] : shown) {
        const PinDescription* pin = description.pin(number);
        if (!pin || value == pin->defaultValue) continue;
        if (pin == rule.panelPin) continue;  // each panel's title says it
        settings += (settings.empty() ? "" : ", ") + pin->name + " = " + pinValueText(*pin, value);
    }
    if (rule.view == View::Waveforms) {
        for (const PlotOptions::Ramp& r : rampsFor(rule, options))
            if (const PinDescription* pin = description.pin(r.pin))
                settings += (settings.empty() ? "" : ", ") + pin->name + " from " +
                            pinValueText(*pin, r.from) + " to " + pinValueText(*pin, r.to);
    }
    figure.title = description.name + ": " + plotKind(description);
    figure.subtitle = settings;
    return figure;
}

}  // namespace qnhost
