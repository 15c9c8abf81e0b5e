#pragma once
// qnhost's render session: everything the commands share, over host/any_plugin.h.
//
// How to use it (one plug-in, whole buffers in memory):
//
//   #include "session.h"
//   using namespace qnhost::session;
//   auto plugin = loadPlugin("build/modules/ladder_filter/MoxMvcflLp2.so");  // throws Error
//   const qnhost::PluginDescription& d = plugin->description();               // ids, pins
//   RenderJob job;
//   job.sampleRate = 48000.0f;
//   job.blockSize = 64;
//   job.streams = feedInPinOrder(d, {signal});         // channels -> audio inputs in pin order
//   job.values.push_back(parseAssignment(d, "Cutoff=0.3"));        // or {pin, value}
//   job.values.push_back(parseAssignment(d, "Resonance=4V"));      // volts: 0.4
//   job.automation.push_back({48000, resolvePin(d, "Cutoff").number, 0.8});  // at 1 s
//   job.tail = 4800;                                      // samples after the longest input
//   RenderResult r = render(*plugin, job);
//   // r.outputs[k] is audio output r.outputPins[k], exactly longest input + tail long.
//
// Values are in what the pin carries: audio pins in sample units (1.0 is 10 V), choice
// pins the item's value, other pins their number. parseValue turns user text into one.
// Every input that is neither streamed nor given a value stays static at its default.
// Errors a user can act on are thrown as Error with a Status (the command's exit status).
//
// Renderer (below) is the same render block by block, for sources and sinks that go as they
// come (qnhost render streams its files through it). Under both, host/any_plugin.h drives the
// instance by the host's rules. Audio files (libsndfile) are in audio_file.h, "-" as a file
// in standard_streams.h; which file channel feeds which pin in routing.h; what a render
// tells its user (lines per pin, peaks, warnings) in render_report.h.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host.h"
#include "module_record.h"

