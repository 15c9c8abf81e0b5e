#include "demo.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>

#include "audio_file.h"
#include "demo_patches.h"
#include "plot.h"
#include "plot_views.h"
#include "session.h"

namespace qnhost {
namespace {

namespace fs = std::filesystem;
using session::Error;
using session::Status;

constexpr double kPi = 3.14159265358979323846;

// The test signal's three parts, in seconds.
constexpr double kDrumsEnd = 2.0;
constexpr double kSweepEnd = 4.5;
constexpr double kRampEnd = 6.0;

enum class Feed { Mono, Stereo, Gates };

struct Setting {
    const char* pin;
    const char* value;  // as a user writes it after --set PIN=
};

// One value of a pin after another, evenly over the signal: several curves of a shaper.
struct Steps {
    const char* pin = nullptr;
    std::vector<const char*> values;
};

// A pin moved from one value to another over the signal (and back, for a triangle).
struct Sweep {
    const char* pin = nullptr;
    const char* from = nullptr;
    const char* to = nullptr;
    bool back = false;
};

struct Entry {
    const char* id;
    const char* slug;
    const char* what;  // one line for the page: what is heard
    Feed feed;
    std::vector<Setting> settings;
    Steps steps;
    Sweep sweep;
};

const std::vector<Entry>& entries() {
    static const std::vector<Entry> table = {
        {"My MOX Waveshaper",
         "waveshaper",
         "The test signal through four shapes, one after another: from clean (0 V) to hard "
         "saturation (9.5 V).",
         Feed::Mono,
         {},
         {"Shape", {"0V", "5V", "8V", "9.5V"}},
         {}},
        {"QN Step Sequencer",
         "step_sequencer",
         "A gate pattern of sixteenth notes steps through an eight-step melody (1 V per octave). "
         "The output is a control voltage for an oscillator's pitch: heard directly it only "
         "clicks.",
         Feed::Gates,
         {{"steps", "0.8"},
          {"1", "0V"},
          {"2", "0.25V"},
          {"3", "0.5833V"},
          {"4", "1V"},
          {"5", "0.8333V"},
          {"6", "0.5833V"},
          {"7", "0.4167V"},
          {"8", "0.25V"}},
         {},
         {}},
        {"My MOX MVCFL LP2",
         "ladder_filter",
         "The cutoff sweeps from 0.5 V up to 7 V and back while the resonance stays high.",
         Feed::Mono,
         {{"Resonance", "8V"}},
         {},
         {"Cutoff", "0.5V", "7V", true}},
        {"My JA DS",
         "trig_shaper",
         "Four of the thirteen curves in turn: Tanh x5, Sine x14, Triangle fold and Cosine x8.4.",
         Feed::Mono,
         {},
         {"Curve", {"Tanh x5", "Sine x14", "Triangle fold", "Cosine x8.4"}},
         {}},
        {"KW SDA",
         "product_shaper",
         "The signal times a gain of 15 V through four of the 23 curves: tanh Pade 7/6, "
         "Rational 1/2 (folds back), Poly 19th order soft clip and Peak 1/(1 + u^16).",
         Feed::Mono,
         {{"Input B (Gain)", "15V"}},
         {"Curve",
          {"tanh Pade 7/6", "Rational 1/2 (folds back)", "Poly 19th order soft clip",
           "Peak 1/(1 + u^16)"}},
         {}},
        {"pw:PeakFollow",
         "peak_follower",
         "The envelope of the test signal, with a fast attack (-2 V) and a slower release (3 V).",
         Feed::Mono,
         {{"Attack", "-2V"}, {"Release", "3V"}},
         {},
         {}},
        {"ST_Bal_Vol_ZL2003",
         "stereo_balance",
         "A stereo version of the signal in the width law: from mono (balance 0) through full "
         "stereo (5) to wider than stereo (8).",
         Feed::Stereo,
         {{"Balance Mode", "Width"}},
         {},
         {"Balance +/-5", "0V", "8V", false}},
        {"PitchShifter_ZL2007",
         "pitch_shifter",
         "Shifted up a fifth (7 semitones) with crossfade system A and a 60 ms window.",
         Feed::Mono,
         {{"Active", "ON"}, {"System", "A"}, {"Pitch Shift", "7V"}},
         {},
         {}},
        {"Pellwin Quantizer",
         "quantizer",
         "Rounded to steps of 1 V at the sample rate: the sweep turns coarse, the ramp a "
         "staircase.",
         Feed::Mono,
         {{"Step Size", "1V"}, {"Resolution", "Samplerate"}},
         {},
         {}},
    };
    return table;
}

// ---- The test signal ------------------------------------------------------------------

// A kick: a sine falling from 170 Hz to 50 Hz (the phase is the integral of that
// frequency), dying away.
double kick(double t) {
    const double phase = 2.0 * kPi * (50.0 * t + 120.0 * 0.03 * (1.0 - std::exp(-t / 0.03)));
    return 0.55 * std::sin(phase) * std::exp(-t / 0.15);
}

std::vector<float> gatePattern(float rate, int64_t length) {
    // Sixteenth notes at 120 beats a minute; x plays, . rests.
    const char* pattern = "x.x.xx.xx..xx.x.";
    const double sixteenth = 0.125;
    std::vector<float> gate(length, 0.0f);
    for (int64_t n = 0; n < length; ++n) {
        const double t = n / static_cast<double>(rate);
        const int64_t slot = static_cast<int64_t>(t / sixteenth);
        const double into = t - slot * sixteenth;
        gate[n] = pattern[slot % 16] == 'x' && into < 0.06 ? 0.5f : 0.0f;  // 5 V for 60 ms
    }
    return gate;
}

// ---- Helpers --------------------------------------------------------------------------

const PinDescription& pinNamed(const PluginDescription& d, const char* name) {
    for (const PinDescription& p : d.pins)
        if (p.name == name) return p;
    return session::resolvePin(d, name);  // throws, naming the pins there are
}

std::string htmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Writes text to path through a temporary file beside it.
void writeText(const std::string& path, const std::string& text) {
    const std::string temp = path + ".part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(temp, ignored);
            throw Error(Status::Unwritable, "cannot write " + path);
        }
    }
    std::error_code error;
    fs::rename(temp, path, error);
    if (error) {
        fs::remove(temp, error);
        throw Error(Status::Unwritable, "cannot write " + path + ": " + error.message());
    }
}

