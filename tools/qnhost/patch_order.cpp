#include <algorithm>
#include <set>

#include "patch.h"

namespace qnhost::patch {

namespace {

using session::Error;
using session::Status;

// The modules on a ring, walked back along the wires from a module that could not be placed
// (each such module has a feeder not placed, so the walk comes round to one it has seen),
// named in the direction the signal goes from the one written first.
[[noreturn]] void reportRing(const Patch& patch, const std::vector<bool>& placed) {
    auto feederOf = [&](int module) -> const Wire* {
        for (const Wire& w : patch.wires)
            if (w.module == module && !w.from.isInput() && !placed[size_t(w.from.module)]) return &w;
        return nullptr;
    };
    int at = 0;
    while (placed[size_t(at)]) ++at;
    std::vector<int> walk;
    std::vector<const Wire*> via;
    while (std::find(walk.begin(), walk.end(), at) == walk.end()) {
        walk.push_back(at);
        const Wire* w = feederOf(at);
        via.push_back(w);
        at = w->from.module;
    }
    const auto start = std::find(walk.begin(), walk.end(), at);
    std::vector<int> ring(start, walk.end());
    std::vector<const Wire*> wires(via.begin() + (start - walk.begin()), via.end());
    std::reverse(ring.begin(), ring.end());
    std::reverse(wires.begin(), wires.end());
    const auto lead = std::min_element(ring.begin(), ring.end()) - ring.begin();
    std::rotate(ring.begin(), ring.begin() + lead, ring.end());
    std::rotate(wires.begin(), wires.begin() + lead, wires.end());
    std::rotate(wires.begin(), wires.begin() + 1, wires.end());  // wires[i] leaves ring[i]
    std::string names, lines;
    for (int m : ring) names += patch.modules[size_t(m)].name + " -> ";
    names += patch.modules[size_t(ring.front())].name;
    const Wire* first = wires.front();
    for (const Wire* w : wires) {
        if (w->at.line < first->at.line) first = w;
        lines += (lines.empty() ? "" : ", ") + std::to_string(w->at.line);
    }
    const std::string what =
        ring.size() == 1 ? "the module \"" + patch.modules[size_t(ring.front())].name + "\" feeds itself (the wire at line " +
                               lines + ")"
                         : "the modules " + names + " feed each other in a ring (the wires at lines " + lines + ")";
    throw Error(Status::Cycle, patch.path + ":" + std::to_string(first->at.line) + ":" + std::to_string(first->at.column) +
                                   ": " + what +
                                   "; each module runs after everything that feeds it, so a ring cannot run: take out "
                                   "one of its wires");
}

}  // namespace

std::vector<int> runOrder(const Patch& patch) {
    // Each module after everything that feeds it; among those free to go, the one written
    // first. What is left over lies on a ring or after one.
    const size_t count = patch.modules.size();
    std::vector<std::set<int>> feeds(count);  // module -> modules it feeds
    std::vector<int> waiting(count, 0);       // modules feeding it not yet placed
    for (const Wire& w : patch.wires)
        if (!w.from.isInput() && feeds[size_t(w.from.module)].insert(w.module).second) ++waiting[size_t(w.module)];
    std::vector<bool> placed(count, false);
    std::vector<int> order;
    for (size_t done = 0; done < count; ++done) {
        int next = -1;
        for (size_t k = 0; k < count && next < 0; ++k)
            if (!placed[k] && waiting[k] == 0) next = int(k);
        if (next < 0) reportRing(patch, placed);
        placed[size_t(next)] = true;
        order.push_back(next);
        for (int fed : feeds[size_t(next)]) --waiting[size_t(fed)];
    }
    return order;
}

}  // namespace qnhost::patch
