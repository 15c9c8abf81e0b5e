#include "session.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <climits>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace qnhost::session {

namespace {

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The whole text as a finite number, or false.
bool toNumber(const std::string& text, double* value) {
    const std::string t = trim(text);
    if (t.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size() || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

bool toInteger(const std::string& text, long long* value) {
    const std::string t = trim(text);
    if (t.empty()) return false;
    char* end = nullptr;
    const long long v = std::strtoll(t.c_str(), &end, 10);
    if (end != t.c_str() + t.size()) return false;
    *value = v;
    return true;
}

std::string pinList(const PluginDescription& plugin) {
    std::string out;
    for (const PinDescription& p : plugin.pins) {
        if (!out.empty()) out += ", ";
        out += pinLabel(p);
    }
    return out;
}

std::string choiceList(const PinDescription& pin) {
    std::string out;
    for (const PinChoice& c : pin.choices) {
        if (!out.empty()) out += ", ";
        out += std::to_string(c.value) + " \"" + c.label + "\"";
    }
    return out;
}

}  // namespace

std::string pinLabel(const PinDescription& pin) {
    return std::to_string(pin.number) + " \"" + pin.name + "\"";
}

std::string formatNumber(double value) {
    char text[40];
    // At least the integer digits, so 10 shows as "10", not "1e+01".
    const double magnitude = std::fabs(value);
    const int digits = magnitude >= 1.0 && std::isfinite(magnitude) ? int(std::floor(std::log10(magnitude))) + 1 : 1;
    for (int precision = std::min(std::max(digits, 1), 17); precision <= 17; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    return text;
}

std::shared_ptr<AnyPlugin> loadPlugin(const std::string& path) {
    LoadError error;
    auto plugin = AnyPlugin::load(path, &error);
    if (!plugin) throw Error(Status::NotAPlugin, error.message);
    return plugin;
}

const PinDescription& resolvePin(const PluginDescription& plugin, const std::string& text) {
    const std::string t = trim(text);
    long long number = 0;
    if (t.size() > 1 && t[0] == '#' && toInteger(t.substr(1), &number)) {
        if (const PinDescription* p = plugin.pin(static_cast<int32_t>(number))) return *p;
    } else {
        for (const PinDescription& p : plugin.pins)
            if (p.name == t) return p;
        if (toInteger(t, &number) && number >= INT32_MIN && number <= INT32_MAX)
            if (const PinDescription* p = plugin.pin(static_cast<int32_t>(number))) return *p;
        for (const PinDescription& p : plugin.pins)
            if (lower(p.name) == lower(t)) return p;
    }
    throw Error(Status::UnknownPin, plugin.name + " has no pin \"" + t + "\"; its pins are: " +
                                        pinList(plugin) + " (by name or number)");
}

double parseValue(const PinDescription& pin, const std::string& text) {
    const std::string t = trim(text);
    double v = 0.0;
    if (pin.type == PinType::Choice) {
        if (const PinChoice* c = pin.choiceByLabel(t)) return c->value;
        long long item = 0;
        if (toInteger(t, &item) && item >= INT32_MIN && item <= INT32_MAX)
            if (const PinChoice* c = pin.choiceByValue(static_cast<int32_t>(item))) return c->value;
        throw Error(Status::UnknownChoice, "pin " + pinLabel(pin) + " has no choice \"" + t +
                                               "\"; choose one of: " + choiceList(pin) +
                                               " (by label or number)");
    }
    // What the pin's storage can hold; beyond it the value would not survive the conversion.
    auto within = [&](double low, double high, const char* what) {
        if (v < low || v > high)
            throw Error(Status::NotANumber, "\"" + t + "\" is out of range for pin " + pinLabel(pin) + ", which holds " +
                                                what + " (" + formatNumber(low) + " to " + formatNumber(high) + ")");
    };
    if (pin.audio()) {
        bool ok = false;
        if (!t.empty() && (t.back() == 'V' || t.back() == 'v')) {
            ok = toNumber(t.substr(0, t.size() - 1), &v);
            v /= 10.0;
        } else {
            ok = toNumber(t, &v);
        }
        if (!ok)
            throw Error(Status::NotANumber, "\"" + t + "\" is not a number for pin " + pinLabel(pin) +
                                                "; write a sample value such as 0.5, or volts such as 5V");
        within(-FLT_MAX, FLT_MAX, "32-bit float samples");
        return v;
    }
    if (!toNumber(t, &v))
        throw Error(Status::NotANumber,
                    "\"" + t + "\" is not a number for pin " + pinLabel(pin) + "; write a number such as 1");
    if ((pin.type == PinType::Int || pin.type == PinType::Byte) && v != std::floor(v))
        throw Error(Status::NotANumber, "\"" + t + "\" is not a whole number, which pin " + pinLabel(pin) +
                                            " needs; write one such as 1");
    if (pin.type == PinType::Int) within(INT32_MIN, INT32_MAX, "32-bit integers");
    if (pin.type == PinType::Byte) within(0, 255, "bytes");
    if (pin.type == PinType::Float || pin.type == PinType::Other) within(-FLT_MAX, FLT_MAX, "32-bit floats");
    return v;
}

PinValue parseAssignment(const PluginDescription& plugin, const std::string& text) {
    const auto eq = text.find_last_of('=');
    if (eq == std::string::npos || eq == 0)
        throw Error(Status::Usage, "\"" + text + "\" is not PIN=VALUE; write for example \"" +
                                       (plugin.pins.empty() ? std::string("Pin") : plugin.pins.front().name) +
                                       "=0.5\"");
    const PinDescription& pin = resolvePin(plugin, text.substr(0, eq));
    if (!pin.input)
        throw Error(Status::UnknownPin, "pin " + pinLabel(pin) + " is an output; only inputs take values");
    return PinValue{pin.number, parseValue(pin, text.substr(eq + 1))};
}

const char* const kAutomationFormatHelp =
    "Automation file: one pin change per line, at its exact sample:\n"
    "  SECONDS PIN=VALUE        e.g.  0.5 Cutoff=0.8\n"
    "  SECONDS PIN VALUE        e.g.  1.25 Curve \"Tanh x5\"   (quote names with spaces)\n"
    "SECONDS from the start of the render (rounded to the nearest sample); PIN and VALUE as\n"
    "for --set. Blank lines and lines starting with # are skipped. A value for an audio pin\n"
    "holds from its time on (a step, not a ramp: write several lines for a sweep).";

namespace {

// Splits "a \"b c\" d" into words, quotes grouping; false on an unclosed quote.
bool words(const std::string& text, std::vector<std::string>* out) {
    std::string word;
    bool quoted = false, any = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (any) out->push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any) out->push_back(word);
    return !quoted;
}

}  // namespace

std::vector<Automation> parseAutomation(const PluginDescription& plugin, const std::string& text,
                                        double sampleRate, const std::string& source) {
    std::vector<Automation> out;
    std::stringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        const std::string t = trim(line);
        if (t.empty() || t[0] == '#') continue;
        const std::string where = source + ":" + std::to_string(number) + ": ";
        const auto gap = t.find_first_of(" \t");
        double seconds = 0.0;
        if (gap == std::string::npos)
            throw Error(Status::Usage, where + "expected \"SECONDS PIN=VALUE\", got \"" + t + "\"");
        if (!toNumber(t.substr(0, gap), &seconds))
            throw Error(Status::NotANumber, where + "\"" + t.substr(0, gap) + "\" is not a time in seconds");
        if (seconds < 0.0) throw Error(Status::Usage, where + "time " + t.substr(0, gap) + " is before the start");
        if (seconds * sampleRate > 9.0e15)
            throw Error(Status::Usage, where + "time " + t.substr(0, gap) + " is beyond any render");
        const std::string rest = trim(t.substr(gap));
        PinValue pv;
        try {
            if (rest[0] != '"' && rest.find('=') != std::string::npos) {
                pv = parseAssignment(plugin, rest);
            } else {
                std::vector<std::string> w;
                if (!words(rest, &w) || w.size() != 2)
                    throw Error(Status::Usage, "expected \"SECONDS PIN=VALUE\" or \"SECONDS PIN VALUE\", got \"" + t + "\"");
                const PinDescription& pin = resolvePin(plugin, w[0]);
                if (!pin.input)
                    throw Error(Status::UnknownPin, "pin " + pinLabel(pin) + " is an output; only inputs take values");
                pv = PinValue{pin.number, parseValue(pin, w[1])};
            }
        } catch (const Error& e) {
            throw Error(e.status(), where + e.what());
        }
        out.push_back(Automation{std::llround(seconds * sampleRate), pv.pin, pv.value});
    }
    return out;
}

std::vector<Stream> feedInPinOrder(const PluginDescription& plugin, std::vector<std::vector<float>> channels,
                                   const std::vector<int32_t>& skip) {
    std::vector<Stream> out;
    size_t next = 0;
    for (const PinDescription* p : plugin.audioInputs()) {
        if (next >= channels.size()) break;
        if (std::find(skip.begin(), skip.end(), p->number) != skip.end()) continue;
        out.push_back(Stream{p->number, std::move(channels[next++])});
    }
    return out;
}

double realTimeFactor(int64_t samples, float sampleRate, double seconds) {
    if (seconds <= 0.0 || sampleRate <= 0.0f) return 0.0;
    return (double(samples) / sampleRate) / seconds;
}

double RenderResult::asleepShare() const {
    return samples > 0 ? double(asleepSamples) / double(samples) : 0.0;
}

Renderer::Renderer(AnyPlugin& plugin, const RenderJob& job, const std::vector<int64_t>& lengths) {
    const PluginDescription& d = plugin.description();
    if (job.blockSize < 1)
        throw Error(Status::Usage, "the block size must be at least 1, not " + std::to_string(job.blockSize));
    if (!(job.sampleRate > 0.0f)) throw Error(Status::Usage, "the sample rate must be above 0");
    if (lengths.size() != job.streams.size())
        throw Error(Status::Internal, "a length is needed for each stream");
    auto input = [&](int32_t number, const char* what) -> const PinDescription& {
        const PinDescription* p = d.pin(number);
        if (p == nullptr || !p->input)
            throw Error(Status::UnknownPin, d.name + " has no input " + std::to_string(number) + " to " + what);
        return *p;
    };
    auto fed = [&](int32_t pin) {
        return std::any_of(fed_.begin(), fed_.end(), [pin](const Fed& f) { return f.pin == pin; });
    };
    int64_t longest = 0;
    for (size_t k = 0; k < job.streams.size(); ++k) {
        const PinDescription& p = input(job.streams[k].pin, "stream into");
        if (!p.audio()) throw Error(Status::Usage, "pin " + pinLabel(p) + " is not an audio input; it cannot take a file");
        if (fed(p.number)) throw Error(Status::Usage, "pin " + pinLabel(p) + " is fed twice");
        fed_.push_back(Fed{p.number, std::max<int64_t>(lengths[k], 0), nullptr});
        longest = std::max(longest, fed_.back().length);
    }
    for (const PinValue& v : job.values) {
        const PinDescription& p = input(v.pin, "set");
        if (fed(v.pin)) throw Error(Status::Usage, "pin " + pinLabel(p) + " is fed from a file; it cannot also be set");
    }
    automation_ = job.automation;
    for (const Automation& a : automation_) {
        const PinDescription& p = input(a.pin, "automate");
        if (fed(a.pin))
            throw Error(Status::Usage, "pin " + pinLabel(p) + " is fed from a file; it cannot also be automated");
    }
    std::stable_sort(automation_.begin(), automation_.end(),
                     [](const Automation& a, const Automation& b) { return a.sample < b.sample; });

    length_ = job.length >= 0 ? job.length : longest + std::max<int64_t>(job.tail, 0);
    blockSize_ = job.blockSize;
    std::string why;
    driver_ = plugin.createDriver(job.sampleRate, job.blockSize, &why);
    if (!driver_) throw Error(Status::Internal, why);
    for (const PinValue& v : job.values) driver_->setValue(v.pin, v.value);
    for (Fed& f : fed_) {
        if (f.length > 0) driver_->setStreaming(f.pin);
        f.buffer = driver_->inputBuffer(f.pin);
    }
    for (const PinDescription* p : d.audioOutputs()) {
        outputPins_.push_back(p->number);
        outputBuffers_.push_back(driver_->outputBuffer(p->number));
    }
    driver_->start();
}

Renderer::~Renderer() = default;

int64_t Renderer::asleepSamples() const {
    return driver_->asleepSamples();
}

namespace {

// n samples from a strided channel into a buffer of its own, and back: a plain copy where
// the stride is 1, else one loop per stride that the compiler can unroll.
template <size_t kStride>
void gatherBy(float* to, const float* from, int64_t n) {
    for (int64_t i = 0; i < n; ++i) to[i] = from[size_t(i) * kStride];
}
void gather(float* to, const ChannelIn& from, int64_t offset, int64_t n) {
    const float* x = from.data + size_t(offset) * from.stride;
    switch (from.stride) {
        case 1: std::copy(x, x + n, to); break;
        case 2: gatherBy<2>(to, x, n); break;
        default:
            for (int64_t i = 0; i < n; ++i) to[i] = x[size_t(i) * from.stride];
    }
}
template <size_t kStride>
void scatterBy(float* to, const float* from, int64_t n) {
    for (int64_t i = 0; i < n; ++i) to[size_t(i) * kStride] = from[i];
}
void scatter(const ChannelOut& to, int64_t offset, const float* from, int64_t n) {
    float* y = to.data + size_t(offset) * to.stride;
    switch (to.stride) {
        case 1: std::copy(from, from + n, y); break;
        case 2: scatterBy<2>(y, from, n); break;
        default:
            for (int64_t i = 0; i < n; ++i) y[size_t(i) * to.stride] = from[i];
    }
}

}  // namespace

void Renderer::process(int32_t n, const std::vector<const float*>& inputs, const std::vector<float*>& outputs) {
    if (n < 1 || n > blockSize_ || n > length_ - position_) return;
    std::vector<ChannelIn> in(inputs.size());
    std::vector<ChannelOut> out(outputs.size());
    for (size_t k = 0; k < in.size(); ++k) in[k].data = inputs[k];
    for (size_t k = 0; k < out.size(); ++k) out[k].data = outputs[k];
    process(int64_t(n), in, out);
}

void Renderer::process(int64_t n, const std::vector<ChannelIn>& inputs, const std::vector<ChannelOut>& outputs) {
    n = std::min(n, length_ - position_);
    if (n < 1) return;
    const auto began = std::chrono::steady_clock::now();
    for (int64_t done = 0; done < n;) {
        const int32_t m = int32_t(std::min<int64_t>(blockSize_, n - done));
        block(m, inputs, outputs, done);
        done += m;
    }
    seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

void Renderer::block(int32_t n, const std::vector<ChannelIn>& inputs, const std::vector<ChannelOut>& outputs,
                     int64_t offset) {
    const int64_t pos = position_;
    for (size_t k = 0; k < fed_.size(); ++k) {
        const Fed& f = fed_[k];
        if (f.length == 0 || f.buffer == nullptr) continue;
        if (pos == f.length) {
            // The stream ended with the last block: static at 0 from here.
            driver_->changeValue(0, f.pin, 0.0);
        } else if (pos < f.length) {
            const int64_t upTo = std::min<int64_t>(f.length, pos + n);
            if (k < inputs.size() && inputs[k].data) gather(f.buffer, inputs[k], offset, upTo - pos);
            if (upTo < pos + n) driver_->changeValue(int32_t(upTo - pos), f.pin, 0.0);
        }
    }
    while (nextEvent_ < automation_.size() && automation_[nextEvent_].sample < pos + n) {
        const Automation& a = automation_[nextEvent_++];
        driver_->changeValue(int32_t(std::max<int64_t>(a.sample - pos, 0)), a.pin, a.value);
    }
    driver_->process(n);
    for (size_t k = 0; k < outputBuffers_.size() && k < outputs.size(); ++k)
        if (outputBuffers_[k] && outputs[k].data) scatter(outputs[k], offset, outputBuffers_[k], n);
    position_ += n;
}

RenderResult render(AnyPlugin& plugin, const RenderJob& job) {
    std::vector<int64_t> lengths;
    for (const Stream& s : job.streams) lengths.push_back(int64_t(s.samples.size()));
    Renderer renderer(plugin, job, lengths);
    const int64_t length = renderer.length();

    RenderResult result;
    result.sampleRate = job.sampleRate;
    result.outputPins = renderer.outputPins();
    result.outputs.assign(result.outputPins.size(), std::vector<float>(size_t(length), 0.0f));

    std::vector<ChannelIn> in(job.streams.size());
    std::vector<ChannelOut> out(result.outputs.size());
    // Runs of whole blocks, about as long as the steps of the progress.
    const int64_t progressStep = std::max<int64_t>(length / 200, 4096);
    const int64_t run = std::max<int64_t>(1, progressStep / job.blockSize) * job.blockSize;
    int64_t nextProgress = progressStep;
    while (renderer.position() < length) {
        const int64_t pos = renderer.position();
        for (size_t k = 0; k < in.size(); ++k)
            in[k].data = pos < lengths[k] ? job.streams[k].samples.data() + pos : nullptr;
        for (size_t k = 0; k < out.size(); ++k) out[k].data = result.outputs[k].data() + pos;
        renderer.process(std::min(run, length - pos), in, out);
        const int64_t done = renderer.position();
        if (job.progress && done >= nextProgress) {
            job.progress(done, length);
            nextProgress = done + progressStep;
        }
    }
    result.seconds = renderer.seconds();
    result.samples = length;
    result.asleepSamples = renderer.asleepSamples();
    if (job.progress) job.progress(length, length);
    return result;
}

}  // namespace qnhost::session
