// qnhost patch PATCH.toml -o OUT.wav: a patch of wired modules rendered as the host
// application runs its patch window; qnhost patch --check PATCH.toml checks it only.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "audio_file.h"
#include "console.h"
#include "output_file.h"
#include "patch.h"
#include "patch_graph.h"
#include "patch_render.h"
#include "session.h"

namespace qnhost::cli {

namespace {

using session::Error;
using session::Status;

struct Args {
    std::string patch;
    std::string output;
    int32_t block = 64;
    double tail = 0.0;
    double seconds = -1.0;
    std::vector<std::string> sets;
    std::string graph;
    std::string format;
    bool check = false;
};

std::string percent(double share) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f%%", 100.0 * share);
    return text;
}

// What feeds each input, for --verbose.
void tellFeeds(const patch::Patch& p) {
    std::string order;
    for (int m : p.order) order += (order.empty() ? "" : ", ") + p.modules[size_t(m)].name;
    detail("order: " + order);
    for (const patch::Input& in : p.inputs)
        detail("input " + in.name + ": " + in.describe() + (in.streams() ? " (streaming)" : " (static)"));
    for (size_t m = 0; m < p.modules.size(); ++m) {
        const patch::Module& module = p.modules[m];
        for (const PinDescription& pin : module.description().pins) {
            if (!pin.input) continue;
            const std::string name = module.name + "." + pin.name;
            if (const patch::Wire* w = p.wireInto(int(m), pin.number)) {
                detail(name + " <- " + p.name(w->from) + " (wire)");
                continue;
            }
            double v = pin.defaultValue;
            std::string from = "default";
            for (const patch::Setting& s : module.settings)
                if (s.pin == pin.number) {
                    v = s.value;
                    from = s.fromCommandLine ? "--set" : "set";
                }
            detail(name + " = " + session::formatNumber(v) + " (static, " + from + ")");
        }
    }
}

int64_t lengthOf(const Args& a, const patch::Patch& p) {
    double seconds = a.seconds >= 0.0 ? a.seconds : p.seconds;
    int64_t length = 0;
    if (seconds >= 0.0) length = std::llround(seconds * p.sampleRate);
    else if (p.longestFile >= 0) length = p.longestFile;
    else
        throw Error(Status::Usage, p.path + ": the patch has no input file to take its length from; give --seconds S "
                                            "or [output] seconds = S");
    return length + std::llround(a.tail * p.sampleRate);
}

void run(const Args& a) {
    if (a.check && (!a.output.empty() || !a.graph.empty()))
        throw Error(Status::Usage, "--check renders nothing, so it takes no -o or --graph");
    if (!a.check && a.output.empty())
        throw Error(Status::Usage, "give the output file with -o OUT.wav, or --check to check the patch only");
    session::SampleFormat format = session::SampleFormat::Default;
    if (!a.format.empty() && !session::parseSampleFormat(a.format, &format))
        throw Error(Status::Usage, "--format " + a.format + " is not one of float, double, pcm16, pcm24, pcm32");
    std::unique_ptr<patch::GraphFile> graph;
    if (!a.check) {
        session::checkAudioOutput(a.output);
        if (!a.graph.empty()) graph = std::make_unique<patch::GraphFile>(a.graph);
    }

    reportCrashes("a module of " + a.patch + " crashed while rendering: a fault of its plug-in, or a pin it uses that "
                  "its registration text leaves out (qnhost validate shows where); the unfinished output was removed");
    patch::ReadOptions options;
    options.pluginFolders = {QN_MODULES_DIR};
    options.sets = a.sets;
    options.seed = static_cast<uint32_t>(cli::options().seed);
    const patch::Patch p = patch::readPatch(a.patch, options);
    const int64_t length = lengthOf(a, p);
    if (!a.check) {
        // Nothing the patch reads may be written over: the patch, its files, its plug-ins.
        std::vector<std::string> read = {p.path};
        for (const patch::Input& in : p.inputs)
            if (in.kind == patch::Input::Kind::File) read.push_back(in.file);
        for (const patch::Module& m : p.modules)
            for (const std::string& f : session::pluginFiles(m.loaded->description().path, m.loaded.get()))
                read.push_back(f);
        session::refuseOutputOverInput(a.output, read);
        if (!a.graph.empty()) {
            session::refuseOutputOverInput(a.graph, read);
            session::refuseOutputOverInput(a.graph, {a.output});
        }
    }
    tellFeeds(p);
    const std::string rate = session::formatNumber(p.sampleRate);
    if (a.check) {
        std::printf("%s: %zu input(s), %zu module(s), %zu wire(s), %zu output channel(s), %lld samples at %s Hz; "
                    "nothing wrong found\n",
                    p.path.c_str(), p.inputs.size(), p.modules.size(), p.wires.size(), p.channels.size(),
                    static_cast<long long>(length), rate.c_str());
        return;
    }

    patch::PatchRenderer renderer(p, a.block, length);
    const size_t channels = renderer.channels();
    session::AudioWriter writer(a.output, p.sampleRate, int(channels), format);
    // Whole blocks per write, about 1 MiB of samples, as render writes.
    const int64_t chunk =
        int64_t(a.block) * std::max<int64_t>(1, session::kChunkSamples / int64_t(std::max<size_t>(channels, 1)) / a.block);
    std::vector<std::vector<float>> out(channels, std::vector<float>(size_t(chunk)));
    std::vector<const float*> written(channels);
    for (size_t k = 0; k < channels; ++k) written[k] = out[k].data();
    Progress progress("patch");
    int64_t filled = 0;
    while (renderer.position() < length) {
        const int32_t n = int32_t(std::min<int64_t>(a.block, length - renderer.position()));
        renderer.process(n);
        for (size_t k = 0; k < channels; ++k) std::copy(renderer.channel(k), renderer.channel(k) + n, out[k].data() + filled);
        filled += n;
        if (filled + a.block > chunk || renderer.position() == length) {
            writer.write(written, filled);
            filled = 0;
            progress.update(renderer.position(), length);
        }
    }
    progress.finish();
    if (graph) graph->draw(patch::graphDot(p, [&](const patch::Source& s) { return renderer.streaming(s); }));
    writer.commit();
    if (graph) graph->commit();

    const double seconds = renderer.seconds();
    char line[512];
    std::snprintf(line, sizeof line,
                  "%s: %lld samples (%.3f s at %s Hz) in blocks of %d, %.3f s, %.1fx real time; %s: %zu channel(s)%s%s",
                  std::filesystem::path(a.patch).filename().string().c_str(), static_cast<long long>(length),
                  double(length) / p.sampleRate, rate.c_str(), a.block, seconds,
                  session::realTimeFactor(length, p.sampleRate, seconds), a.output.c_str(), channels,
                  graph ? "; graph " : "", graph ? graph->path().c_str() : "");
    note(line);
    size_t wName = 6, wPlugin = 7;
    for (const patch::Module& m : p.modules) {
        wName = std::max(wName, m.name.size());
        wPlugin = std::max(wPlugin, std::filesystem::path(m.description().path).filename().string().size());
    }
    std::snprintf(line, sizeof line, "  %-*s  %-*s  %9s  %9s  %6s  %s", int(wName), "MODULE", int(wPlugin), "PLUG-IN",
                  "TIME", "NS/SAMPLE", "SHARE", "ASLEEP OR IDLE");
    note(line);
    double modules = 0.0;
    auto row = [&](const std::string& name, const std::string& plugin, double time, const std::string& slept) {
        std::snprintf(line, sizeof line, "  %-*s  %-*s  %6.1f ms  %9.2f  %6s  %s", int(wName), name.c_str(), int(wPlugin),
                      plugin.c_str(), time * 1e3, length > 0 ? time * 1e9 / double(length) : 0.0,
                      percent(seconds > 0.0 ? time / seconds : 0.0).c_str(), slept.c_str());
        note(line);
    };
    for (int m : p.order) {
        const patch::Module& module = p.modules[size_t(m)];
        const patch::ModuleTiming& t = renderer.timing(size_t(m));
        modules += t.seconds;
        row(module.name, std::filesystem::path(module.description().path).filename().string(), t.seconds,
            percent(t.blocks > 0 ? double(t.sleptBlocks) / double(t.blocks) : 0.0) + " of the blocks (" +
                percent(length > 0 ? double(t.asleepSamples) / double(length) : 0.0) + " of the samples)");
    }
    // The rest: the patch inputs' samples, handing them and the announcements on.
    row("(host)", "inputs, wires", std::max(0.0, seconds - modules), "");
}

}  // namespace

