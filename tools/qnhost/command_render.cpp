// qnhost render PLUGIN -i IN.wav -o OUT.wav: audio files through a plug-in, as the host
// application would run it.
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "audio_file.h"
#include "console.h"
#include "session.h"

namespace qnhost::cli {

namespace {

using session::Error;
using session::Status;

struct Args {
    std::string plugin;
    std::vector<std::string> inputs;
    std::string output;
    std::vector<std::string> sets;
    std::vector<std::string> maps;
    std::string automate;
    int32_t block = 64;
    double tail = 0.0;
    std::string format;
};

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::error_code ec;
    if (!in || std::filesystem::is_directory(path, ec))
        throw Error(Status::Unreadable, "cannot read the automation file " + path + "; check the path");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Fails early, before a long render, when the output's folder cannot take the file.
void checkWritable(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_directory(path, ec))
        throw Error(Status::Unwritable, "cannot write " + path + ": it is a folder; give a file name");
    fs::path folder = fs::path(path).parent_path();
    if (folder.empty()) folder = ".";
    if (!fs::is_directory(folder, ec))
        throw Error(Status::Unwritable, "cannot write " + path + ": there is no folder " + folder.string());
    if (access(folder.c_str(), W_OK) != 0)
        throw Error(Status::Unwritable, "cannot write " + path + ": the folder " + folder.string() + " is not writable");
}

const char* formatName(session::SampleFormat f, const std::string& path) {
    switch (f) {
        case session::SampleFormat::Float: return "32-bit float";
        case session::SampleFormat::Double: return "64-bit float";
        case session::SampleFormat::Pcm16: return "16-bit";
        case session::SampleFormat::Pcm24: return "24-bit";
        case session::SampleFormat::Pcm32: return "32-bit integer";
        default: break;
    }
    const std::string ext = std::filesystem::path(path).extension().string();
    if (ext == ".flac" || ext == ".FLAC") return "24-bit";
    if (ext == ".ogg" || ext == ".OGG") return "Vorbis";
    return "32-bit float";
}

// Samples read from each file and written at a time (1 MiB of floats): fewer, larger reads
// and writes cost the kernel far less per sample than 8192 frames did, and larger ones
// than this save little more.
constexpr int64_t kChunkSamples = int64_t(1) << 18;

// Where a fed pin's samples come from.
struct Source {
    size_t file;  // index into the readers
    int channel;  // from 0
};

void run(const Args& a) {
    auto plugin = session::loadPlugin(a.plugin);
    const PluginDescription& d = plugin->description();

    session::SampleFormat format = session::SampleFormat::Default;
    if (!a.format.empty() && !session::parseSampleFormat(a.format, &format))
        throw Error(Status::Usage, "--format " + a.format + " is not one of float, double, pcm16, pcm24, pcm32");
    checkWritable(a.output);
    if (!session::knownAudioExtension(a.output))
        throw Error(Status::Usage, "cannot tell the audio format of " + a.output + " from its extension; use one of " +
                                       session::kAudioExtensionsHelp);

    // Inputs are opened for their headers here and read block by block while rendering.
    std::vector<std::unique_ptr<session::AudioReader>> readers;
    auto open = [&](const std::string& path) -> size_t {
        for (size_t k = 0; k < readers.size(); ++k)
            if (readers[k]->path() == path) return k;
        readers.push_back(std::make_unique<session::AudioReader>(path));
        return readers.size() - 1;
    };
    for (const std::string& path : a.inputs) open(path);

    std::vector<session::PinValue> values;
    for (const std::string& s : a.sets) values.push_back(session::parseAssignment(d, s));

    session::RenderJob job;
    job.blockSize = a.block;
    std::vector<Source> sources;     // one per job stream
    std::vector<std::string> feeds;  // for --verbose
    if (!a.maps.empty()) {
        for (const std::string& m : a.maps) {
            const auto eq = m.find_last_of('=');
            const auto colon = m.find_last_of(':');
            if (eq == std::string::npos || colon == std::string::npos || colon < eq)
                throw Error(Status::Usage, "--map " + m + " is not PIN=FILE:CHANNEL; write for example --map \"" +
                                               (d.audioInputs().empty() ? std::string("Signal In")
                                                                        : d.audioInputs().front()->name) +
                                               "=in.wav:1\"");
            const PinDescription& pin = session::resolvePin(d, m.substr(0, eq));
            const std::string path = m.substr(eq + 1, colon - eq - 1);
            const size_t file = open(path);
            const int channels = readers[file]->channels();
            char* end = nullptr;
            const std::string ch = m.substr(colon + 1);
            const long channel = std::strtol(ch.c_str(), &end, 10);
            if (ch.empty() || *end != '\0' || channel < 1 || channel > channels)
                throw Error(Status::Usage, "--map " + m + ": " + path + " has " + std::to_string(channels) +
                                               " channel(s); CHANNEL counts from 1 to " + std::to_string(channels));
            job.streams.push_back(session::Stream{pin.number, {}});
            sources.push_back(Source{file, int(channel - 1)});
            feeds.push_back("pin " + session::pinLabel(pin) + " <- " + path + " channel " + std::to_string(channel));
        }
    } else {
        std::vector<int32_t> skip;
        for (const session::PinValue& v : values) skip.push_back(v.pin);
        // Every channel of every file, in order, to the audio inputs without a value in pin
        // order; the samples come from the files as the render goes.
        std::vector<Source> channels;
        for (size_t file = 0; file < readers.size(); ++file)
            for (int c = 0; c < readers[file]->channels(); ++c) channels.push_back(Source{file, c});
        job.streams = session::feedInPinOrder(d, std::vector<std::vector<float>>(channels.size()), skip);
        for (size_t k = 0; k < channels.size(); ++k) {
            const std::string name =
                readers[channels[k].file]->path() + " channel " + std::to_string(channels[k].channel + 1);
            if (k >= job.streams.size()) {
                note("note: " + name + " feeds no pin (" + d.name + " has no audio input left for it; see --map)");
                continue;
            }
            sources.push_back(channels[k]);
            feeds.push_back("pin " + session::pinLabel(*d.pin(job.streams[k].pin)) + " <- " + name);
        }
    }

    // One sample rate for all.
    const float rate = readers.front()->sampleRate();
    for (const auto& r : readers)
        if (r->sampleRate() != rate)
            throw Error(Status::SampleRateMismatch,
                        "the input files have different sample rates: " + readers.front()->path() + " is " +
                            session::formatNumber(rate) + " Hz, " + r->path() + " is " +
                            session::formatNumber(r->sampleRate()) + " Hz; resample them to one rate first");
    job.sampleRate = rate;
    job.values = values;
    if (!a.automate.empty()) job.automation = session::parseAutomation(d, readText(a.automate), rate, a.automate);
    job.tail = std::llround(a.tail * rate);

    for (const std::string& f : feeds) detail(f + " (streaming from sample 0)");
    for (const PinDescription& p : d.pins) {
        if (!p.input) continue;
        bool fed = false;
        for (const session::Stream& st : job.streams) fed = fed || st.pin == p.number;
        if (fed) continue;
        double v = p.defaultValue;
        std::string from = "default";
        for (const session::PinValue& pv : values)
            if (pv.pin == p.number) {
                v = pv.value;
                from = "--set";
            }
        detail("pin " + session::pinLabel(p) + " = " + session::formatNumber(v) + " (static, " + from + ")");
    }
    for (const session::Automation& e : job.automation)
        detail("at sample " + std::to_string(e.sample) + ": pin " + session::pinLabel(*d.pin(e.pin)) + " = " +
               session::formatNumber(e.value));

    std::vector<int64_t> lengths;
    for (const Source& src : sources) lengths.push_back(readers[src.file]->frames());
    session::Renderer renderer(*plugin, job, lengths);
    const int64_t length = renderer.length();
    const int64_t late = std::count_if(job.automation.begin(), job.automation.end(),
                                       [&](const session::Automation& e) { return e.sample >= length; });
    if (late > 0)
        note("note: " + std::to_string(late) + " automation change(s) fall at or after the end of the render (" +
             session::formatNumber(double(length) / rate) + " s) and are not applied; see --tail");

    const size_t outputs = renderer.outputPins().size();
    session::AudioWriter writer(a.output, rate, int(outputs), format);
    // Whole blocks per chunk, so the block size alone decides where the instance's blocks fall.
    // The samples go from the files' frames to the instance and from it to the output's
    // frames, with no copy between.
    int widest = int(std::max<size_t>(outputs, 1));
    for (const auto& r : readers) widest = std::max(widest, r->channels());
    const int64_t chunk = int64_t(a.block) * std::max<int64_t>(1, kChunkSamples / widest / a.block);
    std::vector<float> frames(size_t(chunk) * outputs);
    std::vector<session::ChannelIn> in(sources.size());
    std::vector<session::ChannelOut> out(outputs);
    for (size_t k = 0; k < outputs; ++k) out[k] = {frames.data() + k, outputs};
    Progress progress("rendering");
    while (renderer.position() < length) {
        const int64_t pos = renderer.position();
        const int64_t n = std::min<int64_t>(chunk, length - pos);
        for (const auto& r : readers)
            if (pos < r->frames()) r->readInterleaved(n);  // past the returned count: 0
        for (size_t k = 0; k < sources.size(); ++k) {
            const session::AudioReader& r = *readers[sources[k].file];
            // A file that has ended feeds nothing: its stream is static from its end.
            in[k] = {pos < r.frames() ? r.interleaved() + sources[k].channel : nullptr, size_t(r.channels())};
        }
        renderer.process(n, in, out);
        writer.writeInterleaved(frames.data(), n);
        progress.update(pos + n, length);
    }
    progress.finish();
    writer.commit();

    const double seconds = renderer.seconds();
    const double share = length > 0 ? double(renderer.asleepSamples()) / double(length) : 0.0;
    char line[512];
    std::snprintf(line, sizeof line,
                  "%s: %lld samples (%.3f s at %s Hz) in %.3f s, %.1fx real time; asleep or idle %.1f%% of the "
                  "samples; %s: %zu channel(s), %s",
                  std::filesystem::path(a.plugin).filename().string().c_str(), static_cast<long long>(length),
                  double(length) / rate, session::formatNumber(rate).c_str(), seconds,
                  session::realTimeFactor(length, rate, seconds), share * 100.0, a.output.c_str(), outputs,
                  formatName(format, a.output));
    note(line);
}

}  // namespace

