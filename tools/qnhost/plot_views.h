#pragma once
// The picture a user wants of a plug-in, as its module record's [plot] names it: transfer
// curves for the shapers, the magnitude response for the filter, the envelope for the
// follower, the steps for the quantizer, input and output waveforms for the others; for a
// plug-in without a record or without [plot] in it, waveforms of a saw through it.
// Everything drawn is rendered through an instance driven as the host does.

#include <map>
#include <string>
#include <vector>

#include "host.h"
#include "figure.h"

namespace qnhost {

struct PlotOptions {
    std::map<int32_t, double> values;  // the user's settings, in what each pin carries
    // The curves to draw: items (choice) or values (what the pin carries) of the pin the
    // picture sweeps. Empty: the picture's own choice (every item of a choice pin).
    std::vector<double> curves;
    float sampleRate = 48000.0f;
    // Waveform pictures: controls moved over the render, in place of the picture's own.
    struct Ramp {
        int32_t pin;
        double from, to;  // what the pin carries
    };
    std::vector<Ramp> ramps;
    // Waveform pictures: what to feed the audio inputs (pin, samples), shown whole, in place
    // of the picture's own test signals.
    std::map<int32_t, std::vector<float>> inputs;
};

// The pin whose values give the picture's curves, or null when it sweeps none.
const PinDescription* plotSweepPin(const PluginDescription& plugin);

// What the picture shows, in a few words ("transfer curves of Curve").
std::string plotKind(const PluginDescription& plugin);

// Renders what the picture needs and lays it out. Throws session::Error when a render fails.
Figure buildPlot(AnyPlugin& plugin, const PlotOptions& options);

// A pin's value as the user reads it: audio pins in volts, choices by label.
std::string pinValueText(const PinDescription& pin, double value);

}  // namespace qnhost
