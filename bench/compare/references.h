#pragma once
// What one of our plug-ins is measured against, for a configuration its pins select: the
// bare loop of the same arithmetic and its Faust peers, the same rigs the comparison suite
// times. qnhost bench looks them up here by plug-in id and pin values.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "rig.h"

namespace cmp {

struct Reference {
    std::string configuration;  // the suite's name for it, "trig_shaper/mode3"
    std::string settings;       // what the bare loop fixes, for the reader
    MakeRig bare;               // null when no bare loop fits the configuration
    std::string noBare;         // why not
    std::vector<std::pair<std::string, MakeRig>> peers;  // the Faust peers and other loops
    std::string noPeers;        // why peers the suite has are missing here
    std::string otherPeers;     // what the peers that are not Faust's are, for the reader
    int channels = 1;           // of the copy kernel
};

// The value a pin carries (its default unless set) and whether it streams.
using PinValueOf = std::function<double(int32_t pin)>;
using PinStreams = std::function<bool(int32_t pin)>;

// False for a plug-in that is not one of ours: no bare loop or peer stands beside it.
bool findReference(int generation, const std::string& id, const PinValueOf& value,
                   const PinStreams& streams, Reference* out);

// Whether this build holds the Faust peers; when not, why.
bool peersBuilt(std::string* why = nullptr);

}  // namespace cmp
