#pragma once
// What a render tells its user besides the samples, worked out once for every program that
// renders through the session: a line per input pin that is not at its default, and after
// the render each output channel's peak, with warnings for levels beyond full scale and for
// an output that stayed silent (with the likely cause, where the module's record names one).

#include <cstdint>
#include <string>
#include <vector>

#include "module_record.h"
#include "routing.h"
#include "session.h"

namespace qnhost::session {

// One line per input pin fed from a file, given a value, or automated:
//   pin 0 "Signal In": from in.wav:1
//   pin 1 "Cutoff": set to 0.3 (3 V), then 2 changes from 0.5 s
std::vector<std::string> routingLines(const PluginDescription& plugin, const std::vector<InputFile>& files,
                                      const Routing& routing, const std::vector<PinValue>& values,
                                      const std::vector<Automation>& automation, float sampleRate);

// An output channel's level, taken as it is written.
class OutputMeter {
public:
    // n samples, sample i at samples[i * stride] (a channel of interleaved frames).
    void add(const float* samples, int64_t n, size_t stride = 1);
    int64_t samples() const { return samples_; }
    double peak() const { return peak_; }                  // largest finite magnitude
    int64_t beyondFullScale() const { return beyond_; }    // |x| > 1
    int64_t nonFinite() const { return nonFinite_; }
    bool constant() const { return constant_; }            // every sample the first
    float first() const { return first_; }

private:
    int64_t samples_ = 0, beyond_ = 0, nonFinite_ = 0;
    double peak_ = 0.0;
    bool constant_ = true;
    float first_ = 0.0f;
};

struct OutputChannel {
    std::string name;  // output 1 "Signal Out", or output 2 ("Signal Out" of in.wav:2)
    OutputMeter meter;
    double asleepShare = 0.0;  // of the instance that wrote it, 0..1
};

// The output channels a routing writes, in file order: each instance's audio outputs in turn.
std::vector<OutputChannel> outputChannels(const PluginDescription& plugin, const std::vector<InputFile>& files,
                                          const Routing& routing);

struct OutputContext {
    const PluginDescription& plugin;
    const qn::host::ModuleRecord* record;
    const std::vector<PinValue>& values;        // static values in place of defaults
    const std::vector<Automation>& automation;
    const std::vector<int32_t>& fed;            // pins fed from files
    std::string integerFormat;  // "16-bit" etc. for a file of integer samples; empty for float
};

// Each output's peak as a note, or a warning where samples lie beyond full scale (for an
// integer file: clipped); a warning for samples that are not finite, and for an output that
// held one level (silence, say) for the whole render, with the likely cause where the
// module's record names one whose condition holds.
void reportOutputs(const OutputContext& context, const std::vector<OutputChannel>& channels,
                   std::vector<std::string>* notes, Warnings* warnings);

}  // namespace qnhost::session