std::string page(const std::vector<DemoItem>& items, const std::vector<std::string>& whats,
                 float rate, uint32_t seed, const std::string& more) {
    std::ostringstream h;
    h << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      << "<title>qnhost demonstration</title>\n<style>\n"
      << "body{font-family:sans-serif;max-width:1200px;margin:2em auto;padding:0 1em;color:#222}\n"
      << "section{border-top:1px solid #ccc;padding:1em 0}\n"
      << "img{max-width:100%;height:auto;border:1px solid #eee}\n"
      << ".players{display:flex;gap:2em;flex-wrap:wrap;margin:.5em 0}\n"
      << ".players figure{margin:0}\ncode{background:#f4f4f4;padding:0 .2em}\n"
      << "</style>\n</head>\n<body>\n<h1>qnhost demonstration</h1>\n"
      << "<p>A test signal made by <code>qnhost demo</code> (a drum-like pulse train, a saw "
      << "sweep and a ramp; " << rate << " Hz, seed " << seed
      << ") through each of the nine plug-ins. Levels are in volts: one sample unit is 10 V.</p>\n";
    for (size_t i = 0; i < items.size(); ++i) {
        const DemoItem& it = items[i];
        h << "<section id=\"" << htmlEscape(fs::path(it.plot).stem().string()) << "\">\n"
          << "<h2>" << htmlEscape(it.module) << "</h2>\n"
          << "<p>" << htmlEscape(whats[i]) << "</p>\n"
          << "<p>Plug-in <code>" << htmlEscape(it.file)
          << "</code>; settings: " << htmlEscape(it.settings.empty() ? "defaults" : it.settings)
          << "</p>\n"
          << "<div class=\"players\">\n"
          << "<figure><figcaption>before: <a href=\"" << htmlEscape(it.before) << "\">"
          << htmlEscape(it.before) << "</a></figcaption><audio controls preload=\"none\" src=\""
          << htmlEscape(it.before) << "\"></audio></figure>\n"
          << "<figure><figcaption>after: <a href=\"" << htmlEscape(it.after) << "\">"
          << htmlEscape(it.after) << "</a></figcaption><audio controls preload=\"none\" src=\""
          << htmlEscape(it.after) << "\"></audio></figure>\n"
          << "</div>\n<img src=\"" << htmlEscape(it.plot) << "\" alt=\"" << htmlEscape(it.module)
          << " plot\">\n</section>\n";
    }
    h << more << "</body>\n</html>\n";
    return h.str();
}