namespace qnhost::session {

// Exit statuses of qnhost; each user error has its own. kExitStatuses says what each means
// (a new one goes last, in both).
enum class Status : int {
    Ok = 0,
    Internal = 1,            // a fault of qnhost or of the plug-in
    Usage = 2,               // the command line, an automation file or a module record is malformed
    NotAPlugin = 3,          // not a plug-in, wrong architecture, no registration text
    UnknownPin = 4,          // no pin of that name or number
    UnknownChoice = 5,       // no choice of that label or number
    NotANumber = 6,          // a value that is not a number
    SampleRateMismatch = 7,  // input files of different sample rates
    Unreadable = 8,          // an input (audio or automation file) cannot be read
    Unwritable = 9,          // an output cannot be written
    PlotterMissing = 10,     // gnuplot cannot be started (it is not installed)
    ValidationFailed = 11,   // validate: a check failed (with --strict: or warned)
    Truncated = 12,          // an input file ends before its header says
    UnknownModule = 13,      // patch: no module or patch input of that name
    BadWire = 14,            // patch: a wire or output channel that cannot be (from an input, into an
                             // output, into another datatype, a second wire into one input)
    Cycle = 15,              // patch: modules that feed each other in a ring
    Warned = 16,             // render --strict: a warning was given
};

struct ExitStatus {
    Status status;
    const char* meaning;
};
// Every status in order with what it means, written once: qnhost --help prints this table,
// and the README's table says the same (a test compares them).
inline constexpr ExitStatus kExitStatuses[] = {
    {Status::Ok, "done"},
    {Status::Internal, "internal error (a fault of qnhost or of the plug-in)"},
    {Status::Usage, "the command line, an automation file or a module record is malformed (NaN, infinite or "
                    "out-of-range numbers too), or an output names an input"},
    {Status::NotAPlugin, "not a plug-in, built for another architecture, or without its registration text"},
    {Status::UnknownPin, "no pin of that name or number (the message lists the pins)"},
    {Status::UnknownChoice, "no choice of that label or number (the message lists the labels)"},
    {Status::NotANumber, "a value that is not a number"},
    {Status::SampleRateMismatch, "input files of different sample rates"},
    {Status::Unreadable, "an input file cannot be read"},
    {Status::Unwritable, "an output file cannot be written (a full disk too)"},
    {Status::PlotterMissing, "gnuplot is not installed (plot, demo; Debian's gnuplot-nox), or Graphviz (patch "
                             "--graph, demo; Debian's graphviz)"},
    {Status::ValidationFailed, "validate: a check failed (with --strict: or warned)"},
    {Status::Truncated, "an input file ends before its header says (a file cut short)"},
    {Status::UnknownModule, "patch: no module or patch input of that name"},
    {Status::BadWire, "patch: a wire or output channel that cannot be (from an input, into an output, into a pin of "
                      "another datatype, a second wire into one input)"},
    {Status::Cycle, "patch: modules that feed each other in a ring"},
    {Status::Warned, "render --strict: a warning was given (the output file is not written)"},
};
constexpr bool exitStatusesInOrder() {
    int n = 0;
    for (const ExitStatus& s : kExitStatuses)
        if (static_cast<int>(s.status) != n++) return false;
    return static_cast<int>(Status::Warned) == n - 1;
}
static_assert(exitStatusesInOrder(), "kExitStatuses lists every Status once, in order");

class Error : public std::runtime_error {
public:
    Error(Status status, const std::string& message)
        : std::runtime_error(message), status_(status) {}
    Status status() const { return status_; }

private:
    Status status_;
};

// Lines that tell a user of something they may not have meant (a value outside its pin's
// range, a pin number that is also another pin's name); each one line, without "warning: ".
using Warnings = std::vector<std::string>;

// Loads a plug-in of either generation; throws Error(NotAPlugin or Unreadable).
std::shared_ptr<AnyPlugin> loadPlugin(const std::string& path);

// The plug-in's module record (module_record.h), read once per program and kept: null for
// a plug-in without one, which every command treats as foreign. Throws Error(Usage) naming
// the file and the fault for a record that cannot be read or does not fit the plug-in.
const ModuleRecord* moduleRecord(const PluginDescription& plugin);

// The files a plug-in is read from: the library and, where there is one, its registration
// text (for generation 3 the one its description was read from, else the <stem>.xml beside).
std::vector<std::string> pluginFiles(const std::string& path, const AnyPlugin* plugin = nullptr);

// Throws Error(Usage) when output names one of inputs (the same file, through links too):
// writing it would destroy what is being read.
void refuseOutputOverInput(const std::string& output, const std::vector<std::string>& inputs);

// Writes bytes to path through a temporary file beside it (qnhost/output_file.h). Throws
// Error(Unwritable).
void writeOutput(const std::string& path, const std::string& bytes);

// A file needed whole before anything runs (an automation file, a patch): a regular file
// only, since a FIFO would block and a device such as /dev/zero never end, of at most most
// bytes. Throws Error(Unreadable) "cannot read the <what> <path>: <why>", or Error(tooLarge)
// for a larger file.
std::string readWholeInput(const std::string& path, size_t most, const std::string& what,
                           Status tooLarge = Status::Unreadable);

// A pin by its name as info shows it (exact, then ignoring case), or by its number
// (generation-3 pin id, generation-2 pin index; "#N" is always a number, for pins whose
// names are numbers). Throws Error(UnknownPin) listing the pins. A bare number that names
// one pin by name and another by number takes the name, and says so in warnings; so does
// one that takes a pin by number whose name is another number.
const PinDescription& resolvePin(const PluginDescription& plugin, const std::string& text,
                                 Warnings* warnings = nullptr);

// A value as the user writes it, for this pin: a number in sample units, a number with a
// "V" suffix in volts (audio pins), a choice's label or item number. Throws
// Error(NotANumber) or Error(UnknownChoice, listing the labels).
double parseValue(const PinDescription& pin, const std::string& text);

struct PinValue {
    int32_t pin = 0;
    double value = 0.0;
};
// "PIN=VALUE", split at the last "=" (pin names may contain "="). A value outside the pin's
// declared range is used as it is, with a line in warnings.
PinValue parseAssignment(const PluginDescription& plugin, const std::string& text, Warnings* warnings = nullptr);

// Adds a line to warnings when value lies outside the pin's declared range; what names
// where the value came from ("--set Cutoff=2").
void checkRange(const PinDescription& pin, double value, const std::string& what, Warnings* warnings);

// A value as a user reads it: "0.3 (3 V)" for audio pins, "1 \"ON\"" for a choice.
std::string valueText(const PinDescription& pin, double value);

// A pin change at an exact sample from the start of the render: a step to value, or a ramp.
// A ramp streams the pin from sample to end (an audio pin only): announced streaming at
// sample, its buffer holding from + (value - from) * (s - sample) / (end - sample) at each
// sample s, then static at value from end on. That is how the host application moves an
// audio pin at audio rate, so the module sees what it would see there.
struct Automation {
    int64_t sample = 0;
    int32_t pin = 0;
    double value = 0.0;
    int64_t end = -1;   // > sample: a ramp
    double from = 0.0;  // a ramp's first value
    bool ramp() const { return end > sample; }
};

// A time as a user writes it: seconds ("0.5", "0.5s"), milliseconds ("500ms") or samples
// ("24000smp"), as the sample it falls on (seconds round to the nearest). Throws
// Error(NotANumber) or Error(Usage) for a time before the start or beyond any render.
int64_t parseTime(const std::string& text, double sampleRate);

// Automation text: one change per line, "TIME PIN=VALUE" or "TIME PIN VALUE" (in the second
// form a PIN or VALUE with spaces is written in double quotes), or a ramp over a span,
// "TIME..TIME PIN=VALUE..VALUE"; blank lines and lines starting with '#' are skipped. Throws
// Error(Usage) naming source and line for a malformed line, or the errors of parseValue;
// values outside their pin's range go to warnings.
std::vector<Automation> parseAutomation(const PluginDescription& plugin, const std::string& text,
                                        double sampleRate, const std::string& source = "automation",
                                        Warnings* warnings = nullptr);
extern const char* const kAutomationFormatHelp;

// An audio input fed from samples: streaming from sample 0 for samples.size(), then static
// at 0.
struct Stream {
    int32_t pin = 0;
    std::vector<float> samples;
};

// Channels to the audio inputs in pin order, one each, skipping the pins in skip; channels
// beyond the last free audio input are dropped.
std::vector<Stream> feedInPinOrder(const PluginDescription& plugin,
                                   std::vector<std::vector<float>> channels,
                                   const std::vector<int32_t>& skip = {});

struct RenderJob {
    float sampleRate = 44100.0f;
    int32_t blockSize = 64;
    std::vector<Stream> streams;
    std::vector<PinValue> values;       // static values before the start (in place of defaults)
    std::vector<Automation> automation;  // any order; stable for equal samples
    int64_t tail = 0;                    // samples after the longest stream
    int64_t length = -1;                 // >= 0: the output length, in place of longest + tail
    // Called now and then with samples done and the total.
    std::function<void(int64_t done, int64_t total)> progress;
};

struct RenderResult {
    std::vector<int32_t> outputPins;         // audio outputs, in pin order
    std::vector<std::vector<float>> outputs;  // one per output pin
    int64_t samples = 0;
    int64_t asleepSamples = 0;  // samples the instance was asleep or idle, not processed
    double seconds = 0.0;       // wall-clock time of the processing
    float sampleRate = 0.0f;

