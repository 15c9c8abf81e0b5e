#include "validate_allowances.h"

#include <map>
#include <mutex>
#include <optional>

#include "session.h"

namespace qnhost::validate {

namespace {

// Any plug-in whose record says nothing of its held level, or that has no record: rounding only.
const HeldBound kForeignBound = {1e-6, 0.0, false, "rounding only"};
const std::vector<Documented> kNoneDocumented;

// A record's allowances in the form the checks take, made once per record.
struct Allowances {
    std::optional<HeldBound> held;
    std::vector<Documented> documented;
    std::optional<Diverges> diverges;
};

Documented documentedFrom(const ModuleRecord::Documented& x) {
    return Documented{x.pin ? x.pin->number : -1, x.what};
}

std::vector<Documented> documentedFrom(const std::vector<ModuleRecord::Documented>& list) {
    std::vector<Documented> out;
    for (const ModuleRecord::Documented& x : list) out.push_back(documentedFrom(x));
    return out;
}

// Null for a plug-in without a record. The worker read the record when it loaded the
// plug-in (runChecks), so a faulty one has stopped the checks before they ask here.
const Allowances* allowances(const PluginDescription& d) {
    const ModuleRecord* record = session::moduleRecord(d);
    if (!record) return nullptr;
    static std::mutex lock;
    static std::map<const ModuleRecord*, Allowances> made;
    const std::lock_guard<std::mutex> held(lock);
    auto found = made.find(record);
    if (found != made.end()) return &found->second;
    Allowances a;
    if (record->held) {
        const ModuleRecord::Held& h = *record->held;
        a.held = HeldBound{h.absolute, h.perSample, h.ringsOut, h.why, h.notBefore};
    }
    a.documented = documentedFrom(record->documented);
    if (record->diverges) {
        Diverges div;
        for (const ModuleRecord::Range& r : record->diverges->ranges) div.ranges.push_back({r.pin.number, r.low, r.high});
        div.what = record->diverges->what;
        a.diverges = div;
    }
    return &made.emplace(record, std::move(a)).first->second;
}

}  // namespace

const HeldBound& heldBound(const PluginDescription& d) {
    const Allowances* a = allowances(d);
    return a && a->held ? *a->held : kForeignBound;
}

const Documented* documented(const PluginDescription& d, int32_t pin) {
    if (const Allowances* a = allowances(d))
        for (const Documented& x : a->documented)
            if (x.pin == pin) return &x;
    return nullptr;
}

const Diverges* diverges(const PluginDescription& d) {
    const Allowances* a = allowances(d);
    return a && a->diverges ? &*a->diverges : nullptr;
}

const std::string* exempt(const PluginDescription& d, const std::string& heuristic) {
    const ModuleRecord* record = session::moduleRecord(d);
    const ModuleRecord::Exempt* e = record ? record->exemptFrom(heuristic) : nullptr;
    return e ? &e->why : nullptr;
}

}  // namespace qnhost::validate
