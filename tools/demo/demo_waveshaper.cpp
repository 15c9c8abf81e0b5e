// Waveshaper demonstration: a 440 Hz sine through MoxWaveshaper at a few shape amounts,
// with the peak levels and the calls the plug-in made to the host.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "demo.h"
#include "gen3_host.h"

namespace {

// The same ids go to openInstance, the buffers and the events, so they have to agree with the
// plug-in's own pins.
constexpr int32_t kSignal = 0, kShape = 1, kOut = 2;
constexpr int32_t kBlock = 256;
// 8 blocks of 256 are 2048 samples, nearly 19 cycles of 440 Hz at 48000 Hz, enough for the
// measured input peak to come close to the amplitude of 0.8.
constexpr int kBlocksPerAmount = 8;
constexpr float kSampleRate = 48000.0f;
constexpr float kPi = 3.14159265f;

// Joins the calls with commas in the order given, or returns "none" for an empty list. Kinds other
// than the two tested are printed as setPin, so a new kind needs its own branch here.
std::string describeCalls(const std::vector<qnhost::Gen3HostCall>& calls) {
    std::string text;
    for (const auto& call : calls) {
        char line[96];
        if (call.kind == qnhost::Gen3HostCall::Kind::SetPinStreaming)
            std::snprintf(line, sizeof line, "setPinStreaming(%d, pin %d, %d)", call.blockPosition,
                          call.pinId, call.isStreaming);
        else if (call.kind == qnhost::Gen3HostCall::Kind::Sleep)
            std::snprintf(line, sizeof line, "sleep");
        else
            std::snprintf(line, sizeof line, "setPin(%d, pin %d, %zu bytes)", call.blockPosition,
                          call.pinId, call.data.size());
        text += (text.empty() ? "" : ", ") + std::string(line);
    }
    return text.empty() ? "none" : text;
}

// Largest absolute value, 0 for an empty vector. A NaN sample leaves the result unchanged, because
// comparing it with p is false.
float peak(const std::vector<float>& samples) {
    float p = 0.0f;
    for (float s : samples) p = std::max(p, std::fabs(s));
    return p;
}

}  // namespace

int runWaveshaperDemo(const std::string& pluginPath) {
    std::string error;
    auto plugin = qnhost::Gen3Plugin::load(pluginPath, &error);
    if (!plugin) {
        std::printf("waveshaper: %s\n", error.c_str());
        return 1;
    }
    const auto info = plugin->sdkInformation();
    std::printf("MoxWaveshaper: framework revision %d, \"%s\"\n", info.revision,
                std::string(info.compiler.begin(), info.compiler.end()).c_str());
    auto instance = plugin->openInstance(u"My MOX Waveshaper", {kSignal, kShape, kOut}, kBlock,
                                         kSampleRate, &error);
    if (!instance) {
        std::printf("waveshaper: %s\n", error.c_str());
        return 1;
    }

    std::printf("sine 440 Hz, amplitude 0.8, %d blocks of %d samples per shape amount\n",
                kBlocksPerAmount, kBlock);
    std::printf("  shape  peak in  peak out  host calls\n");
    // Runs on across blocks and shape amounts, so the sine keeps its phase when the shape changes
    // and the peaks aren't affected by a jump in the input.
    int64_t clock = 0;
    bool first = true;
    for (float amount : {0.0f, 0.5f, 0.9f}) {
        float peakIn = 0.0f, peakOut = 0.0f;
        std::vector<qnhost::Gen3HostCall> calls;
        // Filled once per amount, ahead of the event that announces it; the eight blocks below all
        // use this level.
        instance->fill(kShape, amount);
        for (int b = 0; b < kBlocksPerAmount; ++b) {
            std::vector<float> signal(kBlock);
            for (int32_t i = 0; i < kBlock; ++i, ++clock)
                signal[i] =
                    0.8f * std::sin(2.0f * kPi * 440.0f * static_cast<float>(clock) / kSampleRate);
            instance->write(kSignal, signal);
            // A new list for each block, so an event is delivered once. Blocks 1 to 7 of each
            // amount are processed with an empty list.
            qnhost::Gen3EventList events;
            if (b == 0) {
                // Start events go out once in the whole run, in the first block of the first
                // amount. Later amounts send only the shape event.
                if (first) events.graphStart(0).streamingStart(0, kSignal);
                events.streamingStop(0, kShape);  // the shape's new constant level
                first = false;
            }
            instance->process(kBlock, events);
            peakIn = std::max(peakIn, peak(signal));
            peakOut = std::max(peakOut, peak(instance->read(kOut, kBlock)));
            // Calls are gathered over all eight blocks for one table row, then cleared so that the
            // next block doesn't add them again.
            calls.insert(calls.end(), instance->calls().begin(), instance->calls().end());
            instance->clearCalls();
        }
        std::printf("  %5.2f  %7.4f  %8.4f  %s\n", amount, peakIn, peakOut,
                    describeCalls(calls).c_str());
    }

    // The signal settles at zero: the plug-in runs one more block and asks to sleep.
    std::printf("signal stops at 0.0:\n");
    instance->fill(kSignal, 0.0f);
    for (int b = 0; b < 3; ++b) {
        qnhost::Gen3EventList events;
        // Only block 0 carries the event. The other two run without events, to show what the
        // plug-in does once its input has settled.
        if (b == 0) events.streamingStop(0, kSignal);
        instance->process(kBlock, events);
        std::printf("  block %d: peak out %.4f, host calls: %s\n", b,
                    peak(instance->read(kOut, kBlock)), describeCalls(instance->calls()).c_str());
        // Cleared after printing, so each line shows the calls of its own block.
        instance->clearCalls();
    }
    return 0;
}
