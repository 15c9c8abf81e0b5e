#pragma once
// Turns what an instance told the host into short readable lines, so tests compare
// whole call sequences:
//   "A(0,10)" / "B(0,10)"          a routine of the Probe module ran over (offset, frames)
//   "A(0,10)u8"                     ... and saw the isUpdated mask 8 (non-zero only)
//   "handler(p0,101,@10,u1)"        an event handler ran (pin, type, position, isUpdated)
//   "changed(@10,u129,v5)"          onPinsChanged (position, isUpdated mask, value pin)
//   "midi(p4,90 40 7f)"             onMidiMessage
//   "stream(@0,p2,1)"               setPinStreaming
//   "pin(@0,p6,4 bytes)"            setPin from any pin but the Probe's report pin
//   "sleep"
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gen3_host.h"
#include "probe_protocol.h"

namespace gen3test {

inline std::vector<int32_t> words(const qn::host::Gen3CallBytes& data) {
    std::vector<int32_t> w(data.size() / sizeof(int32_t));
    if (!w.empty()) std::memcpy(w.data(), data.data(), w.size() * sizeof(int32_t));
    return w;
}

inline std::string describe(const qn::host::Gen3HostCall& call) {
    using Kind = qn::host::Gen3HostCall::Kind;
    char text[160];
    if (call.kind == Kind::Sleep) return "sleep";
    if (call.kind == Kind::SetPinStreaming) {
        std::snprintf(text, sizeof text, "stream(@%d,p%d,%d)", call.blockPosition, call.pinId,
                      call.isStreaming);
        return text;
    }
    if (call.pinId != probe::kReport) {
        std::snprintf(text, sizeof text, "pin(@%d,p%d,%zu bytes)", call.blockPosition, call.pinId,
                      call.data.size());
        return text;
    }
    const std::vector<int32_t> w = words(call.data);
    if (w.empty()) return "report?";
    switch (w[0]) {
        case probe::kRoutineA:
        case probe::kRoutineB: {
            std::snprintf(text, sizeof text, "%s(%d,%d)", w[0] == probe::kRoutineA ? "A" : "B",
                          w[1], w[2]);
            std::string s = text;
            if (w[3] != 0) s += "u" + std::to_string(w[3]);
            return s;
        }
        case probe::kHandler:
            std::snprintf(text, sizeof text, "handler(p%d,%d,@%d,u%d)", w[1], w[2], w[3], w[4]);
            return text;
        case probe::kPinsChanged:
            std::snprintf(text, sizeof text, "changed(@%d,u%d,v%d)", w[1], w[2], w[3]);
            return text;
        case probe::kMidi: {
            std::string s = "midi(p" + std::to_string(w[1]) + ",";
            for (size_t i = 3 * sizeof(int32_t); i < call.data.size(); ++i) {
                std::snprintf(text, sizeof text, "%s%02x", i == 3 * sizeof(int32_t) ? "" : " ",
                              call.data[i]);
                s += text;
            }
            return s + ")";
        }
        default:
            return "report?";
    }
}

// The calls recorded since the last clear, then clears them.
inline std::vector<std::string> take(qn::host::Gen3Instance& instance) {
    std::vector<std::string> lines;
    for (const auto& call : instance.calls()) lines.push_back(describe(call));
    instance.clearCalls();
    return lines;
}

// Samples the routines of a trace ran over.
inline int routineSamples(const std::vector<std::string>& lines) {
    int total = 0;
    for (const auto& line : lines) {
        int offset = 0, frames = 0;
        if (std::sscanf(line.c_str(), "A(%d,%d)", &offset, &frames) == 2 ||
            std::sscanf(line.c_str(), "B(%d,%d)", &offset, &frames) == 2)
            total += frames;
    }
    return total;
}

// The inA sample bits the last onPinsChanged report carried.
inline float lastChangedSample(const qn::host::Gen3Instance& instance) {
    float sample = 0.0f;
    for (const auto& call : instance.calls()) {
        if (call.kind != qn::host::Gen3HostCall::Kind::SetPin || call.pinId != probe::kReport)
            continue;
        const auto w = words(call.data);
        if (!w.empty() && w[0] == probe::kPinsChanged) std::memcpy(&sample, &w[4], sizeof sample);
    }
    return sample;
}

}  // namespace gen3test
