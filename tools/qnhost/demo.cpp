#include "demo.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>

#include "audio_file.h"
#include "demo_patches.h"
#include "html_text.h"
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
// Also the length of the whole signal. The marks are end times, so the saw lasts 2.5 s and the
// ramp 1.5 s.
constexpr double kRampEnd = 6.0;

// One plug-in of the demonstration, as its record's [demo] has it.
struct Entry {
    std::shared_ptr<AnyPlugin> plugin;
    const ModuleRecord::Demo* demo;
};

// ---- The test signal ------------------------------------------------------------------

// A kick: a sine falling from 170 Hz to 50 Hz (the phase is the integral of that
// frequency), dying away.
double kick(double t) {
    // The bracket counts cycles: 50 per second plus the extra ones from the fall, which approach
    // 120 * 0.03 = 3.6. It is 0 at t = 0, so the sine starts at zero and not with a jump.
    const double phase = 2.0 * kPi * (50.0 * t + 120.0 * 0.03 * (1.0 - std::exp(-t / 0.03)));
    // After a beat of 0.5 s the envelope is down to about 0.036, so the next kick cuts off a
    // remainder of at most 0.02.
    return 0.55 * std::sin(phase) * std::exp(-t / 0.15);
}

// Works out each sample from its time alone. The 16 slots last 2 s, so the pattern plays three
// times in the 6 s of the demonstration.
std::vector<float> gatePattern(float rate, int64_t length) {
    // Sixteenth notes at 120 beats a minute; x plays, . rests.
    const char* pattern = "x.x.xx.xx..xx.x.";
    const double sixteenth = 0.125;
    std::vector<float> gate(length, 0.0f);
    for (int64_t n = 0; n < length; ++n) {
        const double t = n / static_cast<double>(rate);
        const int64_t slot = static_cast<int64_t>(t / sixteenth);
        // At t = 0.30 s the slot is 2, an x, and into is 0.05, so the gate is high; at 0.32 s into
        // is 0.07 and it is low. As 60 ms is shorter than a slot, two x in a row still give two
        // rising edges.
        const double into = t - slot * sixteenth;
        gate[n] = pattern[slot % 16] == 'x' && into < 0.06 ? 0.5f : 0.0f;  // 5 V for 60 ms
    }
    return gate;
}

// ---- Helpers --------------------------------------------------------------------------

// The record's pins are resolved against the plug-in's, so each names one of them.
const PinDescription& pinOf(const PluginDescription& d, const RecordPin& pin) { return *d.pin(pin.number); }

// "nine" for 9: the page counts its plug-ins in words.
std::string countText(size_t n) {
    static const char* const words[] = {"no",    "one",   "two",    "three",    "four",    "five",   "six",
                                        "seven", "eight", "nine",   "ten",      "eleven",  "twelve", "thirteen",
                                        "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen", "twenty"};
    return n < sizeof words / sizeof *words ? words[n] : std::to_string(n);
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
      << ") through each of the " << countText(items.size())
      << " plug-ins. Levels are in volts: one sample unit is 10 V.</p>\n";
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

std::string settingsText(const ModuleRecord::Demo& e) {
    std::string text;
    auto add = [&](const std::string& s) { text += (text.empty() ? "" : ", ") + s; };
    for (const RecordSetting& s : e.settings) add(s.pin.name + " = " + s.value);
    if (e.stepsPin) {
        std::string list;
        for (const std::string& v : e.stepsValues) list += (list.empty() ? "" : ", then ") + v;
        add(e.stepsPin->name + " = " + list);
    }
    if (e.sweepPin)
        add(e.sweepPin->name + " from " + e.sweepFrom + " to " + e.sweepTo + (e.sweepBack ? " and back" : ""));
    return text;
}

// Every plug-in under the folder whose record has [demo], in the records' order (one per
// id: the first file found). A record that cannot be read stops the demonstration.
std::vector<Entry> entries(const std::string& folder) {
    std::vector<Entry> out;
    std::set<std::string> ids;
    for (const std::string& path : findPluginFiles(folder)) {
        LoadError loadError;
        auto plugin = AnyPlugin::load(path, &loadError);
        if (!plugin || !ids.insert(plugin->description().id).second) continue;
        const ModuleRecord* record = session::moduleRecord(plugin->description());
        if (record && record->demo) out.push_back({plugin, &*record->demo});
    }
    std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
        return a.demo->order != b.demo->order ? a.demo->order < b.demo->order : a.demo->slug < b.demo->slug;
    });
    return out;
}

}  // namespace

