// qnhost render PLUGIN -i IN.wav -o OUT.wav: audio files through a plug-in, as the host
// application would run it.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "audio_file.h"
#include "console.h"
#include "output_file.h"
#include "render_report.h"
#include "routing.h"
#include "session.h"
#include "standard_streams.h"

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
    std::vector<std::string> at;
    int32_t block = 64;
    double tail = 0.0;
    std::string format;
    double gain = 0.0;  // dB
    bool strict = false;
    session::PerChannel perChannel = session::PerChannel::Auto;
};

// Gives the wording for the closing summary line. An explicit format is named as it is; Default
// falls out of the switch and is decided by the path's extension.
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

bool integerSamples(session::SampleFormat f, const std::string& path) {
    const std::string name = formatName(f, path);
    return name.find("float") == std::string::npos && name != "Vorbis";
}

void warn(const session::Warnings& warnings) {
    for (const std::string& w : warnings) std::fprintf(stderr, "warning: %s\n", w.c_str());
}

// With --verbose: what feeds each pin of each instance, every other input's value, and each
// automation change at its sample.
void tellDetails(const PluginDescription& d, const std::vector<session::InputFile>& files,
                 const session::Routing& routing, const std::vector<session::PinValue>& values,
                 const std::vector<session::Automation>& automation) {
    for (size_t i = 0; i < routing.instances.size(); ++i) {
        const std::string which = routing.instances.size() > 1 ? "instance " + std::to_string(i + 1) + ": " : "";
        for (const session::PinFeed& f : routing.instances[i])
            detail(which + "pin " + session::pinLabel(*d.pin(f.pin)) + " <- " + session::channelName(files, f.source) +
                   " (streaming from sample 0)");
    }
    const std::vector<int32_t> fed = routing.fedPins();
    for (const PinDescription& p : d.pins) {
        if (!p.input || std::find(fed.begin(), fed.end(), p.number) != fed.end()) continue;
        double v = p.defaultValue;
        std::string from = "default";
        for (const session::PinValue& pv : values)
            if (pv.pin == p.number) {
                v = pv.value;
                from = "--set";
            }
        detail("pin " + session::pinLabel(p) + " = " + session::formatNumber(v) + " (static, " + from + ")");
    }
    for (const session::Automation& e : automation)
        detail("at sample " + std::to_string(e.sample) + ": pin " + session::pinLabel(*d.pin(e.pin)) + " = " +
               (e.ramp() ? session::formatNumber(e.from) + " .. " + session::formatNumber(e.value) + " by sample " +
                               std::to_string(e.end)
                         : session::formatNumber(e.value)));
}

// --map PIN=FILE:CHANNEL; open gives the file's place in files, opening it if need be.
session::PinFeed parseMap(const PluginDescription& d, const std::string& m,
                          const std::function<size_t(const std::string&)>& open,
                          const std::vector<session::InputFile>& files, session::Warnings* warnings) {
    const auto eq = m.find_last_of('=');
    const auto colon = m.find_last_of(':');
    if (eq == std::string::npos || colon == std::string::npos || colon < eq)
        throw Error(Status::Usage, "--map " + m + " is not PIN=FILE:CHANNEL; write for example --map \"" +
                                       (d.audioInputs().empty() ? std::string("Signal In")
                                                                : d.audioInputs().front()->name) +
                                       "=in.wav:1\"");
    const PinDescription& pin = session::resolvePin(d, m.substr(0, eq), warnings);
    const std::string path = m.substr(eq + 1, colon - eq - 1);
    const size_t file = open(path);
    const int channels = files[file].channels;
    char* end = nullptr;
    const std::string ch = m.substr(colon + 1);
    const long channel = std::strtol(ch.c_str(), &end, 10);
    if (ch.empty() || *end != '\0' || channel < 1 || channel > channels)
        throw Error(Status::Usage, "--map " + m + ": " + path + " has " + std::to_string(channels) +
                                       " channel(s); CHANNEL counts from 1 to " + std::to_string(channels));
    return session::PinFeed{pin.number, {file, int(channel - 1)}};
}

