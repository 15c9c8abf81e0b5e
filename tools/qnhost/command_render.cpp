// qnhost render PLUGIN -i IN.wav -o OUT.wav: audio files through a plug-in, as the host
// application would run it.
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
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

    // Inputs, all at one sample rate.
    std::map<std::string, session::AudioData> files;
    std::vector<std::string> order;
    auto read = [&](const std::string& path) -> const session::AudioData& {
        auto it = files.find(path);
        if (it == files.end()) {
            it = files.emplace(path, session::readAudio(path)).first;
            order.push_back(path);
        }
        return it->second;
    };
    for (const std::string& path : a.inputs) read(path);

    std::vector<session::PinValue> values;
    for (const std::string& s : a.sets) values.push_back(session::parseAssignment(d, s));

    session::RenderJob job;
    job.blockSize = a.block;
    std::vector<std::string> feeds;  // for --verbose
    if (!a.maps.empty()) {
        for (const std::string& m : a.maps) {
            const auto eq = m.find_last_of('=');
            const auto colon = m.find_last_of(':');
            if (eq == std::string::npos || colon == std::string::npos || colon < eq)
                throw Error(Status::Usage, "--map " + m + " is not PIN=FILE:CHANNEL; write for example --map \"" +
                                               (d.audioInputs().empty() ? std::string("Signal In") : d.audioInputs().front()->name) +
                                               "=in.wav:1\"");
            const PinDescription& pin = session::resolvePin(d, m.substr(0, eq));
            const std::string path = m.substr(eq + 1, colon - eq - 1);
            const session::AudioData& audio = read(path);
            char* end = nullptr;
            const std::string ch = m.substr(colon + 1);
            const long channel = std::strtol(ch.c_str(), &end, 10);
            if (ch.empty() || *end != '\0' || channel < 1 || channel > long(audio.channels.size()))
                throw Error(Status::Usage, "--map " + m + ": " + path + " has " + std::to_string(audio.channels.size()) +
                                               " channel(s); CHANNEL counts from 1 to " +
                                               std::to_string(audio.channels.size()));
            job.streams.push_back(session::Stream{pin.number, audio.channels[size_t(channel - 1)]});
            feeds.push_back("pin " + session::pinLabel(pin) + " <- " + path + " channel " + std::to_string(channel));
        }
    } else {
        std::vector<std::vector<float>> channels;
        std::vector<std::string> names;
        for (const std::string& path : a.inputs) {
            const session::AudioData& audio = files.at(path);
            for (size_t c = 0; c < audio.channels.size(); ++c) {
                channels.push_back(audio.channels[c]);
                names.push_back(path + " channel " + std::to_string(c + 1));
            }
        }
        std::vector<int32_t> skip;
        for (const session::PinValue& v : values) skip.push_back(v.pin);
        job.streams = session::feedInPinOrder(d, channels, skip);
        for (size_t k = 0; k < job.streams.size(); ++k)
            feeds.push_back("pin " + session::pinLabel(*d.pin(job.streams[k].pin)) + " <- " + names[k]);
        for (size_t k = job.streams.size(); k < names.size(); ++k)
            note("note: " + names[k] + " feeds no pin (" + d.name + " has no audio input left for it; see --map)");
    }

    // One sample rate for all.
    float rate = 0.0f;
    std::string first;
    for (const std::string& path : order) {
        const float r = files.at(path).sampleRate;
        if (first.empty()) {
            rate = r;
            first = path;
        } else if (r != rate) {
            throw Error(Status::SampleRateMismatch,
                        "the input files have different sample rates: " + first + " is " +
                            session::formatNumber(rate) + " Hz, " + path + " is " + session::formatNumber(r) +
                            " Hz; resample them to one rate first");
        }
    }
    job.sampleRate = rate;
    job.values = values;
    if (!a.automate.empty()) job.automation = session::parseAutomation(d, readText(a.automate), rate, a.automate);
    job.tail = std::llround(a.tail * rate);

    for (const std::string& f : feeds) detail(f + " (streaming from sample 0)");
    for (const PinDescription& p : d.pins) {
        if (!p.input) continue;
        bool fed = false;
        for (const session::Stream& s : job.streams) fed = fed || s.pin == p.number;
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

    Progress progress("rendering");
    job.progress = [&progress](int64_t done, int64_t total) { progress.update(done, total); };
    const session::RenderResult r = session::render(*plugin, job);
    progress.finish();

    session::AudioData out;
    out.sampleRate = rate;
    out.channels = r.outputs;
    session::writeAudio(a.output, out, format);

    char line[512];
    std::snprintf(line, sizeof line,
                  "%s: %lld samples (%.3f s at %s Hz) in %.3f s, %.1fx real time; asleep or idle %.1f%% of the "
                  "samples; %s: %zu channel(s), %s",
                  std::filesystem::path(a.plugin).filename().string().c_str(), static_cast<long long>(r.samples),
                  double(r.samples) / rate, session::formatNumber(rate).c_str(), r.seconds, r.realTimeFactor(),
                  r.asleepShare() * 100.0, a.output.c_str(), r.outputs.size(), formatName(format, a.output));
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
