#pragma once
// What a module's own documentation allows that the checks would otherwise call a fault, read
// from its module record ([validate], module_record.h). A plug-in without a record is judged
// as a foreign one: rounding only, nothing excused.

#include <cstdint>
#include <string>
#include <vector>

#include "host.h"

namespace qnhost::validate {

// How far an output announced static may move from the level the host holds while its
// instance sleeps, by what the module's documentation says of its static outputs: the
// distance allowed at the request, a part that grows with every sample from the request
// (a follower still decaying), and whether the output may still move between the
// announcement and the request (a routine that rings out for one block).
struct HeldBound {
    double absolute = 0.0;
    double perSample = 0.0;
    bool ringsOut = false;
    std::string why;
    // How many samples after the last event an announcement must come to promise anything:
    // 0 for a module that announces at the event; 1 for one that watches its output again
    // after any event and announces once settled (an announcement at the event's own sample
    // was made before it).
    int64_t notBefore = 0;
};
// The bound of the module's record; for a plug-in without one, or a record without a
// held bound, rounding only.
const HeldBound& heldBound(const PluginDescription& d);

// A result the module's documentation gives: the pin it concerns (-1: none in particular)
// and what the documentation says.
struct Documented {
    int32_t pin = -1;
    std::string what;
};
// Results for an input outside its use (NaN or poles), so that they are no fault; null when
// the documentation says nothing of that pin.
const Documented* documented(const PluginDescription& d, int32_t pin);

// A module whose documentation lets its arithmetic diverge for inputs outside their ranges
// (used unchanged, nothing checked): a non-finite output is no fault in a call in which an
// input lies outside its range, but every call with every input within range gives finite
// output again. A range the plug-in registers for a pin wins over these.
struct InRange {
    int32_t pin;
    double low, high;
};
struct Diverges {
    std::vector<InRange> ranges;
    std::string what;
};
// Null for a module whose outputs stay finite on finite input.
const Diverges* diverges(const PluginDescription& d);

// The reason the module's documentation gives for behaviour a heuristic of --strict flags,
// or null.
const std::string* exempt(const PluginDescription& d, const std::string& heuristic);

}  // namespace qnhost::validate