void addPatchCommand(CLI::App& app) {
    auto a = std::make_shared<Args>();
    CLI::App* cmd = app.add_subcommand("patch", "Render a patch of wired modules from a TOML file, as the host runs it");
    cmd->add_option("PATCH", a->patch, "The patch file (TOML)")->required();
    cmd->add_option("-o,--output", a->output, "Output audio file: the channels [output] names, in order");
    cmd->add_flag("--check", a->check, "Check the patch (plug-ins, pins, values, wires, files) and render nothing");
    cmd->add_option("--block", a->block, "Samples per block")->check(CLI::Range(1, 65536))->capture_default_str();
    cmd->add_option("--tail", a->tail, "Seconds to render after the length")
        ->check(finiteRange(0.0, 86400.0))
        ->capture_default_str();
    cmd->add_option("--seconds", a->seconds,
                    "The length in seconds, in place of the longest input file or [output] seconds")
        ->check(finiteRange(0.0, 86400.0));
    cmd->add_option("--set", a->sets,
                    "MODULE.PIN=VALUE: a static value for an unwired input, over the patch's own set (values as "
                    "for render --set)");
    cmd->add_option("--graph", a->graph, "FILE.svg or FILE.png: draw the patch, wires marked as at the end (Graphviz)");
    cmd->add_option("--format", a->format,
                    "Sample format: float, double, pcm16, pcm24, pcm32 (default: 32-bit float; FLAC 24-bit)");
    cmd->footer(std::string(
                    "\nExample:\n"
                    "  qnhost patch examples/patches/sequenced_filter.toml -o out.wav --graph patch.svg\n"
                    "  qnhost patch --check my_patch.toml\n\n"
                    "The patch file (the README has every key):\n"
                    "  [input.NAME]   file = \"drums.wav\" (channel = N), or source = \"silence\", \"constant\" (value),\n"
                    "                 \"noise\" (seed, level), \"sine\" or \"saw\" (frequency, level), \"pulse\"\n"
                    "                 (frequency, width, level)\n"
                    "  [module.NAME]  plugin = \"Stepper.so\" (beside the patch, absolute, or found where qnhost list\n"
                    "                 looks), set = { PIN = \"VALUE\", ... } (values as for render --set)\n"
                    "  [[wire]]       from = \"MODULE.PIN\" or an input's name, to = \"MODULE.PIN\" (or a list)\n"
                    "  [output]       channels = [\"MODULE.PIN\", ...], sample_rate, seconds\n\n"
                    "Modules run block by block, each after everything that feeds it; a wire hands samples on within\n"
                    "the block, and an output announced static reaches its inputs as a static value at that sample.\n"
                    "Asleep or idle modules are not called and hold their outputs. Output formats by extension: ") +
                session::kAudioExtensionsHelp + ".");
    cmd->callback([a] { run(*a); });
}

}  // namespace qnhost::cli