void addRenderCommand(CLI::App& app) {
    auto a = std::make_shared<Args>();
    CLI::App* cmd = app.add_subcommand("render", "Put audio files through a plug-in and write what comes out");
    cmd->add_option("PLUGIN", a->plugin, "Plug-in file")->required();
    cmd->add_option("-i,--input", a->inputs,
                    "Input audio file; repeat for more. Their channels feed the audio inputs in pin order, one each")
        ->required();
    cmd->add_option("-o,--output", a->output, "Output audio file: one channel per audio output, in pin order")
        ->required();
    cmd->add_option("--set", a->sets,
                    "PIN=VALUE: a static value in place of the default (the value is what follows the last =). "
                    "PIN: name or number (#N: always the number). VALUE: sample value (1 = 10 V), volts with a V "
                    "suffix (-4V), or for a choice its number or label");
    cmd->add_option("--map", a->maps, "PIN=FILE:CHANNEL: feed this pin from that channel (from 1); with --map only "
                                      "mapped pins are fed from files");
    cmd->add_option("--automate", a->automate, "FILE of time-stamped pin changes (format below)");
    cmd->add_option("--block", a->block, "Samples per block")->check(CLI::Range(1, 65536))->capture_default_str();
    cmd->add_option("--tail", a->tail, "Seconds to render after the longest input ends")
        ->check(CLI::Range(0.0, 86400.0))
        ->capture_default_str();
    cmd->add_option("--format", a->format,
                    "Sample format: float, double, pcm16, pcm24, pcm32 (default: 32-bit float; FLAC 24-bit)");
    cmd->footer(std::string("\nExample:\n"
                            "  qnhost render build/modules/ladder_filter/MoxMvcflLp2.so -i drums.wav -o out.wav \\\n"
                            "      --set Cutoff=0.3 --set Resonance=2V --automate sweep.txt --tail 0.5\n\n"
                            "Inputs fed from files are announced streaming from sample 0 and static at 0 after "
                            "their end;\nevery other input is announced static at its default or --set value.\n"
                            "Output formats by extension: ") +
                session::kAudioExtensionsHelp + ".\n\n" + session::kAutomationFormatHelp);
    cmd->callback([a] { run(*a); });
}

}  // namespace qnhost::cli
