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
// instance by the host's rules. Audio files (libsndfile) are in audio_file.h.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host.h"

namespace qnhost::session {

// Exit statuses of qnhost; each user error has its own. kExitStatuses says what each means
// (a new one goes last, in both).
enum class Status : int {
    Ok = 0,
    Internal = 1,
    Usage = 2,
    NotAPlugin = 3,
    UnknownPin = 4,
    UnknownChoice = 5,
    NotANumber = 6,
    SampleRateMismatch = 7,
    Unreadable = 8,
    Unwritable = 9,
    PlotterMissing = 10,
    ValidationFailed = 11,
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
    {Status::Usage, "the command line or an automation file is malformed"},
    {Status::NotAPlugin, "not a plug-in, built for another architecture, or without its registration text"},
    {Status::UnknownPin, "no pin of that name or number (the message lists the pins)"},
    {Status::UnknownChoice, "no choice of that label or number (the message lists the labels)"},
    {Status::NotANumber, "a value that is not a number"},
    {Status::SampleRateMismatch, "input files of different sample rates"},
    {Status::Unreadable, "an input file cannot be read"},
    {Status::Unwritable, "an output file cannot be written"},
    {Status::PlotterMissing, "gnuplot is not installed (plot, demo: apt-get install gnuplot-nox)"},
    {Status::ValidationFailed, "validate: a check failed (with --strict: or warned)"},
};
constexpr bool exitStatusesInOrder() {
    int n = 0;
    for (const ExitStatus& s : kExitStatuses)
        if (static_cast<int>(s.status) != n++) return false;
    return static_cast<int>(Status::ValidationFailed) == n - 1;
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

// Loads a plug-in of either generation; throws Error(NotAPlugin or Unreadable).
std::shared_ptr<AnyPlugin> loadPlugin(const std::string& path);

// A pin by its name as info shows it (exact, then ignoring case), or by its number
// (generation-3 pin id, generation-2 pin index; "#N" is always a number, for pins whose
// names are numbers). Throws Error(UnknownPin) listing the pins.
const PinDescription& resolvePin(const PluginDescription& plugin, const std::string& text);

// A value as the user writes it, for this pin: a number in sample units, a number with a
// "V" suffix in volts (audio pins), a choice's label or item number. Throws
// Error(NotANumber) or Error(UnknownChoice, listing the labels).
double parseValue(const PinDescription& pin, const std::string& text);

struct PinValue {
    int32_t pin = 0;
    double value = 0.0;
};
// "PIN=VALUE", split at the last "=" (pin names may contain "=").
PinValue parseAssignment(const PluginDescription& plugin, const std::string& text);

// A pin change at an exact sample from the start of the render.
struct Automation {
    int64_t sample = 0;
    int32_t pin = 0;
    double value = 0.0;
};

// Automation text: one change per line, "SECONDS PIN=VALUE" or "SECONDS PIN VALUE"
// (in the second form a PIN or VALUE with spaces is written in double quotes); blank lines
// and lines starting with '#' are skipped. Times round to the nearest sample. Throws
// Error(Usage) naming source and line for a malformed line, or the errors of parseValue.
std::vector<Automation> parseAutomation(const PluginDescription& plugin, const std::string& text,
                                        double sampleRate, const std::string& source = "automation");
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
// that names a pin the plug-in lacks or automates a streamed pin, Error(Internal) when the
// plug-in refuses an instance.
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
    // output takes nothing. Runs of whole blocks put the blocks where one block at a time
    // does.
    void process(int64_t n, const std::vector<ChannelIn>& inputs, const std::vector<ChannelOut>& outputs);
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
    std::vector<Automation> automation_;
    size_t nextEvent_ = 0;
    std::vector<int32_t> outputPins_;
    std::vector<const float*> outputBuffers_;
    int64_t length_ = 0;
    int64_t position_ = 0;
    int32_t blockSize_ = 0;
    double seconds_ = 0.0;
};

// How a pin shows to a user: "3 \"Curve\"".
std::string pinLabel(const PinDescription& pin);
// Shortest text that reads back as the same float.
std::string formatNumber(double value);

}  // namespace qnhost::session
