#include "session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <tuple>

#include "output_file.h"
#include "text.h"

namespace qnhost::session {

namespace {

// The whole text as a finite number, or false.
bool toNumber(const std::string& text, double* value) {
    const std::string t = trim(text);
    if (t.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    // The end check refuses trailing text such as "5x". The finite check refuses "nan", "inf" and
    // overflow such as "1e999", all of which strtod accepts. *value is written on success only.
    if (end != t.c_str() + t.size() || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

bool toInteger(const std::string& text, long long* value) {
    const std::string t = trim(text);
    if (t.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(t.c_str(), &end, 10);
    if (end != t.c_str() + t.size() || errno == ERANGE) return false;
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

// Gives the shortest text that reads back as the same double. For 1234.5 it starts at 4 digits,
// which do not read back as the same value, then tries 5 and stops at "1234.5". Seventeen digits
// are enough for any double, so the loop ends there at the latest; NaN, which equals nothing, also
// runs to that end.
std::string formatNumber(double value) {
    char text[40];
    // At least the integer digits, so 10 shows as "10", not "1e+01".
    const double magnitude = std::fabs(value);
    // Zero, fractions and non-finite values start at one digit, because log10 would give nothing
    // usable as a digit count.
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

const ModuleRecord* moduleRecord(const PluginDescription& plugin) {
    // Kept for the program's life: the commands hold pointers into the records.
    static std::mutex lock;
    static std::map<std::tuple<std::string, std::string, int>, std::shared_ptr<const ModuleRecord>> read;
    const std::lock_guard<std::mutex> held(lock);
    const auto key = std::make_tuple(plugin.path, plugin.id, plugin.generation);
    auto found = read.find(key);
    if (found == read.end()) {
        try {
            found = read.emplace(key, findModuleRecord(plugin)).first;
        } catch (const ModuleRecordError& e) {
            throw Error(Status::Usage, std::string("the module record ") + e.what());
        }
    }
    return found->second.get();
}

std::vector<std::string> pluginFiles(const std::string& path, const AnyPlugin* plugin) {
    std::vector<std::string> files = {path};
    if (plugin && !plugin->description().registrationPath.empty())
        files.push_back(plugin->description().registrationPath);
    else if (!plugin)
        files.push_back(std::filesystem::path(path).replace_extension(".xml").string());
    return files;
}

void refuseOutputOverInput(const std::string& output, const std::vector<std::string>& inputs) {
    const std::string input = sameFileAs(output, inputs);
    if (!input.empty())
        throw Error(Status::Usage, "the output " + output + " is the input " + input +
                                       ", which writing it would destroy; give the output another name");
}

void writeOutput(const std::string& path, const std::string& bytes) {
    try {
        writeWholeFile(path, bytes);
    } catch (const OutputError& e) {
        throw Error(Status::Unwritable, e.what());
    }
}

std::string readWholeInput(const std::string& path, size_t most, const std::string& what, Status tooLarge) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw Error(Status::Unreadable, "cannot read the " + what + " " + path + ": " + std::strerror(errno) +
                                            "; check the path");
    struct stat st {};
    std::string why;
    Status status = Status::Unreadable;
    if (fstat(fd, &st) != 0) why = std::strerror(errno);
    else if (S_ISDIR(st.st_mode)) why = "it is a folder";
    else if (!S_ISREG(st.st_mode)) why = "it is not a regular file (a FIFO or a device); give a file, which is read whole";
    std::string text;
    char buffer[65536];
    while (why.empty()) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) why = std::strerror(errno);
        if (n <= 0) break;
        text.append(buffer, size_t(n));
        if (text.size() > most) {
            why = "it is larger than " + std::to_string(most >> 20) + " MiB, more than any " + what + " needs";
            status = tooLarge;
        }
    }
    close(fd);
    if (!why.empty()) throw Error(status, "cannot read the " + what + " " + path + ": " + why);
    return text;
}

namespace {

bool wholeNumber(const std::string& text) {
    long long n = 0;
    return toInteger(text, &n);
}

}  // namespace

const PinDescription& resolvePin(const PluginDescription& plugin, const std::string& text, Warnings* warnings) {
    const std::string t = trim(text);
    long long number = 0;
    if (t.size() > 1 && t[0] == '#' && toInteger(t.substr(1), &number)) {
        if (number >= INT32_MIN && number <= INT32_MAX)
            if (const PinDescription* p = plugin.pin(static_cast<int32_t>(number))) return *p;
    } else {
        const bool isNumber = toInteger(t, &number) && number >= INT32_MIN && number <= INT32_MAX;
        const PinDescription* byNumber = isNumber ? plugin.pin(static_cast<int32_t>(number)) : nullptr;
        for (const PinDescription& p : plugin.pins)
            if (p.name == t) {
                if (warnings && byNumber && byNumber != &p)
                    warnings->push_back("\"" + t + "\" names pin " + pinLabel(p) + " by name and pin " +
                                        pinLabel(*byNumber) + " by number; used the name, pin " +
                                        std::to_string(p.number) + " (write #" + t + " for the number)");
                return p;
            }
        if (byNumber) {
            if (warnings && wholeNumber(byNumber->name))
                warnings->push_back("\"" + t + "\" names no pin; used pin number " + t + ", which is named \"" +
                                    byNumber->name + "\" (#" + t + " always means the number)");
            return *byNumber;
        }
        for (const PinDescription& p : plugin.pins)
            if (lower(p.name) == lower(t)) return p;
    }
    throw Error(Status::UnknownPin, plugin.name + " has no pin \"" + t + "\"; its pins are: " +
                                        pinList(plugin) + " (by name or number)");
}

std::string valueText(const PinDescription& pin, double value) {
    if (pin.type == PinType::Choice) {
        const PinChoice* c = value == std::floor(value) && std::fabs(value) < 2.0e9
                                 ? pin.choiceByValue(static_cast<int32_t>(value))
                                 : nullptr;
        return formatNumber(value) + (c ? " \"" + c->label + "\"" : std::string());
    }
    if (pin.audio()) return formatNumber(value) + " (" + formatNumber(value * 10.0) + " V)";
    return formatNumber(value);
}

void checkRange(const PinDescription& pin, double value, const std::string& what, Warnings* warnings) {
    if (!warnings || !pin.hasRange || pin.type == PinType::Choice) return;
    const double low = std::min(pin.rangeLow, pin.rangeHigh), high = std::max(pin.rangeLow, pin.rangeHigh);
    if (value >= low && value <= high) return;
    std::string line = what + ": " + valueText(pin, value) + " is outside the range of pin " + pinLabel(pin) + ", " +
                       formatNumber(low) + " .. " + formatNumber(high);
    if (pin.audio()) {
        line += " (" + formatNumber(low * 10.0) + " .. " + formatNumber(high * 10.0) + " V); used as it is";
        // The usual slip: volts written as a bare number, which is a sample value.
        if (value / 10.0 >= low && value / 10.0 <= high)
            line += "; a bare number is a sample value (1 = 10 V): for " + formatNumber(value) + " V write " +
                    formatNumber(value) + "V";
    } else {
        line += "; used as it is";
    }
    warnings->push_back(line);
}

// Returns the value in the form the pin carries, as a double: the item's number for a choice, the
// sample value for audio. Numbers are checked against what the pin's type can store, so a later
// conversion cannot overflow.
double parseValue(const PinDescription& pin, const std::string& text) {
    const std::string t = trim(text);
    double v = 0.0;
    if (pin.type == PinType::Choice) {
        // Labels go before item numbers, so a label that reads "2" is chosen ahead of the item
        // whose value is 2.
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
            // Ten volts correspond to a sample value of 1.0, so "5V" becomes 0.5. The range check
            // further down sees the converted value.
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
    // Tests the value and not the spelling: "1e3" is accepted as 1000, while "2.5" is refused
    // rather than rounded.
    if ((pin.type == PinType::Int || pin.type == PinType::Byte) && v != std::floor(v))
        throw Error(Status::NotANumber, "\"" + t + "\" is not a whole number, which pin " + pinLabel(pin) +
                                            " needs; write one such as 1");
    if (pin.type == PinType::Int) within(INT32_MIN, INT32_MAX, "32-bit integers");
    if (pin.type == PinType::Byte) within(0, 255, "bytes");
    if (pin.type == PinType::Float || pin.type == PinType::Other) within(-FLT_MAX, FLT_MAX, "32-bit floats");
    return v;
}

PinValue parseAssignment(const PluginDescription& plugin, const std::string& text, Warnings* warnings) {
    const auto eq = text.find_last_of('=');
    if (eq == std::string::npos || eq == 0)
        throw Error(Status::Usage, "\"" + text + "\" is not PIN=VALUE; write for example \"" +
                                       (plugin.pins.empty() ? std::string("Pin") : plugin.pins.front().name) +
                                       "=0.5\"");
    const PinDescription& pin = resolvePin(plugin, text.substr(0, eq), warnings);
    if (!pin.input)
        throw Error(Status::UnknownPin, "pin " + pinLabel(pin) + " is an output; only inputs take values");
    const PinValue v{pin.number, parseValue(pin, text.substr(eq + 1))};
    checkRange(pin, v.value, "\"" + trim(text) + "\"", warnings);
    return v;
}

const char* const kAutomationFormatHelp =
    "Automation (--automate FILE: one pin change per line; --at: one line each), at exact samples:\n"
    "  TIME PIN=VALUE              e.g.  0.5 Cutoff=0.8\n"
    "  TIME PIN VALUE              e.g.  1.25 Curve \"Tanh x5\"   (quote names with spaces)\n"
    "  TIME..TIME PIN=VALUE..VALUE e.g.  0.5..2.0 Cutoff=0.2..0.9   (a ramp, audio pins only)\n"
    "TIME from the start of the render: seconds (0.5 or 0.5s, rounded to the nearest sample),\n"
    "milliseconds (500ms) or samples (24000smp); PIN and VALUE as for --set. A step holds from its\n"
    "time on. A ramp streams the pin over its span, linear per sample from the first value at the\n"
    "first time, and holds the last value from the second time on. Blank lines and lines\n"
    "starting with # are skipped.";

namespace {

// Splits "a \"b c\" d" into words, quotes grouping; false on an unclosed quote.
bool words(const std::string& text, std::vector<std::string>* out) {
    std::string word;
    // any records that a word has begun, even if it has no characters yet, so a pair of empty
    // quotes yields an empty word instead of vanishing. Quotes themselves are dropped: Curve "Tanh
    // x5" gives the two words Curve and Tanh x5.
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

bool endsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// "a..b" into a and b; false without "..".
bool span(const std::string& text, std::string* a, std::string* b) {
    const auto dots = text.find("..");
    if (dots == std::string::npos) return false;
    *a = trim(text.substr(0, dots));
    *b = trim(text.substr(dots + 2));
    return true;
}

}  // namespace

int64_t parseTime(const std::string& text, double sampleRate) {
    const std::string t = trim(text);
    const std::string help = "\"" + t + "\" is not a time; write seconds (0.5), milliseconds (500ms) or samples (24000smp)";
    double seconds = 0.0;
    if (endsWith(t, "smp")) {
        long long n = 0;
        if (!toInteger(t.substr(0, t.size() - 3), &n)) throw Error(Status::NotANumber, help);
        if (n < 0) throw Error(Status::Usage, "time " + t + " is before the start");
        if (n > 9000000000000000LL) throw Error(Status::Usage, "time " + t + " is beyond any render");
        return n;
    }
    bool ok = false;
    if (endsWith(t, "ms")) {
        ok = toNumber(t.substr(0, t.size() - 2), &seconds);
        seconds /= 1000.0;
    } else if (endsWith(t, "s")) {
        ok = toNumber(t.substr(0, t.size() - 1), &seconds);
    } else {
        ok = toNumber(t, &seconds);
    }
    if (!ok) throw Error(Status::NotANumber, help);
    if (seconds < 0.0) throw Error(Status::Usage, "time " + t + " is before the start");
    if (seconds * sampleRate > 9.0e15) throw Error(Status::Usage, "time " + t + " is beyond any render");
    return std::llround(seconds * sampleRate);
}

std::vector<Automation> parseAutomation(const PluginDescription& plugin, const std::string& text,
                                        double sampleRate, const std::string& source, Warnings* warnings) {
    std::vector<Automation> out;
    std::stringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        const std::string t = trim(line);
        if (t.empty() || t[0] == '#') continue;
        const std::string where = source + ":" + std::to_string(number) + ": ";
        Warnings found;
        try {
            const auto gap = t.find_first_of(" \t");
            if (gap == std::string::npos)
                throw Error(Status::Usage, "expected \"TIME PIN=VALUE\", got \"" + t + "\"");
            Automation a;
            std::string first, last;
            const bool ramp = span(t.substr(0, gap), &first, &last);
            if (ramp) {
                a.sample = parseTime(first, sampleRate);
                a.end = parseTime(last, sampleRate);
                if (a.end < a.sample) throw Error(Status::Usage, "the ramp " + t.substr(0, gap) + " ends before it starts");
            } else {
                a.sample = parseTime(t.substr(0, gap), sampleRate);
            }
            const std::string rest = trim(t.substr(gap));
            std::string pinText, value;
            if (rest[0] != '"' && rest.find('=') != std::string::npos) {
                const auto eq = rest.find_last_of('=');
                pinText = rest.substr(0, eq);
                value = rest.substr(eq + 1);
                if (eq == 0) throw Error(Status::Usage, "\"" + rest + "\" is not PIN=VALUE");
            } else {
                std::vector<std::string> w;
                if (!words(rest, &w) || w.size() != 2)
                    throw Error(Status::Usage, "expected \"TIME PIN=VALUE\" or \"TIME PIN VALUE\", got \"" + t + "\"");
                pinText = w[0];
                value = w[1];
            }
            const PinDescription& pin = resolvePin(plugin, pinText, &found);
            if (!pin.input)
                throw Error(Status::UnknownPin, "pin " + pinLabel(pin) + " is an output; only inputs take values");
            a.pin = pin.number;
            std::string from, to;
            const bool rampValue = pin.audio() && span(value, &from, &to);
            if (ramp != rampValue)
                throw Error(Status::Usage,
                            ramp ? (pin.audio() ? "a ramp over " + t.substr(0, gap) + " needs two values, VALUE..VALUE"
                                                : "pin " + pinLabel(pin) + " is not an audio pin and cannot ramp; "
                                                  "write one step per line")
                                 : "a ramp of values needs a span of times, TIME..TIME");
            if (ramp) {
                a.from = parseValue(pin, from);
                a.value = parseValue(pin, to);
                checkRange(pin, a.from, "\"" + t + "\"", &found);
                checkRange(pin, a.value, "\"" + t + "\"", &found);
                if (a.end == a.sample) a.end = -1;  // over no sample: a step to the last value
            } else {
                a.value = parseValue(pin, value);
                checkRange(pin, a.value, "\"" + t + "\"", &found);
            }
            out.push_back(a);
        } catch (const Error& e) {
            throw Error(e.status(), where + e.what());
        }
        if (warnings)
            for (const std::string& w : found) warnings->push_back(where + w);
    }
    return out;
}

// Skipped pins use up no channel. With audio inputs 0, 1 and 2, pin 1 skipped and two channels,
// pin 0 takes the first and pin 2 the second. Channels left over are dropped, and pins left over
// get no stream.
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
    for (const Automation& a : job.automation) {
        const PinDescription& p = input(a.pin, "automate");
        if (fed(a.pin))
            throw Error(Status::Usage, "pin " + pinLabel(p) + " is fed from a file; it cannot also be automated");
        if (!a.ramp()) {
            automation_.push_back(a);
            continue;
        }
        if (!p.audio())
            throw Error(Status::Usage, "pin " + pinLabel(p) + " is not an audio pin and cannot ramp; give it steps");
        ramps_.push_back(Ramp{a, nullptr});
        // The ramp's end is a step to its last value, in the order given.
        automation_.push_back(Automation{a.end, a.pin, a.value});
    }
    if (!ramps_.empty()) {
        // By pin and time: a change that falls inside a ramp of its pin is next after it.
        std::vector<const Automation*> order;
        for (const Automation& a : job.automation) order.push_back(&a);
        std::stable_sort(order.begin(), order.end(), [](const Automation* a, const Automation* b) {
            return a->pin != b->pin ? a->pin < b->pin : a->sample < b->sample;
        });
        for (size_t k = 1; k < order.size(); ++k) {
            const Automation& a = *order[k - 1];
            const Automation& b = *order[k];
            if (a.pin != b.pin) continue;
            const Automation* ramp = a.ramp() && b.sample < a.end ? &a : b.ramp() && a.sample == b.sample ? &b : nullptr;
            if (ramp)
                throw Error(Status::Usage, "pin " + pinLabel(*d.pin(a.pin)) + " changes at sample " +
                                               std::to_string(ramp == &a ? b.sample : a.sample) +
                                               ", inside its ramp over samples " + std::to_string(ramp->sample) +
                                               ".." + std::to_string(ramp->end) + "; let the ramp end first");
        }
    }
    std::stable_sort(automation_.begin(), automation_.end(),
                     [](const Automation& a, const Automation& b) { return a.sample < b.sample; });

    tail_ = std::max<int64_t>(job.tail, 0);
    fixedLength_ = job.length >= 0;
    length_ = fixedLength_ ? job.length : longest > INT64_MAX - tail_ ? INT64_MAX : longest + tail_;
    blockSize_ = job.blockSize;
    std::string why;
    driver_ = plugin.createDriver(job.sampleRate, job.blockSize, &why);
    if (!driver_) throw Error(Status::Internal, why);
    // Render writes an input's buffer only while it streams (a file, a ramp).
    driver_->setStaticInputsKept(true);
    for (const PinValue& v : job.values) driver_->setValue(v.pin, v.value);
    for (Fed& f : fed_) {
        if (f.length > 0) driver_->setStreaming(f.pin);
        f.buffer = driver_->inputBuffer(f.pin);
    }
    for (Ramp& r : ramps_) {
        // From the first sample: streaming from the start, as a file would be.
        if (r.change.sample == 0) driver_->setStreaming(r.change.pin);
        r.buffer = driver_->inputBuffer(r.change.pin);
    }
    for (const PinDescription* p : d.audioOutputs()) {
        outputPins_.push_back(p->number);
        outputBuffers_.push_back(driver_->outputBuffer(p->number));
    }
    driver_->start();
}

Renderer::~Renderer() = default;

bool Renderer::endStream(size_t k, int64_t length) {
    if (k >= fed_.size() || length < position_ || length > fed_[k].length) return false;
    fed_[k].length = length;
    if (fixedLength_) return true;
    int64_t longest = 0;
    for (const Fed& f : fed_) longest = std::max(longest, f.length);
    length_ = longest > INT64_MAX - tail_ ? INT64_MAX : longest + tail_;
    return true;
}

int64_t Renderer::asleepSamples() const {
    return driver_->asleepSamples();
}

namespace {

// n samples of a strided channel into a buffer of its own, and back: a plain copy where the
// stride is 1, else a loop per common stride that the compiler can unroll.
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
    const auto began = std::chrono::steady_clock::now();
    oneIn_.resize(inputs.size());
    oneOut_.resize(outputs.size());
    for (size_t k = 0; k < inputs.size(); ++k) oneIn_[k] = {inputs[k], 1};
    for (size_t k = 0; k < outputs.size(); ++k) oneOut_[k] = {outputs[k], 1};
    block(n, oneIn_, oneOut_, 0);
    seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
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
    for (const Ramp& r : ramps_) {
        const Automation& a = r.change;
        if (a.sample >= pos + n || a.end <= pos || r.buffer == nullptr) continue;
        if (a.sample >= pos && a.sample > 0) driver_->startStreaming(int32_t(a.sample - pos), a.pin);
        const double slope = (a.value - a.from) / double(a.end - a.sample);
        for (int64_t at = std::max(a.sample, pos); at < std::min(a.end, pos + n); ++at)
            r.buffer[at - pos] = static_cast<float>(a.from + slope * double(at - a.sample));
    }
    while (nextEvent_ < automation_.size() && automation_[nextEvent_].sample < pos + n) {
        const Automation& a = automation_[nextEvent_++];
        driver_->changeValue(int32_t(std::max<int64_t>(a.sample - pos, 0)), a.pin, a.value);
    }
    driver_->process(n, pos);
    for (size_t k = 0; k < outputBuffers_.size() && k < outputs.size(); ++k)
        if (outputBuffers_[k] && outputs[k].data) scatter(outputs[k], offset, outputBuffers_[k], n);
    position_ += n;
}

// Holds all inputs and outputs in memory at once; to stream them, drive Renderer directly.
RenderResult render(AnyPlugin& plugin, const RenderJob& job) {
    std::vector<int64_t> lengths;
    for (const Stream& s : job.streams) lengths.push_back(int64_t(s.samples.size()));
    Renderer renderer(plugin, job, lengths);
    const int64_t length = renderer.length();

    RenderResult result;
    result.sampleRate = job.sampleRate;
    result.outputPins = renderer.outputPins();
    result.outputs.assign(result.outputPins.size(), std::vector<float>(size_t(length), 0.0f));

    std::vector<const float*> in(job.streams.size());
    std::vector<float*> out(result.outputs.size());
    // Reports progress about 200 times at most, and no more often than every 4096 samples: a
    // length of 480000 would give steps of 2400, so 4096 is used.
    const int64_t progressStep = std::max<int64_t>(length / 200, 4096);
    int64_t nextProgress = progressStep;
    while (renderer.position() < length) {
        const int64_t pos = renderer.position();
        // The last block is cut to what is left, since process() refuses to go past the end.
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(job.blockSize, length - pos));
        for (size_t k = 0; k < in.size(); ++k)
            in[k] = pos < lengths[k] ? job.streams[k].samples.data() + pos : nullptr;
        for (size_t k = 0; k < out.size(); ++k) out[k] = result.outputs[k].data() + pos;
        renderer.process(n, in, out);
        if (job.progress && pos + n >= nextProgress) {
            job.progress(pos + n, length);
            nextProgress = pos + n + progressStep;
        }
    }
    result.seconds = renderer.seconds();
    result.samples = length;
    result.asleepSamples = renderer.asleepSamples();
    // Sent whatever the step, so the callback sees completion even for a render too short to reach
    // the first step.
    if (job.progress) job.progress(length, length);
    return result;
}

}  // namespace qnhost::session
