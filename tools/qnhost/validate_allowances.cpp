#include "validate_allowances.h"

namespace qnhost::validate {

namespace {

struct HeldBoundOf {
    const char* id;
    HeldBound bound;
};
const HeldBoundOf kHeldBound[] = {
    {"My MOX Waveshaper", {0.0, 0.0, false, "memoryless: static inputs give one constant, exactly"}},
    {"QN Step Sequencer", {0.0, 0.0, false, "a sample-and-hold: from a step change it repeats one value, exactly"}},
    {"My MOX MVCFL LP2",
     {0.0, 0.0, true, "the filter rings out on its last input for one block after the announcement, then runs no more"}},
    {"My JA DS", {0.0, 0.0, false, "memoryless: a static input gives one constant, exactly"}},
    {"KW SDA",
     {0.0, 0.0, false, "memoryless: a static product, or a static zero on either input, gives one constant"}},
    {"pw:PeakFollow",
     {0.0, 1e-8, false,
      "announced static once neighbouring samples differ by at most 1e-8; it goes on decaying at most that "
      "much per sample",
      1}},
    {"Pellwin Quantizer", {0.0, 0.0, false, "a static signal and step round to one constant, exactly"}},
    {"ST_Bal_Vol_ZL2003", {0.0, 0.0, false, "static only when nothing streams or a gain is zero: one constant"}},
    {"PitchShifter_ZL2007", {0.0, 0.0, false, "announced static only when switched off, writing zeros"}},
};
// Any other plug-in: rounding only.
const HeldBound kForeignBound = {1e-6, 0.0, false, "rounding only"};

struct DocumentedOf {
    const char* id;
    Documented documented;
};
const DocumentedOf kDocumented[] = {
    {"My MOX Waveshaper", {1, "the shape input is not limited; a = 1 gives NaN and a beyond 0..1 poles"}},
};

struct DivergesOf {
    const char* id;
    Diverges diverges;
};
const DivergesOf kDiverges[] = {
    // The resonance where the loop stays bounded for full-scale input at every fixed cutoff.
    {"My MOX MVCFL LP2",
     {{{0, -1.0, 1.0}, {1, 0.0, 1.0}, {2, -0.5, 0.5}},
      "the filter uses a cutoff outside 0..1, a large resonance or a signal beyond full scale unchanged and "
      "checks nothing, so its arithmetic may run to infinity; it starts again from rest after that call"}},
};

struct ExemptOf {
    const char* id;
    const char* heuristic;
    std::string why;
};
const ExemptOf kExempt[] = {
    {"QN Step Sequencer", "could-sleep",
     "it announces its output streaming after every event and static only at a step change, so with no gate "
     "it keeps running"},
};

}  // namespace

const HeldBound& heldBound(const PluginDescription& d) {
    for (const HeldBoundOf& b : kHeldBound)
        if (d.id == b.id) return b.bound;
    return kForeignBound;
}

const Documented* documented(const PluginDescription& d, int32_t pin) {
    for (const DocumentedOf& x : kDocumented)
        if (d.id == x.id && pin == x.documented.pin) return &x.documented;
    return nullptr;
}

const Diverges* diverges(const PluginDescription& d) {
    for (const DivergesOf& x : kDiverges)
        if (d.id == x.id) return &x.diverges;
    return nullptr;
}

const std::string* exempt(const PluginDescription& d, const std::string& heuristic) {
    for (const ExemptOf& x : kExempt)
        if (d.id == x.id && heuristic == x.heuristic) return &x.why;
    return nullptr;
}

}  // namespace qnhost::validate