std::string settingsText(const Entry& e) {
    std::string text;
    auto add = [&](const std::string& s) { text += (text.empty() ? "" : ", ") + s; };
    for (const Setting& s : e.settings) add(std::string(s.pin) + " = " + s.value);
    if (e.steps.pin) {
        std::string list;
        for (const char* v : e.steps.values)
            list += (list.empty() ? "" : ", then ") + std::string(v);
        add(std::string(e.steps.pin) + " = " + list);
    }
    if (e.sweep.pin)
        add(std::string(e.sweep.pin) + " from " + e.sweep.from + " to " + e.sweep.to +
            (e.sweep.back ? " and back" : ""));
    return text;
}

}  // namespace

std::vector<float> demoTestSignal(float sampleRate, uint32_t seed) {
    const double rate = sampleRate;
    const int64_t length = static_cast<int64_t>(kRampEnd * rate);
    std::vector<float> s(length, 0.0f);
    // The engine's output is fixed by the standard (a distribution's is not), so a seed gives
    // the same noise with every standard library.
    std::mt19937 random(seed);
    auto noise = [&random] { return random() / 4294967295.0 * 2.0 - 1.0; };

    // A drum-like pulse train: kicks on the beats, a snare on two and four, a hat on every eighth.
    const double beat = 0.5;
    for (int64_t n = 0; n < static_cast<int64_t>(kDrumsEnd * rate); ++n) {
        const double t = n / rate;
        const double intoBeat = std::fmod(t, beat);
        const int beatNumber = static_cast<int>(t / beat);
        const double intoEighth = std::fmod(t, beat / 2.0);
        const double hiss = noise();
        double v = kick(intoBeat);
        if (beatNumber % 2 == 1)
            v += (0.3 * hiss + 0.2 * std::sin(2.0 * kPi * 185.0 * intoBeat)) *
                 std::exp(-intoBeat / 0.07);
        v += 0.12 * hiss * std::exp(-intoEighth / 0.015);
        s[n] = static_cast<float>(v);
    }
    // Drums peak at 8 V, so nothing in the test signal reaches a player's full scale.
    const int64_t drumsEnd = static_cast<int64_t>(kDrumsEnd * rate);
    float drumPeak = 0.0f;
    for (int64_t n = 0; n < drumsEnd; ++n) drumPeak = std::max(drumPeak, std::fabs(s[n]));
    if (drumPeak > 0.0f)
        for (int64_t n = 0; n < drumsEnd; ++n) s[n] *= 0.8f / drumPeak;
    // A saw sweeping from 55 Hz to 1760 Hz, five octaves, exponentially.
    double phase = 0.0;
    const int64_t sweepStart = static_cast<int64_t>(kDrumsEnd * rate);
    const int64_t sweepEnd = static_cast<int64_t>(kSweepEnd * rate);
    for (int64_t n = sweepStart; n < sweepEnd; ++n) {
        const double x =
            static_cast<double>(n - sweepStart) / static_cast<double>(sweepEnd - sweepStart);
        const double f = 55.0 * std::pow(2.0, 5.0 * x);
        phase += f / rate;
        phase -= std::floor(phase);
        s[n] = static_cast<float>(0.4 * (2.0 * phase - 1.0));
    }
    // A ramp from -5 V to +5 V.
    for (int64_t n = sweepEnd; n < length; ++n) {
        const double x =
            static_cast<double>(n - sweepEnd) / static_cast<double>(length - 1 - sweepEnd);
        s[n] = static_cast<float>(-0.5 + x);
    }
    return s;
}