void run(const Args& a) {
    reportCrashes(a.plugin + " crashed while rendering: a fault of the plug-in, or a pin it uses that its "
                  "registration text leaves out (qnhost validate shows where); the unfinished output was removed");
    auto plugin = session::loadPlugin(a.plugin);
    const PluginDescription& d = plugin->description();
    const ModuleRecord* record = session::moduleRecord(d);

    session::SampleFormat format = session::SampleFormat::Default;
    if (!a.format.empty() && !session::parseSampleFormat(a.format, &format))
        throw Error(Status::Usage, "--format " + a.format + " is not one of float, double, pcm16, pcm24, pcm32");
    const bool toStandardOutput = a.output == "-";
    if (toStandardOutput) {
        session::checkStandardOutput();
    } else {
        // Nothing read may be written over: inputs, mapped files, automation, the plug-in.
        std::vector<std::string> inputsRead;
        for (const std::string& i : a.inputs)
            if (i != "-") inputsRead.push_back(i);
        for (const std::string& m : a.maps) {
            const auto eq = m.find_last_of('='), colon = m.find_last_of(':');
            if (eq != std::string::npos && colon != std::string::npos && colon > eq)
                inputsRead.push_back(m.substr(eq + 1, colon - eq - 1));
        }
        if (!a.automate.empty()) inputsRead.push_back(a.automate);
        for (const std::string& f : session::pluginFiles(a.plugin, plugin.get())) inputsRead.push_back(f);
        session::refuseOutputOverInput(a.output, inputsRead);
        session::checkAudioOutput(a.output, ", or - for WAV on standard output");
    }
    if (!std::isfinite(a.gain) || std::fabs(a.gain) > 200.0)
        throw Error(Status::Usage, "--gain takes decibels from -200 to 200, not " + session::formatNumber(a.gain));

    // Standard output goes through a file of a private folder, removed at the end.
    std::unique_ptr<session::TemporaryFolder> temporary;
    auto folder = [&]() -> const session::TemporaryFolder& {
        if (!temporary) temporary = std::make_unique<session::TemporaryFolder>();
        return *temporary;
    };
    // Inputs are opened for their headers here and read block by block while rendering.
    std::vector<std::unique_ptr<session::AudioReader>> readers;
    std::vector<session::InputFile> files;
    const std::function<size_t(const std::string&)> open = [&](const std::string& path) -> size_t {
        for (size_t k = 0; k < files.size(); ++k)
            if (files[k].name == path) return k;
        // Standard input ("-", as libsndfile names it) is read as the stream it is, block by
        // block as it comes: as long as what arrives, a stream without end too.
        if (path == "-") session::checkStandardInput();
        readers.push_back(std::make_unique<session::AudioReader>(path));
        files.push_back(session::InputFile{path, readers.back()->channels()});
        return readers.size() - 1;
    };
    for (const std::string& path : a.inputs) open(path);

    session::Warnings warnings;
    std::vector<session::PinValue> values;
    for (const std::string& s : a.sets) values.push_back(session::parseAssignment(d, s, &warnings));

    session::RoutingRequest request;
    request.values = values;
    request.perChannel = a.perChannel;
    for (const std::string& m : a.maps) request.maps.push_back(parseMap(d, m, open, files, &warnings));
    request.files = files;
    const session::Routing routing = session::routeFiles(d, record, request);
    warnings.insert(warnings.end(), routing.warnings.begin(), routing.warnings.end());

    // One sample rate for all.
    const float rate = readers.front()->sampleRate();
    for (size_t f = 0; f < readers.size(); ++f)
        if (readers[f]->sampleRate() != rate)
            throw Error(Status::SampleRateMismatch,
                        "the input files have different sample rates: " + files.front().name + " is " +
                            session::formatNumber(rate) + " Hz, " + files[f].name + " is " +
                            session::formatNumber(readers[f]->sampleRate()) + " Hz; resample them to one rate first");
    session::RenderJob job;
    job.blockSize = a.block;
    job.sampleRate = rate;
    job.values = values;
    if (!a.automate.empty())
        job.automation = session::parseAutomation(d, session::readWholeInput(a.automate, size_t(64) << 20, "automation file"),
                                                  rate, a.automate, &warnings);
    for (const std::string& line : a.at) {
        const auto more = session::parseAutomation(d, line, rate, "--at", &warnings);
        job.automation.insert(job.automation.end(), more.begin(), more.end());
    }
    // As long as the longest file, whether or not every channel feeds a pin.
    int64_t longest = 0;
    for (const auto& r : readers) longest = std::max(longest, r->frames());
    job.length = longest + std::llround(a.tail * rate);

    // One renderer per instance, each with its own feeds; the samples come from the files.
    // Made before anything is said, so that a job they refuse says only why.
    std::vector<std::unique_ptr<session::Renderer>> renderers;
    for (const auto& feeds : routing.instances) {
        session::RenderJob j = job;
        std::vector<int64_t> lengths;
        for (const session::PinFeed& f : feeds) {
            j.streams.push_back(session::Stream{f.pin, {}});
            lengths.push_back(readers[f.source.file]->frames());
        }
        renderers.push_back(std::make_unique<session::Renderer>(*plugin, j, lengths));
    }
    for (const std::string& line : session::routingLines(d, files, routing, values, job.automation, rate)) note(line);
    for (const std::string& line : routing.notes) note("note: " + line);
    warn(warnings);
    if (a.strict && !warnings.empty())
        throw Error(Status::Warned, std::to_string(warnings.size()) + " warning(s) above, and --strict: nothing rendered");

    tellDetails(d, files, routing, values, job.automation);

    // A stream that ends early ends the render where it did (and the tail after it).
    int64_t length = job.length;
    const int64_t tail = std::llround(a.tail * rate);

    const size_t perInstance = renderers.front()->outputPins().size();
    std::vector<session::OutputChannel> channels = session::outputChannels(d, files, routing);
    const size_t outputs = channels.size();
    const std::string target = toStandardOutput ? folder().path() + "/standard-output.wav" : a.output;
    session::AudioWriter writer(target, rate, int(outputs), format);
    const float gain = static_cast<float>(std::pow(10.0, a.gain / 20.0));
    // Whole blocks per chunk, so the block size alone decides where the instance's blocks fall;
    // about 1 MiB of samples, as fewer, larger reads and writes cost the kernel far less per
    // sample. The samples go from the files' frames to the instances and from them to the
    // output's frames, with no copy between.
    int widest = int(std::max<size_t>(outputs, 1));
    for (const auto& r : readers) widest = std::max(widest, r->channels());
    const int64_t chunk = int64_t(a.block) * std::max<int64_t>(1, session::kChunkSamples / widest / a.block);
    std::vector<float> frames(size_t(chunk) * outputs, 0.0f);
    std::vector<std::vector<session::ChannelIn>> in(renderers.size());
    std::vector<std::vector<session::ChannelOut>> out(renderers.size());
    for (size_t i = 0; i < renderers.size(); ++i) {
        in[i].resize(routing.instances[i].size());
        for (size_t k = 0; k < perInstance; ++k) out[i].push_back({frames.data() + i * perInstance + k, outputs});
    }
    Progress progress("rendering");
    for (int64_t pos = 0; pos < length;) {
        std::vector<int64_t> got(readers.size(), 0);
        bool ended = false;
        for (size_t f = 0; f < readers.size(); ++f) {
            if (pos >= readers[f]->frames()) continue;
            got[f] = readers[f]->readInterleaved(std::min<int64_t>(chunk, length - pos));
            if (!readers[f]->ended()) continue;
            ended = true;
            for (size_t i = 0; i < renderers.size(); ++i)
                for (size_t k = 0; k < routing.instances[i].size(); ++k)
                    if (routing.instances[i][k].source.file == f) renderers[i]->endStream(k, readers[f]->frames());
        }
        if (ended) {
            int64_t longest = 0;
            for (const auto& r : readers) longest = std::max(longest, r->frames());
            length = std::max(pos, longest + tail);
            for (auto& r : renderers) r->shorten(length);
        }
        const int64_t n = std::min<int64_t>(chunk, length - pos);
        if (n <= 0) break;
        for (size_t i = 0; i < renderers.size(); ++i) {
            const auto& feeds = routing.instances[i];
            for (size_t k = 0; k < feeds.size(); ++k) {
                // A file that gave nothing here has ended: the instance takes nothing from it.
                const session::AudioReader& r = *readers[feeds[k].source.file];
                in[i][k] = {got[feeds[k].source.file] > 0 ? r.interleaved() + feeds[k].source.channel : nullptr,
                            size_t(r.channels())};
            }
            renderers[i]->process(n, in[i], out[i]);
        }
        if (gain != 1.0f)
            for (size_t s = 0; s < size_t(n) * outputs; ++s) frames[s] *= gain;
        for (size_t k = 0; k < outputs; ++k) channels[k].meter.add(frames.data() + k, n, outputs);
        writer.writeInterleaved(frames.data(), n);
        pos += n;
        progress.update(pos, length);
    }
    progress.finish();

    double seconds = 0.0, asleep = 0.0;
    for (size_t i = 0; i < renderers.size(); ++i) {
        seconds += renderers[i]->seconds();
        const double share = length > 0 ? double(renderers[i]->asleepSamples()) / double(length) : 0.0;
        asleep += share / double(renderers.size());
        for (size_t k = 0; k < perInstance; ++k) channels[i * perInstance + k].asleepShare = share;
    }
    std::vector<std::string> levels;
    session::Warnings after;
    const std::vector<int32_t> fed = routing.fedPins();
    const session::OutputContext context{d, record, values, job.automation, fed,
                                         integerSamples(format, target) ? formatName(format, target) : ""};
    session::reportOutputs(context, channels, &levels, &after);
    for (const std::string& line : levels) note(line);
    warn(after);
    if (a.strict && !after.empty())
        throw Error(Status::Warned, std::to_string(after.size()) + " warning(s) above, and --strict: " +
                                        (toStandardOutput ? "nothing written to standard output"
                                                          : a.output + " is not written"));
    writer.commit();
    if (toStandardOutput) session::sendToStandardOutput(target);

    const int64_t late = std::count_if(job.automation.begin(), job.automation.end(),
                                       [&](const session::Automation& e) { return e.sample >= length; });
    if (late > 0)
        note("note: " + std::to_string(late) + " automation change(s) fall at or after the end of the render (" +
             session::formatNumber(double(length) / rate) + " s) and are not applied; see --tail");
    std::string streams;
    for (const auto& r : readers)
        if (r->ended())
            streams += "; " + r->path() + " ended after " + std::to_string(r->frames()) + " of the " +
                       std::to_string(r->headerFrames()) +
                       " frames its header gives (a stream cannot know its length: the output is as long as what arrived)";

    char line[512];
    std::snprintf(line, sizeof line,
                  "%s: %lld samples (%.3f s at %s Hz) in %.3f s, %.1fx real time; asleep or idle %.1f%% of the "
                  "samples; %s: %zu channel(s), %s",
                  std::filesystem::path(a.plugin).filename().string().c_str(), static_cast<long long>(length),
                  double(length) / rate, session::formatNumber(rate).c_str(), seconds,
                  session::realTimeFactor(length * int64_t(renderers.size()), rate, seconds), asleep * 100.0,
                  toStandardOutput ? "standard output" : a.output.c_str(), outputs, formatName(format, target));
    note(line + streams);
}

}  // namespace

