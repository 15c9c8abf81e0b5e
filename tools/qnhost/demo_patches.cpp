#include "demo_patches.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "audio_file.h"
#include "figure.h"
#include "html_text.h"
#include "patch.h"
#include "patch_graph.h"
#include "patch_render.h"
#include "plot.h"
#include "session.h"

namespace qnhost {
namespace {

namespace fs = std::filesystem;
using session::Error;
using session::Status;

// The test signal's drums, its first two seconds, played twice.
constexpr double kDrumSeconds = 2.0;

struct Shown {
    size_t channel;     // of the patch's output channels
    const char* title;  // the panel's
    bool audio;         // an envelope of its extremes; otherwise the level itself
};

struct DemoPatch {
    const char* slug;
    const char* title;
    const char* what;  // for the page: what is heard
    bool stereo;       // the input file: the drums in stereo, or mono
    const char* text;  // the patch; @IN@ is the input file
    size_t heard;      // the output channels written to the after file: the first this many
    std::vector<Shown> shown;
};

const std::vector<DemoPatch>& demoPatches() {
    static const std::vector<DemoPatch> table = {
        {"sequenced_filter", "Patch: a sequenced, resonant filter",
         "The drums through the ladder filter at high resonance, its cutoff moved by an eight-step sequence "
         "clocked in sixteenths: each step reaches the filter at the sample of its clock edge.",
         false,
         R"(# The drums through a resonant ladder filter whose cutoff an eight-step sequence moves,
# clocked in sixteenths at 120 beats a minute.
[input.drums]
file = "@IN@"

[input.clock]
source = "pulse"
frequency = 8
width = 0.25

[module.seq]
plugin = "Stepper.so"
set = { steps = "0.8", "1" = "1V", "2" = "3.5V", "3" = "2V", "4" = "6V", "5" = "1.5V", "6" = "4.5V", "7" = "2.5V", "8" = "7V" }

[module.filter]
plugin = "MoxMvcflLp2.so"
set = { Resonance = "8.5V" }

[[wire]]
from = "clock"
to = "seq.gate"

[[wire]]
from = "seq.out"
to = "filter.Cutoff"

[[wire]]
from = "drums"
to = "filter.Signal In"

[output]
channels = ["filter.Signal Out", "seq.out", "drums"]
)",
         1,
         {{2, "before: the drums", true}, {1, "the sequence: seq.out (the filter's cutoff)", false},
          {0, "after: filter.Signal Out", true}}},
        {"follower_width", "Patch: a follower's envelope widening the stereo image",
         "The drums in stereo through the stereo balance in its width law, the width set by the peak "
         "follower's envelope of the drums: near mono between the hits, stereo on each.",
         true,
         R"(# The drums in stereo, their width set by their own envelope: the peak follower's output
# drives the stereo balance's balance input in the width law (0 V mono, 5 V stereo).
[input.left]
file = "@IN@"
channel = 1

[input.right]
file = "@IN@"
channel = 2

[module.follow]
plugin = "peak_follower/Module.so"
set = { Attack = "-3V", Release = "3V" }

[module.width]
plugin = "stereo_balance/Module.so"
set = { "Balance Mode" = "Width" }

[[wire]]
from = "left"
to = ["follow.Signal in", "width.Audio_L"]

[[wire]]
from = "right"
to = "width.Audio_R"

[[wire]]
from = "follow.Signal out"
to = "width.Balance +/-5"

[output]
channels = ["width.Left", "width.Right", "follow.Signal out", "left"]
)",
         2,
         {{3, "before: the drums (left)", true}, {2, "the envelope: follow.Signal out (the width)", false},
          {0, "after: width.Left", true}, {1, "after: width.Right", true}}},
    };
    return table;
}

void writeText(const std::string& path, const std::string& text) {
    session::writeOutput(path, text);
}

// Whether every plug-in the patch names is in the folder (by its file name, or its folder and
// file name): the page leaves out a patch of plug-ins that are not there, as it leaves out
// modules that are not built.
bool pluginsFound(const std::string& text, const std::vector<std::string>& files) {
    static const std::regex plugin("plugin = \"([^\"]+)\"");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), plugin); it != std::sregex_iterator(); ++it) {
        const std::string wanted = "/" + (*it)[1].str();
        const bool there = std::any_of(files.begin(), files.end(), [&](const std::string& f) {
            return f.size() >= wanted.size() && f.compare(f.size() - wanted.size(), wanted.size(), wanted) == 0;
        });
        if (!there) return false;
    }
    return true;
}

std::string replaced(std::string text, const std::string& key, const std::string& value) {
    for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    return text;
}

// A panel of one channel in volts: for audio the highest and lowest sample of each of a
// thousand stretches, which shows every hit at any length; otherwise the level itself.
Panel panelOf(const Shown& s, const std::vector<float>& samples, float rate) {
    Panel p;
    p.title = s.title;
    p.xLabel = "time (s)";
    p.yLabel = "level (V)";
    p.legend = Panel::Legend::None;
    const size_t n = samples.size();
    const size_t bins = std::min<size_t>(n, 1000);
    Curve high, low;
    high.color = low.color = s.audio ? "#1f5fa8" : "#b03020";
    high.width = low.width = 1.0;
    if (!s.audio) high.style = Curve::Style::Steps;
    for (size_t b = 0; b < bins; ++b) {
        const size_t from = n * b / bins, to = std::max(from + 1, n * (b + 1) / bins);
        const auto [lo, hi] = std::minmax_element(samples.begin() + long(from), samples.begin() + long(to));
        const double t = double(from) / rate;
        high.x.push_back(t);
        high.y.push_back(10.0 * (s.audio ? *hi : samples[from]));
        low.x.push_back(t);
        low.y.push_back(10.0 * *lo);
    }
    p.curves.push_back(std::move(high));
    if (s.audio) p.curves.push_back(std::move(low));
    return p;
}