// Fills the buffer in time order: at 48 kHz the drums take samples 0 to 95999, the saw 96000 to
// 215999 and the ramp 216000 to 287999. The seed changes only the drums.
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
        // Drawn for every drum sample, even where it ends up nearly silent, so sample n gets the
        // same number whatever the beat does. Snare and hat share it.
        const double hiss = noise();
        double v = kick(intoBeat);
        // Beats count from 0, so 1 and 3 are the second and fourth, at 0.5 s and 1.5 s.
        if (beatNumber % 2 == 1)
            v += (0.3 * hiss + 0.2 * std::sin(2.0 * kPi * 185.0 * intoBeat)) *
                 std::exp(-intoBeat / 0.07);
        v += 0.12 * hiss * std::exp(-intoEighth / 0.015);
        s[n] = static_cast<float>(v);
    }
    // Drums peak at 8 V, so nothing in the test signal reaches a player's full scale.
    const int64_t drumsEnd = static_cast<int64_t>(kDrumsEnd * rate);
    // The peak is known only when the drums are complete, hence the second pass. Silence is left
    // alone, which avoids a division by zero.
    float drumPeak = 0.0f;
    for (int64_t n = 0; n < drumsEnd; ++n) drumPeak = std::max(drumPeak, std::fabs(s[n]));
    if (drumPeak > 0.0f)
        for (int64_t n = 0; n < drumsEnd; ++n) s[n] *= 0.8f / drumPeak;
    // A saw sweeping from 55 Hz to 1760 Hz, five octaves, exponentially.
    double phase = 0.0;
    const int64_t sweepStart = static_cast<int64_t>(kDrumsEnd * rate);
    const int64_t sweepEnd = static_cast<int64_t>(kSweepEnd * rate);
    for (int64_t n = sweepStart; n < sweepEnd; ++n) {
        // x runs from 0 to just below 1. Halfway, f is 55 * 2^2.5, about 311 Hz: the middle in
        // octaves, not in hertz.
        const double x =
            static_cast<double>(n - sweepStart) / static_cast<double>(sweepEnd - sweepStart);
        const double f = 55.0 * std::pow(2.0, 5.0 * x);
        // Adding up f / rate keeps the phase continuous while the frequency moves; multiplying the
        // current f by the time would give a wrong pitch. Taking off the floor keeps the phase
        // between 0 and 1, so the saw spans -0.4 to 0.4, or 4 V either way.
        phase += f / rate;
        phase -= std::floor(phase);
        s[n] = static_cast<float>(0.4 * (2.0 * phase - 1.0));
    }
    // A ramp from -5 V to +5 V.
    for (int64_t n = sweepEnd; n < length; ++n) {
        // Dividing by one less than the number of samples makes the last one reach +0.5: at 48 kHz
        // both n - sweepEnd and the divisor are then 71999.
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

    const std::vector<Entry> shown = entries(options.pluginFolder);
    if (shown.empty())
        throw Error(Status::NotAPlugin, "no plug-in under " + options.pluginFolder +
                                            " has a demonstration in its module record; build them first "
                                            "(bash scripts/demo) or give their folder with --plugins");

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
    for (const Entry& entry : shown) {
        ++number;
        AnyPlugin& plugin = *entry.plugin;
        const PluginDescription& d = plugin.description();
        const ModuleRecord::Demo& e = *entry.demo;

        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "%02d_", number);
        DemoItem item;
        item.module = d.name;
        item.file = fs::path(d.path).filename().string();
        item.settings = settingsText(e);
        item.before = prefix + e.slug + "_before.wav";
        item.after = prefix + e.slug + "_after.wav";
        item.plot = prefix + e.slug + ".png";

        PlotOptions plot;
        plot.sampleRate = rate;
        session::RenderJob job;
        job.sampleRate = rate;
        job.blockSize = 256;
        job.length = length;
        std::vector<std::vector<float>> before;
        const bool gates = e.feed == "gates";
        if (gates) before = {gatePattern(rate, length)};
        else if (e.feed == "stereo") before = {mono, right};
        else before = {mono};
        job.streams = session::feedInPinOrder(d, before);
        // The gate pattern is drawn as it was played; the other pictures keep their own
        // signals, which show the module more plainly than the test signal would.
        if (gates)
            for (const session::Stream& s : job.streams) plot.inputs[s.pin] = s.samples;

        for (const RecordSetting& s : e.settings) {
            const PinDescription& pin = pinOf(d, s.pin);
            const double value = session::parseValue(pin, s.value);
            job.values.push_back({pin.number, value});
            plot.values[pin.number] = value;
        }
        if (e.stepsPin) {
            const PinDescription& pin = pinOf(d, *e.stepsPin);
            const size_t count = e.stepsValues.size();
            for (size_t k = 0; k < count; ++k) {
                const double value = session::parseValue(pin, e.stepsValues[k]);
                plot.curves.push_back(value);
                if (k == 0)
                    job.values.push_back({pin.number, value});
                else
                    job.automation.push_back(
                        {static_cast<int64_t>(length * k / count), pin.number, value});
            }
        }
        if (e.sweepPin) {
            const PinDescription& pin = pinOf(d, *e.sweepPin);
            const double from = session::parseValue(pin, e.sweepFrom);
            const double to = session::parseValue(pin, e.sweepTo);
            const int64_t every = static_cast<int64_t>(0.005 * rate);
            job.values.push_back({pin.number, from});
            if (!e.sweepBack) plot.ramps.push_back({pin.number, from, to});
            for (int64_t at = every; at < length; at += every) {
                double x = static_cast<double>(at) / static_cast<double>(length);
                if (e.sweepBack) x = x < 0.5 ? 2.0 * x : 2.0 - 2.0 * x;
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
        whats.push_back(e.text);
        if (options.progress) options.progress(number, static_cast<int>(shown.size()));
    }

    // Then patches of several modules wired together (demo_patches.cpp).
    const DemoPatches patches = runDemoPatches(options, mono, number + 1);
    session::writeOutput((fs::path(options.outFolder) / "index.html").string(),
                         page(items, whats, rate, options.seed, patches.html));
    items.insert(items.end(), patches.items.begin(), patches.items.end());
    return items;
}

}  // namespace qnhost