std::vector<DemoItem> runDemo(const DemoOptions& options) {
    std::error_code error;
    fs::create_directories(options.outFolder, error);
    if (!fs::is_directory(options.outFolder, error))
        throw Error(Status::Unwritable, "cannot make the output folder " + options.outFolder +
                                            "; give another one with --out");

    // Every plug-in under the folder, by id.
    std::map<std::string, std::shared_ptr<AnyPlugin>> byId;
    for (const std::string& path : findPluginFiles(options.pluginFolder)) {
        LoadError loadError;
        auto plugin = AnyPlugin::load(path, &loadError);
        if (plugin) byId.emplace(plugin->description().id, plugin);
    }

    const float rate = options.sampleRate;
    const std::vector<float> mono = demoTestSignal(rate, options.seed);
    const int64_t length = static_cast<int64_t>(mono.size());
    // The stereo source: the right side is the signal a little later and a fifth of it
    // inverted, so mono, stereo and wider than stereo sound apart.
    std::vector<float> right(length);
    const int64_t delay = static_cast<int64_t>(0.011 * rate);
    for (int64_t n = 0; n < length; ++n)
        right[n] = (n >= delay ? mono[n - delay] : 0.0f) * 0.8f - 0.2f * mono[n];

    std::vector<DemoItem> items;
    std::vector<std::string> whats;
    int number = 0;
    for (const Entry& e : entries()) {
        ++number;
        auto found = byId.find(e.id);
        if (found == byId.end())
            throw Error(Status::NotAPlugin, std::string("no plug-in with the id \"") + e.id +
                                                "\" under " + options.pluginFolder +
                                                "; build them first (bash scripts/demo) or give "
                                                "their folder with --plugins");
        AnyPlugin& plugin = *found->second;
        const PluginDescription& d = plugin.description();

        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "%02d_", number);
        DemoItem item;
        item.module = d.name;
        item.file = fs::path(d.path).filename().string();
        item.settings = settingsText(e);
        item.before = prefix + std::string(e.slug) + "_before.wav";
        item.after = prefix + std::string(e.slug) + "_after.wav";
        item.plot = prefix + std::string(e.slug) + ".png";

        PlotOptions plot;
        plot.sampleRate = rate;
        session::RenderJob job;
        job.sampleRate = rate;
        job.blockSize = 256;
        job.length = length;
        std::vector<std::vector<float>> before;
        switch (e.feed) {
            case Feed::Mono:
                before = {mono};
                break;
            case Feed::Stereo:
                before = {mono, right};
                break;
            case Feed::Gates:
                before = {gatePattern(rate, length)};
                break;
        }
        job.streams = session::feedInPinOrder(d, before);
        // The gate pattern is drawn as it was played; the other pictures keep their own
        // signals, which show the module more plainly than the test signal would.
        if (e.feed == Feed::Gates)
            for (const session::Stream& s : job.streams) plot.inputs[s.pin] = s.samples;

        for (const Setting& s : e.settings) {
            const PinDescription& pin = pinNamed(d, s.pin);
            const double value = session::parseValue(pin, s.value);
            job.values.push_back({pin.number, value});
            plot.values[pin.number] = value;
        }
        if (e.steps.pin) {
            const PinDescription& pin = pinNamed(d, e.steps.pin);
            const size_t count = e.steps.values.size();
            for (size_t k = 0; k < count; ++k) {
                const double value = session::parseValue(pin, e.steps.values[k]);
                plot.curves.push_back(value);
                if (k == 0)
                    job.values.push_back({pin.number, value});
                else
                    job.automation.push_back(
                        {static_cast<int64_t>(length * k / count), pin.number, value});
            }
        }
        if (e.sweep.pin) {
            const PinDescription& pin = pinNamed(d, e.sweep.pin);
            const double from = session::parseValue(pin, e.sweep.from);
            const double to = session::parseValue(pin, e.sweep.to);
            const int64_t every = static_cast<int64_t>(0.005 * rate);
            job.values.push_back({pin.number, from});
            if (!e.sweep.back) plot.ramps.push_back({pin.number, from, to});
            for (int64_t at = every; at < length; at += every) {
                double x = static_cast<double>(at) / static_cast<double>(length);
                if (e.sweep.back) x = x < 0.5 ? 2.0 * x : 2.0 - 2.0 * x;
                job.automation.push_back({at, pin.number, from + (to - from) * x});
            }
        }

        const auto started = std::chrono::steady_clock::now();
        session::RenderResult result = session::render(plugin, job);
        item.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        item.asleepShare = result.asleepShare();

        session::AudioData in;
        in.sampleRate = rate;
        in.channels = before;
        session::writeAudio((fs::path(options.outFolder) / item.before).string(), in);
        session::AudioData out;
        out.sampleRate = rate;
        out.channels = result.outputs;
        session::writeAudio((fs::path(options.outFolder) / item.after).string(), out);

        plotToFile(plugin, plot, (fs::path(options.outFolder) / item.plot).string());
        if (options.verbose)
            std::fprintf(stderr, "%s: rendered in %.2f s, asleep %.0f %%\n", item.module.c_str(),
                         item.seconds, 100.0 * item.asleepShare);
        items.push_back(item);
        whats.push_back(e.what);
        if (options.progress) options.progress(number, static_cast<int>(entries().size()));
    }

    // Then patches of several modules wired together (demo_patches.cpp).
    const DemoPatches patches = runDemoPatches(options, mono, number + 1);
    writeText((fs::path(options.outFolder) / "index.html").string(),
              page(items, whats, rate, options.seed, patches.html));
    items.insert(items.end(), patches.items.begin(), patches.items.end());
    return items;
}

}  // namespace qnhost