std::string section(const DemoItem& item, const DemoPatch& p, const std::string& patchFile, const std::string& graph,
                    const std::string& text) {
    std::string h;
    h += "<section id=\"" + htmlEscape(fs::path(item.plot).stem().string()) + "\">\n";
    h += "<h2>" + htmlEscape(p.title) + "</h2>\n<p>" + htmlEscape(p.what) + "</p>\n";
    h += "<p>Patch <a href=\"" + htmlEscape(patchFile) + "\"><code>" + htmlEscape(patchFile) +
         "</code></a>, rendered by <code>qnhost patch</code>: <code>qnhost patch " + htmlEscape(patchFile) + " -o " +
         htmlEscape(item.after) + " --graph " + htmlEscape(graph) + "</code> in this folder renders it again.</p>\n";
    h += "<div class=\"players\">\n";
    for (const auto& [label, file] : {std::pair<const char*, std::string>{"before", item.before}, {"after", item.after}})
        h += "<figure><figcaption>" + std::string(label) + ": <a href=\"" + htmlEscape(file) + "\">" + htmlEscape(file) +
             "</a></figcaption><audio controls preload=\"none\" src=\"" + htmlEscape(file) + "\"></audio></figure>\n";
    h += "</div>\n<img src=\"" + htmlEscape(item.plot) + "\" alt=\"" + htmlEscape(p.title) + ": plot\">\n";
    h += "<p><img src=\"" + htmlEscape(graph) + "\" alt=\"" + htmlEscape(p.title) + ": the patch\"></p>\n";
    h += "<details><summary>The patch file</summary><pre>" + htmlEscape(text) + "</pre></details>\n</section>\n";
    return h;
}

}  // namespace

DemoPatches runDemoPatches(const DemoOptions& options, const std::vector<float>& testSignal, int firstNumber) {
    patch::checkGraphviz();
    const float rate = options.sampleRate;
    const int64_t drums = std::min<int64_t>(int64_t(kDrumSeconds * rate), int64_t(testSignal.size()));
    std::vector<float> mono;
    for (int k = 0; k < 2; ++k) mono.insert(mono.end(), testSignal.begin(), testSignal.begin() + drums);
    // The right side as the demonstration's stereo source has it: later, with a little of
    // the left inverted.
    const int64_t delay = int64_t(0.011 * rate);
    std::vector<float> right(mono.size());
    for (size_t n = 0; n < mono.size(); ++n)
        right[n] = (int64_t(n) >= delay ? mono[n - size_t(delay)] : 0.0f) * 0.8f - 0.2f * mono[n];

    DemoPatches out;
    int number = firstNumber;
    const std::vector<std::string> plugins = findPluginFiles(options.pluginFolder);
    for (const DemoPatch& p : demoPatches()) {
        if (!pluginsFound(p.text, plugins)) {
            if (options.verbose) std::fprintf(stderr, "%s: left out, its plug-ins are not all there\n", p.title);
            continue;
        }
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "%02d_", number++);
        const fs::path folder(options.outFolder);
        DemoItem item;
        item.module = p.title;
        item.file = prefix + std::string(p.slug) + ".toml";
        item.before = prefix + std::string(p.slug) + "_before.wav";
        item.after = prefix + std::string(p.slug) + "_after.wav";
        item.plot = prefix + std::string(p.slug) + ".png";
        const std::string graphFile = prefix + std::string(p.slug) + "_graph.svg";

        session::AudioData in;
        in.sampleRate = rate;
        in.channels = p.stereo ? std::vector<std::vector<float>>{mono, right} : std::vector<std::vector<float>>{mono};
        session::writeAudio((folder / item.before).string(), in);
        const std::string text = replaced(p.text, "@IN@", item.before);
        writeText((folder / item.file).string(), text);

        patch::ReadOptions read;
        read.pluginFolders = {options.pluginFolder};
        read.seed = options.seed;
        const patch::Patch patch = patch::readPatch((folder / item.file).string(), read);
        const auto started = std::chrono::steady_clock::now();
        patch::PatchRenderer renderer(patch, 64, patch.longestFile);
        std::vector<std::vector<float>> channels(renderer.channels());
        while (renderer.position() < renderer.length()) {
            const int32_t n = int32_t(std::min<int64_t>(64, renderer.length() - renderer.position()));
            renderer.process(n);
            for (size_t k = 0; k < channels.size(); ++k)
                channels[k].insert(channels[k].end(), renderer.channel(k), renderer.channel(k) + n);
        }
        item.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

        session::AudioData after;
        after.sampleRate = rate;
        after.channels.assign(channels.begin(), channels.begin() + long(std::min(p.heard, channels.size())));
        session::writeAudio((folder / item.after).string(), after);

        Figure figure;
        figure.title = p.title;
        figure.columns = 1;
        figure.panelHeight = 240;
        for (const Shown& s : p.shown) figure.panels.push_back(panelOf(s, channels[s.channel], rate));
        drawFigureFile(figure, (folder / item.plot).string());

        patch::GraphFile graph((folder / graphFile).string());
        graph.draw(patch::graphDot(patch, [&](const patch::Source& s) { return renderer.streaming(s); }));
        graph.commit();

        out.html += section(item, p, item.file, graphFile, text);
        out.items.push_back(item);
        if (options.verbose) std::fprintf(stderr, "%s: rendered in %.2f s\n", item.module.c_str(), item.seconds);
    }
    return out;
}

}  // namespace qnhost