    double asleepShare() const;     // 0..1
};

// Audio seconds per wall-clock second: samples at sampleRate rendered in seconds (0 when no
// time was measured).
double realTimeFactor(int64_t samples, float sampleRate, double seconds);

// Creates a fresh instance and renders the job through it. Throws Error(Usage) for a job
// that names a pin the plug-in lacks, automates a streamed pin, ramps a pin that is not
// audio or changes a pin inside its own ramp; Error(Internal) when the plug-in refuses an
// instance.
RenderResult render(AnyPlugin& plugin, const RenderJob& job);

// One channel's samples where sample i is data[i * stride]: a channel of interleaved frames
// (stride: the frame's channels) or a buffer of its own (stride 1).
struct ChannelIn {
    const float* data = nullptr;
    size_t stride = 1;
};
struct ChannelOut {
    float* data = nullptr;
    size_t stride = 1;
};

// The same render block by block, for programs that read and write as they go (files
// longer than memory, live sources). job.streams name the fed pins; their samples are not
// used: lengths[k] is how long stream k is, and its samples come with each process call.
//   Renderer r(plugin, job, lengths);
//   while (r.position() < r.length()) {
//       n = min(job.blockSize, r.length() - r.position());
//       fill in[k][0, n) for each stream k (ignored past its length);
//       r.process(n, in, out);   // out[k][0, n) for each of r.outputPins()
//   }
// or a run of many blocks at once, straight from and to interleaved frames:
//       r.process(n, {{frames + k, channels}, ...}, {{outFrames + k, outChannels}, ...});
class Renderer {
public:
    Renderer(AnyPlugin& plugin, const RenderJob& job, const std::vector<int64_t>& lengths);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    int64_t length() const { return length_; }
    int64_t position() const { return position_; }
    const std::vector<int32_t>& outputPins() const { return outputPins_; }
    // n samples, 1 <= n <= the block size and the samples left.
    void process(int32_t n, const std::vector<const float*>& inputs, const std::vector<float*>& outputs);
    // n samples (up to the samples left) as blocks of the block size from the run's start,
    // the last one shorter where n is no multiple of it; a null input feeds nothing, a null
    // output takes nothing. A run of whole blocks puts the blocks where one block at a time
    // does, and the whole run is timed once.
    void process(int64_t n, const std::vector<ChannelIn>& inputs, const std::vector<ChannelOut>& outputs);
    // Stream k turned out shorter than its length said (a pipe that ended early): it ends at
    // length (not before the position), and the render's length follows unless the job gave
    // one. False when length is before the position or beyond the stream's length.
    bool endStream(size_t k, int64_t length);
    // The render ends at length (not before the position), a job's own length too: a program
    // that renders several instances of one input keeps them equally long.
    void shorten(int64_t length) {
        if (length >= position_ && length < length_) length_ = length;
    }
    int64_t asleepSamples() const;
    double seconds() const { return seconds_; }  // time spent in process

private:
    void block(int32_t n, const std::vector<ChannelIn>& inputs, const std::vector<ChannelOut>& outputs,
               int64_t offset);
    struct Fed {
        int32_t pin;
        int64_t length;
        float* buffer;
    };
    std::unique_ptr<InstanceDriver> driver_;
    std::vector<Fed> fed_;
    std::vector<Automation> automation_;  // steps, and each ramp's end as a step
    size_t nextEvent_ = 0;
    struct Ramp {
        Automation change;
        float* buffer;
    };
    std::vector<Ramp> ramps_;
    std::vector<int32_t> outputPins_;
    std::vector<const float*> outputBuffers_;
    int64_t length_ = 0;
    int64_t position_ = 0;
    int64_t tail_ = 0;
    bool fixedLength_ = false;
    int32_t blockSize_ = 0;
    double seconds_ = 0.0;
    // The block-at-a-time call's pointers as channels, kept so that it allocates once.
    std::vector<ChannelIn> oneIn_;
    std::vector<ChannelOut> oneOut_;
};

// How a pin shows to a user: "3 \"Curve\"".
std::string pinLabel(const PinDescription& pin);
// Shortest text that reads back as the same float.
std::string formatNumber(double value);

}  // namespace qnhost::session
