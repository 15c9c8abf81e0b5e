// interface.*: the binary interface of the plug-in's generation, in the order below; each
// generation's cases are in files of their own.
#include "validate_interface.h"

#include <cstring>
#include <limits>
#include <random>

#include "session.h"

namespace qnhost::validate {

namespace binary_interface {

// Each char becomes one UTF-16 unit with no UTF-8 decoding, so the result is the same text for
// ASCII ids only.
std::u16string widen(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// In the usual written form, {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}: the first three fields
// are little-endian in memory.
std::string hex(const InterfaceId& id) {
    static const char* digits = "0123456789ABCDEF";
    // Printed position to byte in memory. An id that starts 78 56 34 12 in memory prints as
    // 12345678, because positions 0 to 3 take bytes 3, 2, 1, 0; from position 8 on the bytes are
    // printed as they lie.
    static const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    std::string s = "{";
    for (int i = 0; i < 16; ++i) {
        // The dashes go in before the fifth, seventh, ninth and eleventh byte, which gives groups
        // of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
        s += digits[id[size_t(order[i])] >> 4];
        s += digits[id[size_t(order[i])] & 15];
    }
    return s + "}";
}

// A code without a name comes back as its decimal number, so that a report shows whatever value
// the plug-in really returned.
std::string codeName(int32_t r) {
    switch (r) {
        case kOk:
            return "MP_OK";
        case kFail:
            return "MP_FAIL";
        case kUnsupported:
            return "MP_UNSUPPORTED";
        default:
            return std::to_string(r);
    }
}

// A sentinel the out-argument holds before a call, to see that a refusal writes null.
void* sentinel() {
    // The address of a variable of the host's own is neither null nor anything a plug-in hands
    // out. After a call this tells three outcomes apart: null was written, an object was written,
    // or the argument was left alone. It is only compared, never followed.
    static int here;
    return &here;
}

// Returns the first fault of one text field, or an empty string. The order counts: a null is
// settled before the question where the pointer lies, so an optional text that is absent is not
// blamed for lying outside the library. The text itself is quoted only once it has been read to
// its NUL.
std::string textFault(const char* what, const void* p, bool inLibrary, bool required) {
    std::string value;
    switch (readText(p, kTextLimit, &value)) {
        case TextState::Null:
            return required ? std::string(what) + " is null" : std::string();
        case TextState::Unreadable:
            return std::string(what) + " points to memory that cannot be read";
        case TextState::Unterminated:
            return std::string(what) + " has no terminating NUL within " + std::to_string(kTextLimit) + " bytes";
        case TextState::Ok:
            break;
    }
    if (!inLibrary) return std::string(what) + " \"" + value + "\" is not static in the library (the host keeps the pointer)";
    return {};
}

void InterfaceChecks::run() {
    if (d_.generation == 3) {
        std::string why;
        g3_ = Gen3Probe::load(path_, &why);
        if (!g3_) return failAll("the factory could not be reached again: " + why);
        identity3();
        lifetime3();
        create3();
        codes3();
        records3();
        events(true);
    } else {
        std::string why;
        g2_ = Gen2Probe::load(path_, &why);
        if (!g2_) return failAll("the exports could not be reached again: " + why);
        identity2();
        lifetime2();
        create2();
        codes2();
        records2();
        events(false);
    }
}

void InterfaceChecks::failAll(const std::string& why) {
    for (const char* c : {"interface.identity", "interface.lifetime", "interface.create", "interface.codes",
                          "interface.records", "interface.events"})
        if (start(c, "load")) h_.report(c, "load", Verdict::Fail, why);
}

bool InterfaceChecks::start(const std::string& check, const std::string& caseId) {
    if (!h_.selected(check, caseId)) return false;
    h_.begin(check, caseId);
    return true;
}

void InterfaceChecks::finish(const std::string& check, const std::string& caseId, const Faults& f) {
    h_.report(check, caseId, f.empty() ? Verdict::Pass : Verdict::Fail, f.text());
}

// An unknown event type changes nothing: the outputs and what the instance tells the host
// are as without it.
void InterfaceChecks::events(bool gen3) {
    const std::string c = "interface.events";
    struct Row {
        const char* id;
        std::vector<int32_t> offsets;
    };
    std::vector<Row> rows{{"block-start", {0}}};
    if (gen3) rows.push_back({"inside-block", {1, 31, 63}});
    for (const Row& row : rows) {
        if (!start(c, row.id)) continue;
        std::mt19937_64 random = caseRandom(h_.options->seed, c, row.id);
        RawRun run;
        run.length = 4096;
        bool first = true;
        for (const PinDescription* p : d_.audioInputs()) {
            run.inputs.push_back({p->number, noise(random, run.length, noiseRange(*p, first))});
            first = false;
        }
        for (const PinDescription* p : d_.audioOutputs()) run.outputs.push_back(p->number);
        const int32_t firstPin = d_.pins.empty() ? 0 : d_.pins.front().number;
        const std::vector<int32_t> types =
            gen3 ? std::vector<int32_t>{0, 1, 99, 105, 200, -1, std::numeric_limits<int32_t>::max()}
                 : std::vector<int32_t>{1, 3, 6, 20, 22, 99, -1};
        int32_t unbound = 9999;
        while (d_.pin(unbound)) ++unbound;
        RawRun with = run;
        for (int32_t offset : row.offsets) {
            for (int32_t type : types) {
                with.extra.push_back({offset, type, firstPin, 2});
                if (gen3) with.extra.push_back({offset, type, unbound, 2});
            }
            // The block is still cut at every event's time stamp, and a routine may read
            // its inputs afresh where a stretch starts: the run without them is cut at the
            // same places by a MIDI event for a pin that does not exist, which is passed over.
            if (gen3 && offset > 0) run.extra.push_back({offset, 103, unbound, 0});
        }
        const std::u16string id = widen(d_.id);
        const RawOutcome plain = gen3 ? runGen3(path_, id, run) : runGen2(path_, run);
        const RawOutcome odd = gen3 ? runGen3(path_, id, with) : runGen2(path_, with);
        Faults f;
        if (!plain.error.empty() || !odd.error.empty()) f.add(plain.error.empty() ? odd.error : plain.error);
        for (size_t k = 0; k < plain.outputs.size() && f.empty(); ++k)
            for (size_t i = 0; i < plain.outputs[k].size(); ++i)
                if (std::memcmp(&plain.outputs[k][i], &odd.outputs[k][i], sizeof(float)) != 0) {
                    f.add("with events of unknown types (" + std::to_string(types.front()) + ", " + std::to_string(types[1]) +
                          ", ...) in every block, output " + session::pinLabel(*d_.audioOutputs()[k]) + " differs at sample " +
                          std::to_string(i) + ": " + session::formatNumber(odd.outputs[k][i]) + " where it is " +
                          session::formatNumber(plain.outputs[k][i]) + " without them");
                    break;
                }
        if (f.empty() && plain.hostCalls != odd.hostCalls) {
            size_t i = 0;
            while (i < plain.hostCalls.size() && i < odd.hostCalls.size() && plain.hostCalls[i] == odd.hostCalls[i]) ++i;
            f.add("with events of unknown types the instance told the host " +
                  (i < odd.hostCalls.size() ? odd.hostCalls[i] : std::string("nothing more")) + " where without them " +
                  (i < plain.hostCalls.size() ? plain.hostCalls[i] : std::string("nothing more")));
        }
        finish(c, row.id, f);
    }
}

}  // namespace binary_interface

void interfaceChecks(const CaseContext& context) {
    binary_interface::InterfaceChecks(context).run();
}

}  // namespace qnhost::validate