void addRenderCommand(CLI::App& app) {
    auto a = std::make_shared<Args>();
    CLI::App* cmd = app.add_subcommand("render", "Put audio files through a plug-in and write what comes out");
    cmd->add_option("PLUGIN", a->plugin, "Plug-in file")->required();
    cmd->add_option("-i,--input", a->inputs,
                    "Input audio file (- for standard input); repeat for more. Their channels feed the signal inputs "
                    "in turn (routing below)")
        ->required();
    cmd->add_option("-o,--output", a->output,
                    "Output audio file, or - for WAV on standard output (then every message goes to standard error): "
                    "one channel per audio output, in pin order (per instance, with --per-channel)")
        ->required();
    cmd->add_option("--set", a->sets,
                    "PIN=VALUE: a static value in place of the default (the value is what follows the last =). "
                    "PIN: name or number (#N: always the number). VALUE: sample value (1 = 10 V), volts with a V "
                    "suffix (-4V), or for a choice its number or label");
    cmd->add_option("--map", a->maps, "PIN=FILE:CHANNEL: feed this pin, any audio input, from that channel (from 1); "
                                      "with --map only mapped pins are fed from files");
    CLI::Option* perChannel = cmd->add_flag_callback(
        "--per-channel", [a] { a->perChannel = session::PerChannel::On; },
        "One instance per input channel, each fed as from a mono file (the default when the files have more "
        "channels than the plug-in has signal inputs)");
    cmd->add_flag_callback(
           "--no-per-channel", [a] { a->perChannel = session::PerChannel::Off; },
           "One instance only: channels beyond the signal inputs feed nothing")
        ->excludes(perChannel);
    cmd->add_option("--automate", a->automate, "FILE of time-stamped pin changes (format below)");
    cmd->add_option("--at", a->at, "One automation line, as in the file: --at \"0.5 Cutoff=0.8\", "
                                   "--at \"500ms..2s Cutoff=0.2..0.9\"; repeat for more");
    cmd->add_option("--gain", a->gain, "Gain in dB on every output channel before it is written (-6: half)")
        ->capture_default_str();
    cmd->add_flag("--strict", a->strict,
                  "A warning fails the render with status 16, and the output file is not written");
    cmd->add_option("--block", a->block, "Samples per block")->check(CLI::Range(1, 65536))->capture_default_str();
    cmd->add_option("--tail", a->tail, "Seconds to render after the longest input ends")
        ->check(finiteRange(0.0, 86400.0))
        ->capture_default_str();
    cmd->add_option("--format", a->format,
                    "Sample format: float, double, pcm16, pcm24, pcm32 (default: 32-bit float; FLAC 24-bit)");
    cmd->footer(std::string("\nExamples:\n"
                            "  qnhost render build/modules/ladder_filter/MoxMvcflLp2.so -i drums.wav -o out.wav \\\n"
                            "      --set Cutoff=3V --set Resonance=2V --automate sweep.txt --tail 0.5\n"
                            "  sox speech.flac -t wav - | qnhost render build/modules/waveshaper/MoxWaveshaper.so \\\n"
                            "      -i - -o - --set Shape=8V --gain -6 | aplay\n\n"
                            "Routing: the files' channels feed the plug-in's signal inputs in turn (those its module\n"
                            "record names; for a plug-in without one, every audio input in pin order), never its\n"
                            "settings (Cutoff, Shape, ...) unless --map says so. A signal input given --set is static\n"
                            "and its channel feeds nothing. More channels than signal inputs run one instance per\n"
                            "channel (a stereo file through a mono filter: two output channels); a mono file into\n"
                            "a stereo module feeds both its inputs. Each render says, one line per pin, what feeds\n"
                            "or sets every input that is not at its default, and each output's peak level.\n\n"
                            "Warnings (one line each; with --strict status 16 and no output file): a value outside\n"
                            "its pin's range; a number naming one pin by name and another by number (the name is\n"
                            "used; #N means the number); a channel that feeds no pin; an output silent or held for\n"
                            "the whole render, with its likely cause; samples beyond full scale (clipped in integer\n"
                            "formats); samples that are not finite.\n\n"
                            "Inputs fed from files are announced streaming from sample 0 and static at 0 after "
                            "their end;\nevery other input is announced static at its default or --set value.\n"
                            "An input file that ends before its header says is an error (exit status 12); a stream\n"
                            "(a pipe, -i - for standard input) is as long as what arrives. The output is written\n"
                            "beside its name and renamed onto it when complete; a FIFO or device is written in place.\n"
                            "Output formats by extension: ") +
                session::kAudioExtensionsHelp + ".\n\n" + session::kAutomationFormatHelp);
    cmd->callback([a] { run(*a); });
}

}  // namespace qnhost::cli
