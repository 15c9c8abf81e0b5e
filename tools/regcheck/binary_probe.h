#pragma once
// What a generation-3 library shows of a module's pins through the binary interface alone:
// which pin ids take a buffer, which outputs announce themselves at graph start, and, in a
// library built with checks, the kind of every bound pin.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "gen3_host.h"

namespace qnreg {

// How one pin id answered setBuffer. It is asked in a child process, because setBuffer
// on a control or MIDI pin is an author's error that stops a library built with checks;
// the report of that stop tells the pin's kind.
enum class BufferAnswer {
    Accepted,     // MP_OK: an audio pin, or (without checks) a control or MIDI pin
    Refused,      // MP_FAIL: no pin is bound to the id
    ControlStop,  // checks build stopped: a control pin
    MidiStop,     // checks build stopped: a MIDI pin
    OtherStop,    // the library stopped for another reason (report in `text`)
};

struct PinProbe {
    BufferAnswer answer = BufferAnswer::Refused;
    std::string text;  // what the library printed when it stopped
};

struct ModuleProbe {
    bool created = false;
    int32_t createResult = 0;
    bool checksBuild = false;                   // the library reports its own checks
    std::map<int32_t, PinProbe> pins;           // by pin id, every id asked
    std::set<int32_t> audioOutputs;             // announced streaming at graph start
    std::map<int32_t, int32_t> controlOutputs;  // sent a value at graph start: id -> size
    std::string failure;                        // why the probe could not finish
};

// Creates instances of uniqueId (UTF-8) and asks every id in ids.
ModuleProbe probeModule(qn::host::Gen3Plugin& plugin, const std::string& uniqueId,
                        const std::set<int32_t>& ids);

std::u16string toUtf16(const std::string& utf8);

}  // namespace qnreg
