/*
 * Talks to a plug-in's binary interface directly through a probe, without the instance driver, and
 * judges each answer: ids, reference counts, creation, result codes, records and events.
 * interfaceChecks builds one InterfaceChecks, whose run() loads the probe for the plug-in's
 * generation and then calls the groups of cases in a fixed order. A case passes start() first,
 * gathers its complaints in a Faults of its own and ends in finish(), so several complaints still
 * make one report. Cases share the probe and the description but make and let go of their own
 * instances, so one can be run alone.
 */
#include "validate_cases.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "interface_probe.h"
#include "session.h"

namespace qnhost::validate {

namespace {

using namespace qnhost::probe;

// A text longer than this in a record is taken as one that never ends.
constexpr size_t kTextLimit = 65536;
// Descriptions beyond this many are a list that never ends.
constexpr int32_t kMaxDescriptions = 4096;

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

// Faults of one case, joined; empty for a pass.
class Faults {
public:
    // The separator goes in only between two faults, so text_ stays empty until the first one;
    // finish() takes an empty text for a pass.
    void add(const std::string& f) {
        if (!text_.empty()) text_ += "; ";
        text_ += f;
    }
    bool empty() const { return text_.empty(); }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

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

// One pass over one plug-in. The functions ending in 3 use g3_ and those ending in 2 use g2_
// without testing it, so they may be called only after run() has loaded the matching probe.
// events() needs neither, since runGen3 and runGen2 start from the path.
class InterfaceChecks {
public:
    explicit InterfaceChecks(const CaseContext& c) : path_(c.plugin->description().path), d_(c.plugin->description()), h_(c) {}

    void run() {
        // Any generation other than 3 is driven as generation 2.
        if (d_.generation == 3) {
            std::string why;
            g3_ = Gen3Probe::load(path_, &why);
            // The groups below dereference the probe unchecked, so a failed load must leave here;
            // failAll reports it under the checks' own names.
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

private:
    // Gives each check of this group a failed case named "load", so that a plug-in that cannot be
    // probed shows up as failing and not as silence. start() is asked here too, so the selection
    // and the list of cases to skip still hold.
    void failAll(const std::string& why) {
        for (const char* c : {"interface.identity", "interface.lifetime", "interface.create", "interface.codes",
                              "interface.records", "interface.events"})
            if (start(c, "load")) h_.report(c, "load", Verdict::Fail, why);
    }
    // The gate in front of a case. On false the caller must not touch the plug-in for that case;
    // on true the case has been announced and must be closed with a report, normally by finish().
    // The announcement comes before any call into the plug-in, so that a crash can be put down to
    // the right case.
    bool start(const std::string& check, const std::string& caseId) {
        if (!h_.selected(check, caseId)) return false;
        h_.begin(check, caseId);
        return true;
    }
    // There is no warning among these checks: one fault of any kind fails the case.
    void finish(const std::string& check, const std::string& caseId, const Faults& f) {
        h_.report(check, caseId, f.empty() ? Verdict::Pass : Verdict::Fail, f.text());
    }

    // ---- Generation 3 ---------------------------------------------------------------------

    // A fresh instance's unknown face, or null with the fault noted.
    void* newInstance(Faults* f, const std::string& id) {
        void* out = sentinel();
        // On success the caller owns the single reference that comes with the object and has to
        // release it. The code alone is not enough: a plug-in may answer MP_OK and never write the
        // argument, and then the host's own sentinel would be used as an object.
        const int32_t r = g3_->create(widen(id), kSubTypeAudio, &out);
        if (r != kOk || out == nullptr || out == sentinel()) {
            f->add("createInstance(\"" + id + "\", audio) gave " + codeName(r) + " and " +
                   (out ? "an object" : "null") + "; it must give MP_OK and the instance");
            return nullptr;
        }
        return out;
    }

    // Queries that must succeed, each answered with the object's own pointer.
    void querySupported(Faults* f, void* object, const std::string& what, std::initializer_list<Known> ids) {
        // Leaves the object's count as it found it, since the reference each successful query adds
        // is released again. Callers can therefore use it in the middle of a case and still
        // release the object once at the end.
        for (Known k : ids) {
            void* out = sentinel();
            const int32_t r = g3_->query(object, interfaceId(k), &out);
            // Names are known for these three ids only; any other id put in the list would be
            // reported as IMpPlugin.
            const std::string name = k == Known::Unknown ? "IMpUnknown" : k == Known::Factory ? "IMpFactory" : "IMpPlugin";
            if (r != kOk || out == nullptr || out == sentinel()) {
                f->add("queryInterface(" + name + ") on the " + what + " gave " + codeName(r) +
                       "; it must give MP_OK with the object");
                // Nothing usable was handed over, so there is nothing to release.
                continue;
            }
            if (out != object)
                f->add("queryInterface(" + name + ") on the " + what + " stored another pointer than the object's");
            // The release goes through the pointer the query stored, even where that is not the
            // object's own, because that is the reference that was handed out.
            g3_->release(out);
        }
    }

    // Ids near and far from the supported ones: each refused with MP_UNSUPPORTED and null.
    void queryRefused(Faults* f, void* object, const std::string& what, const std::vector<std::pair<std::string, InterfaceId>>& ids) {
        // Wrong answers are gathered over the whole list and reported as one fault, so that a
        // reader sees at once whether a single id slips through or all of them do.
        std::string wrong;
        for (const auto& id : ids) {
            void* out = sentinel();
            const int32_t r = g3_->query(object, id.second, &out);
            // An id accepted by mistake still brought a reference; giving it back keeps the object
            // able to die at its caller's last release.
            if (r == kOk && out && out != sentinel()) g3_->release(out);
            // Both halves are needed: MP_UNSUPPORTED with the argument left as it was is a fault
            // too, since a host that looks only at the pointer would use a stale one.
            if (r != kUnsupported || out != nullptr)
                wrong += (wrong.empty() ? "" : ", ") + id.first + " " + hex(id.second) + " gave " + codeName(r) + " and " +
                         (out == nullptr ? "null" : out == sentinel() ? "left the out-argument as it was" : "an object");
        }
        if (!wrong.empty())
            f->add("queryInterface on the " + what + " accepted ids it does not support (" + wrong +
                   "); such an id gives MP_UNSUPPORTED and null");
    }

    static InterfaceId lastByteChanged(Known k) {
        // Flips the lowest bit of the sixteenth byte, so 0x10 becomes 0x11 and 0x11 becomes 0x10.
        // The result always differs from the real id by that one bit, which shows a comparison
        // that stops before the end of the id.
        InterfaceId id = interfaceId(k);
        id[15] ^= 1;
        return id;
    }

    void identity3() {
        const std::string c = "interface.identity";
        if (start(c, "factory")) {
            Faults f;
            querySupported(&f, g3_->factory(), "factory", {Known::Factory, Known::Unknown});
            finish(c, "factory", f);
        }
        if (start(c, "factory-unknown-ids")) {
            Faults f;
            // The list mixes ids that belong to other objects with near misses of the factory's
            // own. IMpPlugin is a real id of this interface family, but it belongs to the instance
            // and not to the factory.
            queryRefused(&f, g3_->factory(), "factory",
                         {{"the COM base id", comBaseId()},
                          {"IMpPlugin", interfaceId(Known::Plugin)},
                          {"IMpHost", interfaceId(Known::Host)},
                          {"IMpFactory with its last byte changed", lastByteChanged(Known::Factory)},
                          {"IMpUnknown with its last byte changed", lastByteChanged(Known::Unknown)}});
            finish(c, "factory-unknown-ids", f);
        }
        if (start(c, "instance")) {
            Faults f;
            // A null here has already left its fault in f, so the case goes straight on to its
            // report.
            if (void* object = newInstance(&f, d_.id)) {
                querySupported(&f, object, "instance", {Known::Plugin, Known::Unknown});
                void* plugin = nullptr;
                // The same ids are asked again through the plug-in face, since an object must
                // answer alike whichever of its faces is asked. If this query fails nothing is
                // added here: the call above has just reported it.
                if (g3_->query(object, interfaceId(Known::Plugin), &plugin) == kOk && plugin) {
                    querySupported(&f, plugin, "instance's plug-in face", {Known::Unknown, Known::Plugin});
                    g3_->release(plugin);
                }
                g3_->release(object);
            }
            finish(c, "instance", f);
        }
        if (start(c, "host-queries")) {
            // The instance takes the host interface once, in its constructor, by its id.
            Faults f;
            // Must come right before the creation: the instances of earlier cases asked the host
            // as well, and their queries would be counted as this one's.
            g3_->clearHostQueries();
            if (void* object = newInstance(&f, d_.id)) {
                const std::vector<InterfaceId> asked = g3_->hostQueries();
                // The size is tested first, so front() is never called on an empty list. Asking
                // twice for the right id fails just as asking once for a wrong one does.
                if (asked.size() != 1 || asked.front() != interfaceId(Known::Host)) {
                    std::string ids;
                    for (const InterfaceId& id : asked) ids += (ids.empty() ? "" : ", ") + hex(id);
                    f.add("while being created the instance asked the host for " + (ids.empty() ? std::string("nothing") : ids) +
                          "; it asks once, for IMpHost " + hex(interfaceId(Known::Host)));
                }
                g3_->release(object);
            }
            finish(c, "host-queries", f);
        }
        if (start(c, "instance-unknown-ids")) {
            Faults f;
            if (void* object = newInstance(&f, d_.id)) {
                queryRefused(&f, object, "instance",
                             {{"the COM base id", comBaseId()},
                              {"IMpFactory", interfaceId(Known::Factory)},
                              {"IMpHost", interfaceId(Known::Host)},
                              {"IMpPlugin with its last byte changed", lastByteChanged(Known::Plugin)},
                              {"IMpUnknown with its last byte changed", lastByteChanged(Known::Unknown)}});
                g3_->release(object);
            }
            finish(c, "instance-unknown-ids", f);
        }
    }

    void lifetime3() {
        const std::string c = "interface.lifetime";
        if (start(c, "counts")) {
            // createInstance hands over one reference; every addRef and query adds one, every
            // release takes one and answers the new count.
            Faults f;
            if (void* object = newInstance(&f, d_.id)) {
                // The calls are made first and judged together afterwards, because each count
                // rests on the one before. From 1 after creation the count goes 2 (addRef), 3
                // (query), 4 (addRef), then 3, 2 and 1 with the three releases; the query's own
                // count is not answered, so it shows only in the 4.
                const int32_t a = g3_->addRef(object);
                void* plugin = nullptr;
                const int32_t q = g3_->query(object, interfaceId(Known::Plugin), &plugin);
                const int32_t b = g3_->addRef(object);
                const int32_t r1 = g3_->release(object);
                // If the query gave no reference there is none to give back. The -1 then differs
                // from the expected 2, so the failed query shows among the faults.
                const int32_t r2 = q == kOk && plugin ? g3_->release(plugin) : -1;
                const int32_t r3 = g3_->release(object);
                const std::vector<std::pair<std::string, std::pair<int32_t, int32_t>>> steps{
                    {"addRef after createInstance", {a, 2}},
                    {"addRef after a further queryInterface", {b, 4}},
                    {"release", {r1, 3}},
                    {"release of the queried reference", {r2, 2}},
                    {"release", {r3, 1}}};
                for (const auto& s : steps)
                    if (s.second.first != s.second.second)
                        f.add(s.first + " answered " + std::to_string(s.second.first) + " where the count is " +
                              std::to_string(s.second.second));
                // This call ends the object, so it comes after the comparisons, and nothing may
                // use the pointer from here on.
                const int32_t last = g3_->release(object);
                if (last != 0) f.add("the last release answered " + std::to_string(last) + " where the count is 0");
            }
            finish(c, "counts", f);
        }
        if (start(c, "dies-at-zero")) {
            // The instance takes the host interface in its constructor and gives it back in
            // its destructor: the host sees it die.
            Faults f;
            // Only differences from this baseline are judged, because other holders may already
            // have references to the host. With 3 before and one taken by the constructor, held is
            // 1, and the host must be back at 3, a difference of 0, once the instance is gone.
            const int32_t before = g3_->hostReferences();
            if (void* object = newInstance(&f, d_.id)) {
                const int32_t held = g3_->hostReferences() - before;
                if (held < 1) f.add("the new instance holds no reference to the host interface it must query in its constructor");
                // Up to 2 and back to 1: the instance must still be alive, which shows in the host
                // references it holds being unchanged.
                g3_->addRef(object);
                g3_->release(object);
                if (g3_->hostReferences() - before != held)
                    f.add("a release that left the count at 1 gave the host interface back: the instance died early");
                g3_->release(object);
                // Read after the last release, when a destroyed instance has given back everything
                // it took; what is left over is what the message counts.
                const int32_t after = g3_->hostReferences() - before;
                if (after != 0)
                    f.add("after the last release the instance still holds " + std::to_string(after) +
                          " reference(s) to the host interface: it was not destroyed");
            }
            finish(c, "dies-at-zero", f);
        }
        if (start(c, "factory-lives")) {
            // The factory is static: handed out the same every time, never deleted through
            // the interface.
            Faults f;
            void* a = nullptr;
            void* b = nullptr;
            // Two calls in a row, both kept until the end of the case, where each pointer received
            // is released once.
            const int32_t ra = g3_->getFactory(&a), rb = g3_->getFactory(&b);
            if (ra != kOk || rb != kOk || !a || !b)
                f.add("MP_GetFactory gave " + codeName(ra) + " and " + codeName(rb) + "; it gives MP_OK with the factory");
            else if (a != b)
                f.add("MP_GetFactory called twice handed out two different factories");
            // A hundred references are taken and then a hundred given back, so the factory's count
            // ends where it began. The loops stop at the first fault, and the releases start only
            // if all the addRefs were answered properly.
            for (int i = 0; i < 100 && f.empty(); ++i)
                if (g3_->addRef(g3_->factory()) <= 0) f.add("addRef on the factory answered a count of 0 or less");
            for (int i = 0; i < 100 && f.empty(); ++i)
                if (g3_->release(g3_->factory()) <= 0) f.add("release on the factory answered 0 or less: it claims to be gone");
            if (a) g3_->release(a);
            if (b) g3_->release(b);
            // The real proof that the factory outlived the releases: it must still make an
            // instance.
            if (f.empty()) {
                if (void* object = newInstance(&f, d_.id)) g3_->release(object);
            }
            finish(c, "factory-lives", f);
        }
    }

    void create3() {
        const std::string c = "interface.create";
        if (start(c, "registered")) {
            Faults f;
            const std::vector<std::string> ids = registeredIds();
            // A library may register several modules, and each registered id has to give an
            // instance with a plug-in face. If no id can be read from the registration text, the
            // id in the description is tried in its place.
            for (const std::string& id : ids.empty() ? std::vector<std::string>{d_.id} : ids) {
                if (void* object = newInstance(&f, id)) {
                    void* plugin = nullptr;
                    const int32_t r = g3_->query(object, interfaceId(Known::Plugin), &plugin);
                    if (r != kOk || !plugin) f.add("the instance of \"" + id + "\" has no IMpPlugin face (" + codeName(r) + ")");
                    if (plugin) g3_->release(plugin);
                    g3_->release(object);
                }
            }
            finish(c, "registered", f);
        }
        // One creation that must be refused. An object made against the rule is released before
        // the verdict. The host's reference count is compared only after a proper refusal, because
        // it then shows an instance that was built, took the host interface and was not cleaned up
        // when the request was turned down.
        auto refused = [&](const std::string& caseId, const std::u16string& id, int32_t subType, const std::string& what) {
            if (!start(c, caseId)) return;
            Faults f;
            const int32_t before = g3_->hostReferences();
            void* out = sentinel();
            const int32_t r = g3_->create(id, subType, &out);
            if (r == kOk && out && out != sentinel()) g3_->release(out);
            if (r != kUnsupported || out != nullptr)
                f.add("createInstance with " + what + " gave " + codeName(r) + " and " +
                      (out == nullptr ? "null" : out == sentinel() ? "left the out-argument as it was" : "an object") +
                      "; it must give MP_UNSUPPORTED and null");
            else if (g3_->hostReferences() != before)
                f.add("createInstance with " + what + " was refused but kept a reference to the host interface");
            finish(c, caseId, f);
        };
        refused("unknown-id", u"No Such Module", kSubTypeAudio, "an id nobody registered");
        // Swaps the case of every letter, so "MoxWaveshaper" becomes "mOXwAVESHAPER"; ids must
        // match letter by letter. The casts to unsigned char are needed because toupper and
        // tolower are undefined for negative values.
        std::string flipped = d_.id;
        for (char& ch : flipped) ch = std::isupper((unsigned char)ch) ? char(std::tolower((unsigned char)ch)) : char(std::toupper((unsigned char)ch));
        // An id without letters comes out unchanged and would rightly be accepted, so the case is
        // left out for it.
        if (flipped != d_.id) refused("id-case", widen(flipped), kSubTypeAudio, "the id in other letter case");
        // One character more and one character less than the real id show a comparison that looks
        // only at the length of one of the two strings.
        refused("id-longer", widen(d_.id + " "), kSubTypeAudio, "the id and a space");
        // An id of a single character would shrink to an empty one, so this case is left out for
        // it.
        if (d_.id.size() > 1) refused("id-shorter", widen(d_.id.substr(0, d_.id.size() - 1)), kSubTypeAudio,
                                      "the id without its last character");
        // The number is part of the case name as it stands, so -1 is the case "sub-type--1"; that
        // form is what a selection has to give.
        for (int32_t subType : {2, -1, 7, std::numeric_limits<int32_t>::max()})
            refused("sub-type-" + std::to_string(subType), widen(d_.id), subType, "sub-type " + std::to_string(subType));
        // Sub-type 1 makes a user-interface object where the module has one; with graphics
        // "none" it has none.
        if (start(c, "sub-type-gui")) {
            Faults f;
            void* out = sentinel();
            const int32_t r = g3_->create(widen(d_.id), kSubTypeGui, &out);
            // Three outcomes are allowed for: an object where the registration names a graphics
            // interface passes, an object where it says "none" fails, and no object passes only as
            // a clean refusal with MP_UNSUPPORTED and null.
            const bool made = r == kOk && out && out != sentinel();
            if (made) g3_->release(out);
            if (made && d_.graphicsApi == "none")
                f.add("createInstance with sub-type 1 made an object, but the registration gives graphicsApi \"none\"");
            else if (!made && (r != kUnsupported || out != nullptr))
                f.add("createInstance with sub-type 1 gave " + codeName(r) + " and " +
                      (out == nullptr ? "null" : "left the out-argument as it was") +
                      "; without a user-interface object it gives MP_UNSUPPORTED and null");
            finish(c, "sub-type-gui", f);
        }
    }

    void codes3() {
        const std::string c = "interface.codes";
        if (!start(c, "plugin-operations")) return;
        Faults f;
        if (void* object = newInstance(&f, d_.id)) {
            void* plugin = nullptr;
            if (g3_->query(object, interfaceId(Known::Plugin), &plugin) == kOk && plugin) {
                // open comes before any buffer is bound. No audio is processed in this case; only
                // the result codes count.
                const int32_t o = g3_->open(plugin);
                if (o != kOk) f.add("open gave " + codeName(o) + "; it gives MP_OK");
                // The plug-in keeps the addresses of the inner vectors' samples. Growing the outer
                // vector moves the inner ones without copying their samples, so addresses given
                // out earlier in the loop stay valid. An element type that is copied on growth
                // would break this.
                std::vector<std::vector<float>> buffers;
                for (const PinDescription& p : d_.pins) {
                    if (!p.audio()) continue;
                    buffers.emplace_back(4096, 0.0f);
                    const int32_t r = g3_->setBuffer(plugin, p.number, buffers.back().data());
                    if (r != kOk) f.add("setBuffer for pin " + std::to_string(p.number) + " gave " + codeName(r) + "; it gives MP_OK");
                }
                // A pin id never bound may be ignored or refused, nothing else.
                int32_t unbound = 9999;
                while (d_.pin(unbound)) ++unbound;
                // A real buffer and not null, so that the pin id is the only thing out of the
                // ordinary about the call.
                std::vector<float> spare(4096, 0.0f);
                const int32_t u = g3_->setBuffer(plugin, unbound, spare.data());
                if (u != kOk && u != kFail)
                    f.add("setBuffer for pin " + std::to_string(unbound) + ", which the module does not have, gave " + codeName(u) +
                          "; it gives MP_OK (ignored) or MP_FAIL");
                unsigned char data[4] = {1, 2, 3, 4};
                // Once with four bytes of data and once empty, with size 0 and a null pointer; a
                // module without any use for messages must still answer MP_OK to both.
                const int32_t m1 = g3_->receiveMessage(plugin, 1, 4, data);
                const int32_t m2 = g3_->receiveMessage(plugin, 0, 0, nullptr);
                if (m1 != kOk || m2 != kOk)
                    f.add("receiveMessage gave " + codeName(m1) + " and " + codeName(m2) + "; it accepts every message with MP_OK");
                g3_->release(plugin);
            } else {
                // Without the plug-in face there is nothing to call, and the case must not pass
                // merely because no code was judged.
                f.add("the instance has no IMpPlugin face");
            }
            g3_->release(object);
        }
        finish(c, "plugin-operations", f);
    }

    void records3() {
        const std::string c = "interface.records";
        if (start(c, "sdk-information")) {
            Faults f;
            int32_t revision = 0;
            std::vector<char16_t> buffer;
            // The module is told of 64 characters, but the buffer goes on beyond them, filled with
            // kTextPattern. Any unit there that no longer holds the pattern was written past the
            // limit.
            const int32_t r = g3_->sdkInformation(&revision, 64, &buffer);
            if (r != kOk) f.add("getSdkInformation gave " + codeName(r) + "; it gives MP_OK");
            if (revision != 30000 && revision != 30200)
                f.add("the framework revision is " + std::to_string(revision) + "; it is 30000 or 30200");
            // The search ends at the 64 characters given, so that a NUL further on is not taken
            // for the end of the text.
            const auto nul = std::find(buffer.begin(), buffer.begin() + 64, char16_t(0));
            if (nul == buffer.begin() + 64) {
                f.add("the compiler text has no NUL within the 64 characters given");
            } else {
                const std::string text(buffer.begin(), nul);
                // regex_match wants the whole text to fit: "GCC Compiler V12" passes, while "GCC
                // Compiler V12.2" or a trailing space does not.
                if (!std::regex_match(text, std::regex("(MS|GCC) Compiler V[0-9]+")))
                    f.add("the compiler text \"" + text + "\" is not of the form \"MS Compiler V<n>\" or \"GCC Compiler V<n>\"");
            }
            if (std::any_of(buffer.begin() + 64, buffer.end(), [](char16_t ch) { return ch != Gen3Probe::kTextPattern; }))
                f.add("getSdkInformation wrote past the 64 characters it was given");
            finish(c, "sdk-information", f);
        }
        if (start(c, "sdk-information-cut")) {
            Faults f;
            int32_t revision = 0;
            std::vector<char16_t> full, cut;
            g3_->sdkInformation(&revision, 64, &full);
            g3_->sdkInformation(&revision, 5, &cut);
            const auto end = std::find(full.begin(), full.begin() + 64, char16_t(0));
            // What a cut text must look like: at most 4 characters, since the fifth place is for
            // the NUL. From "GCC Compiler V12" this takes "GCC " with its space. A text shorter
            // than 4 is wanted whole, hence the smaller of the two ends; want is thus never longer
            // than 4, and cut[want.size()] stays within the five places.
            std::u16string want(full.begin(), std::min(end, full.begin() + 4));
            if (std::u16string(cut.begin(), std::find(cut.begin(), cut.begin() + 5, char16_t(0))) != want || cut[want.size()] != 0)
                f.add("with room for 5 characters the compiler text is not its first 4 and a NUL");
            if (std::any_of(cut.begin() + 5, cut.end(), [](char16_t ch) { return ch != Gen3Probe::kTextPattern; }))
                f.add("with room for 5 characters getSdkInformation wrote past them");
            finish(c, "sdk-information-cut", f);
        }
        if (start(c, "registration")) {
            Faults f;
            registrationFaults(&f);
            finish(c, "registration", f);
        }
    }

    const std::string& registrationText() const { return h_.plugin->registrationText(); }

    // The ids in the order of the text. A Plugin element without an id is passed over here,
    // because registrationFaults reports it.
    std::vector<std::string> registeredIds() const {
        std::vector<std::string> ids;
        const std::string& text = registrationText();
        // The white space required after "Plugin" keeps the enclosing "<PluginList" tag from
        // matching.
        static const std::regex plugin("<Plugin\\s[^>]*>");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), plugin); it != std::sregex_iterator(); ++it) {
            const auto a = xmlAttributes(it->str());
            if (a.count("id")) ids.push_back(a.at("id"));
        }
        return ids;
    }

    // The structure the host reads: PluginList, a Plugin per module with id and name, its
    // Audio element, and Pins with a decimal id (unique), a direction and a datatype; inputs
    // give a default, outputs none.
    void registrationFaults(Faults* f) const {
        // Checks by patterns and not with an XML parser, going on after most faults so that one
        // run shows them together. Only a missing list, or a Plugin that is not closed, ends the
        // search at its level.
        const std::string& text = registrationText();
        if (text.find("<PluginList") == std::string::npos || text.find("</PluginList>") == std::string::npos) {
            f->add("the registration text has no PluginList element");
            return;
        }
        static const std::regex plugin("<Plugin\\s[^>]*>");
        size_t plugins = 0;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), plugin); it != std::sregex_iterator(); ++it) {
            ++plugins;
            const auto a = xmlAttributes(it->str());
            const std::string id = a.count("id") ? a.at("id") : "";
            if (id.empty()) f->add("a Plugin element has no id");
            if (!a.count("name") || a.at("name").empty()) f->add("Plugin \"" + id + "\" has no name");
            // The body runs from the end of the opening tag to the next closing tag. Audio and Pin
            // elements are looked for only there, so that those of one module are never credited
            // to another.
            const size_t from = size_t(it->position(0) + it->length(0));
            const size_t to = text.find("</Plugin>", from);
            if (to == std::string::npos) {
                f->add("Plugin \"" + id + "\" is not closed");
                continue;
            }
            const std::string body = text.substr(from, to - from);
            if (body.find("<Audio") == std::string::npos) f->add("Plugin \"" + id + "\" has no Audio element");
            static const std::regex pin("<Pin\\s[^>]*>");
            // A new set for each Plugin, since two modules may use the same pin numbers.
            std::set<long> seen;
            for (auto p = std::sregex_iterator(body.begin(), body.end(), pin); p != std::sregex_iterator(); ++p) {
                const auto pa = xmlAttributes(p->str());
                const std::string pid = pa.count("id") ? pa.at("id") : "";
                const std::string where = "pin \"" + pid + "\" of \"" + id + "\"";
                // This test must come before stol, which throws on text without digits. An empty
                // or missing id ends here as well.
                if (!std::regex_match(pid, std::regex("[0-9]+"))) {
                    f->add("a pin of \"" + id + "\" has the id \"" + pid + "\", not a decimal number");
                    continue;
                }
                // Compared as numbers and not as text, so "1" and "01" are the same pin declared
                // twice.
                if (!seen.insert(std::stol(pid)).second) f->add(where + " is declared twice");
                const std::string dir = pa.count("direction") ? pa.at("direction") : "";
                if (dir != "in" && dir != "out") f->add(where + " has the direction \"" + dir + "\", not \"in\" or \"out\"");
                if (!pa.count("datatype") || pa.at("datatype").empty()) f->add(where + " has no datatype");
                if (dir == "out" && pa.count("default")) f->add(where + " is an output and gives a default");
                if (dir == "in" && !pa.count("default")) f->add(where + " is an input without a default");
                // A plain decimal number with an optional sign and exponent: "0.5", "-1", ".5" and
                // "1e-3" pass, while an empty text, "1,5" or "0x10" does not. An input without any
                // default has been reported by the line above and is not judged again.
                if (dir == "in" && pa.count("default") &&
                    !std::regex_match(pa.at("default"), std::regex("[-+]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][-+]?[0-9]+)?")))
                    f->add(where + " has the default \"" + pa.at("default") + "\", not decimal text");
            }
        }
        // A list element with nothing in it would otherwise pass, because the loop has no element
        // to complain about.
        if (plugins == 0) f->add("the registration text holds no Plugin element");
    }

    // ---- Generation 2 ---------------------------------------------------------------------

    void identity2() {
        const std::string c = "interface.identity";
        // Only the address of this variable matters. It goes in as the host handle and must come
        // back unchanged in the record.
        int handle = 0;
        if (start(c, "instance-record")) {
            Faults f;
            void* record = g2_->make(0, 1, true, &handle);
            if (!record) {
                f.add("makeModule(0, 1) made no instance");
            } else {
                const Gen2Record r = Gen2Probe::dspRecord(record);
                if (r.magic != kGen2MagicDsp) f.add("the record's tag is " + hexWord(r.magic) + ", not 'QNP{' (0x514E507B)");
                if (r.version != 1) f.add("the record's version is " + std::to_string(r.version) + ", not 1");
                if (r.hostHandle != &handle) f.add("the record's host handle is not the value given to makeModule");
                if (!r.object) f.add("the record's object is null");
                if (!r.dispatcher || !r.subProcess || !r.eventHandler)
                    f.add("the record lacks its dispatcher, process routine or event entry");
                if (std::any_of(r.reserved.begin(), r.reserved.end(), [](int32_t w) { return w != 0; }))
                    f.add("a reserved word of the record is not 0");
                // Comes last because the record is gone afterwards. Its answer is that of
                // MD_CLOSE, so the closing is judged in the same case.
                const intptr_t closed = g2_->discard(record);
                if (closed != 1) f.add("MD_CLOSE gave " + std::to_string(closed) + "; it gives 1");
            }
            finish(c, "instance-record", f);
        }
        if (start(c, "gui-record")) {
            // Kind 2 makes a GUI object where the library has one, else nothing.
            Faults f;
            void* record = g2_->make(0, 2, true, &handle);
            // No record is no fault here, as a library need not have a GUI object; a record that
            // does come must be right in all its parts.
            if (record) {
                const Gen2Record r = Gen2Probe::guiRecord(record);
                // With a foreign tag the memory cannot be taken for a GUI record, so none of its
                // other fields is judged and no close is sent through it.
                if (r.magic != kGen2MagicGui) f.add("makeModule(0, 2) gave a record tagged " + hexWord(r.magic) + ", not 'QNPM' (0x514E504D)");
                else {
                    if (r.version != 1) f.add("the GUI record's version is " + std::to_string(r.version) + ", not 1");
                    if (r.hostHandle != &handle) f.add("the GUI record's host handle is not the value given to makeModule");
                    if (!r.object || !r.dispatcher) f.add("the GUI record lacks its object or dispatcher");
                    if (std::any_of(r.reserved.begin(), r.reserved.end(), [](int32_t w) { return w != 0; }))
                        f.add("a reserved word of the GUI record is not 0");
                    g2_->discard(record);
                }
            }
            finish(c, "gui-record", f);
        }
        if (start(c, "debug-info")) {
            // One record per library, the same address for every instance.
            Faults f;
            // Both instances are alive at the same time. Were the first closed before the second
            // is made, a record kept inside the instance could land at the same address again and
            // pass for one shared by the library.
            void* a = g2_->make(0, 1, true, &handle);
            void* b = g2_->make(0, 1, true, &handle);
            if (!a || !b) {
                f.add("makeModule(0, 1) made no instance");
            } else {
                const Gen2DebugInfo ia = Gen2Probe::debugInfo(a), ib = Gen2Probe::debugInfo(b);
                if (!ia.address) f.add("MD_DEBUG_INFO gave no address");
                else {
                    if (ia.address != ib.address) f.add("MD_DEBUG_INFO gave two instances two addresses; the record is one per library");
                    if (ib.version != 1 || ib.reserved != 0) f.add("the debug record's first word is not 1 or its last not 0");
                    if (ib.routineSize <= 0 || !ib.routineAddress)
                        f.add("the debug record gives no size or address of the stored process routine");
                }
            }
            // Reached on every path, so if only one of the two was made, that one is still closed.
            g2_->discard(a);
            g2_->discard(b);
            finish(c, "debug-info", f);
        }
    }

    // The digits are not padded: 26 gives 0x1A. The prefix is written by hand, so that uppercase
    // changes the digits only.
    static std::string hexWord(int32_t w) {
        std::ostringstream s;
        s << "0x" << std::hex << std::uppercase << uint32_t(w);
        return s.str();
    }

    void lifetime2() {
        const std::string c = "interface.lifetime";
        if (start(c, "order")) {
            Faults f;
            std::string why;
            // gen2Life takes one instance through its whole life at 48000 Hz in blocks of 64 and
            // gives back each step's name with its answer. No steps at all means that the life
            // could not be run, and why says what stood in the way.
            const auto steps = gen2Life(path_, 48000.0f, 64, &why);
            if (steps.empty()) f.add(why);
            for (const auto& s : steps) {
                // MD_CLOSE is the one step that answers 1; 0 is right for all the others.
                const intptr_t want = s.first == "MD_CLOSE" ? 1 : 0;
                if (s.second != want)
                    f.add(s.first + " gave " + std::to_string(s.second) + "; it gives " + std::to_string(want));
            }
            finish(c, "order", f);
        }
        if (start(c, "close-unopened")) {
            // MD_CLOSE is the only way to end an instance, opened or not.
            Faults f;
            int handle = 0;
            // The close is sent directly and is judged by its answer. No discard may follow it,
            // since the instance has already ended.
            void* record = g2_->make(0, 1, true, &handle);
            if (!record) f.add("makeModule(0, 1) made no instance");
            else if (const intptr_t r = Gen2Probe::dispatch(record, Gen2Op::Close); r != 1)
                f.add("MD_CLOSE on an instance never opened gave " + std::to_string(r) + "; it gives 1");
            finish(c, "close-unopened", f);
        }
    }

    void create2() {
        const std::string c = "interface.create";
        int handle = 0;
        struct Row {
            const char* id;
            int32_t index, kind;
        };
        // Each row has one wrong value next to a valid one, so a record that comes back shows
        // which of the two was not looked at. The names carry the number as it is: "index--1" is
        // index -1.
        const Row rows[] = {{"index-1", 1, 1}, {"index--1", -1, 1}, {"index-7", 7, 1},
                            {"kind-0", 0, 0},  {"kind-3", 0, 3},    {"kind--1", 0, -1}};
        for (const Row& row : rows) {
            if (!start(c, row.id)) continue;
            Faults f;
            // A null is the right answer and needs no more work. Anything made is noted and then
            // discarded, so that it does not live on into the next row.
            if (void* record = g2_->make(row.index, row.kind, true, &handle)) {
                f.add("makeModule(" + std::to_string(row.index) + ", " + std::to_string(row.kind) +
                      ") made something; any index but 0 and any kind but 1 or 2 give null");
                g2_->discard(record);
            }
            finish(c, row.id, f);
        }
        if (start(c, "null-callback")) {
            // Without a callback every host call yields 0: the instance opens with no pins
            // and closes.
            Faults f;
            // The third argument leaves out the callback. The instance must cope with that from
            // its constructor on, where it may already call the host.
            void* record = g2_->make(0, 1, false, &handle);
            if (!record) {
                f.add("makeModule(0, 1) with a null callback made no instance; it makes one whose host calls yield 0");
            } else {
                // Sample rate and block size are set before MD_OPEN, so that the instance has both
                // when it opens. Their answers are not judged here; the order case covers the
                // codes of a normal life.
                Gen2Probe::dispatch(record, Gen2Op::SampleRate, 0, 0, nullptr, 48000.0f);
                Gen2Probe::dispatch(record, Gen2Op::BlockSize, 0, 64);
                if (const intptr_t o = Gen2Probe::dispatch(record, Gen2Op::Open); o != 0)
                    f.add("MD_OPEN gave " + std::to_string(o) + "; it gives 0");
                if (const intptr_t r = Gen2Probe::dispatch(record, Gen2Op::Close); r != 1)
                    f.add("MD_CLOSE gave " + std::to_string(r) + "; it gives 1");
            }
            finish(c, "null-callback", f);
        }
    }

    void codes2() {
        const std::string c = "interface.codes";
        int handle = 0;
        if (start(c, "unknown-opcodes")) {
            Faults f;
            void* record = g2_->make(0, 1, true, &handle);
            if (!record) f.add("makeModule(0, 1) made no instance");
            // The list has small numbers, large ones and a negative one; the ends of the range
            // show a lookup that takes the opcode as an index without checking it. All go to the
            // same instance, which must still answer after each.
            for (int32_t op : {4, 5, 9, 11, 14, 15, 99, 1000, -1, std::numeric_limits<int32_t>::max()}) {
                if (!record) break;
                const intptr_t r = Gen2Probe::dispatch(record, op, 1, 1, nullptr, 1.0f);
                if (r != 0) f.add("opcode " + std::to_string(op) + " gave " + std::to_string(r) + "; an opcode without meaning gives 0");
            }
            g2_->discard(record);
            finish(c, "unknown-opcodes", f);
        }
        if (start(c, "pin-properties-outside")) {
            Faults f;
            void* record = g2_->make(0, 1, true, &handle);
            if (!record) f.add("makeModule(0, 1) made no instance");
            // Describes pins from 0 on until the first answer of 0, so count is also the first
            // index without a pin. With 5 pins the indices 0 to 4 answer and count is 5; the loop
            // below then asks for -1, -2, 5, 6 and 1048576.
            int32_t count = 0;
            while (record && count < kMaxDescriptions && Gen2Probe::describe(record, count).result != 0) ++count;
            std::string wrong;
            for (int32_t index : {-1, -2, count, count + 1, 1 << 20}) {
                // If the descriptions never ended, no index is known to lie outside and nothing
                // can be judged; the pin-descriptions case reports such a list.
                if (!record || count >= kMaxDescriptions) break;
                const intptr_t r = Gen2Probe::describe(record, index).result;
                if (r != 0) wrong += (wrong.empty() ? "" : ", ") + std::to_string(index) + " gave " + std::to_string(r);
            }
            if (!wrong.empty())
                f.add("with " + std::to_string(count) + " pin(s) described, MD_GET_PIN_PROPERTIES answered for indices without a pin (" +
                      wrong + "); there it gives 0");
            g2_->discard(record);
            finish(c, "pin-properties-outside", f);
        }
    }

    void records2() {
        const std::string c = "interface.records";
        if (start(c, "module-properties")) {
            Faults f;
            const Gen2Properties p = g2_->properties(0);
            if (p.result != 1) f.add("getModuleProperties(0) gave " + std::to_string(p.result) + "; it gives 1");
            for (const auto& t : {std::make_pair("the name", p.name), std::make_pair("the id", p.id),
                                  std::make_pair("the about text", p.about)}) {
                // All three texts are required and must lie in the library itself, since the host
                // goes on using the pointers after the call.
                const std::string fault = textFault(t.first, t.second, g2_->inLibrary(t.second), true);
                if (!fault.empty()) f.add(fault);
            }
            std::string name;
            // Reads the name once more to look for an empty one. A name that is null or cannot be
            // read was reported in the loop, and the test for Ok keeps it from being reported
            // twice.
            if (readText(p.name, kTextLimit, &name) == TextState::Ok && name.empty()) f.add("the name is empty");
            if (p.sdkVersion != 2230 && p.sdkVersion != 2240)
                f.add("sdk_version is " + std::to_string(p.sdkVersion) + "; it is 2230 or 2240");
            if (!p.untouched[3] || !p.untouched[4]) f.add("a reserved word was written; a module never writes them");
            finish(c, "module-properties", f);
        }
        if (start(c, "module-properties-other-index")) {
            Faults f;
            // The version given for the valid index decides what the calls below may write, so it
            // has to be fetched first.
            const int32_t version = g2_->properties(0).sdkVersion;
            for (int32_t index : {1, -1, 2}) {
                const Gen2Properties p = g2_->properties(index);
                if (p.result != 0) f.add("getModuleProperties(" + std::to_string(index) + ") gave " + std::to_string(p.result) + "; it gives 0");
                // The earlier framework writes its version before it looks at the index.
                const bool versionWritten = !p.untouched[5];
                // The flags tell which parts of the record still hold what the probe put there:
                // the last is sdk_version, and the two before it are the reserved words.
                const bool others = !(p.untouched[0] && p.untouched[1] && p.untouched[2] && p.untouched[3] && p.untouched[4]);
                // A 2230 module may write 2230 and nothing else. A 2240 module that writes its
                // version for index 1 fails, and so does a 2230 module that writes any other
                // number.
                if (others || (versionWritten && !(version == 2230 && p.sdkVersion == 2230)))
                    f.add("getModuleProperties(" + std::to_string(index) + ") wrote into the record; " +
                          (version == 2230 ? "only sdk_version (2230) may be written" : "the record stays untouched"));
            }
            finish(c, "module-properties-other-index", f);
        }
        if (start(c, "pin-descriptions")) {
            Faults f;
            int handle = 0;
            void* record = g2_->make(0, 1, true, &handle);
            if (!record) f.add("makeModule(0, 1) made no instance");
            int32_t n = 0;
            // Stops at the first answer of 0. The upper limit keeps a module that answers for
            // every index from holding the case forever.
            for (; record && n < kMaxDescriptions; ++n) {
                const Gen2Description p = Gen2Probe::describe(record, n);
                if (p.result == 0) break;
                const std::string where = "description " + std::to_string(n);
                if (p.direction != kGen2In && p.direction != kGen2Out && p.direction != kGen2Control)
                    f.add(where + " has the direction " + std::to_string(p.direction) + ", not 0, 1 or 3");
                // The last value says whether the text is required: a pin must have a name, while
                // its default and extra text may be null. Where they are given, they too must be
                // readable and lie in the library.
                for (const auto& t : {std::make_tuple(": the name", p.name, true), std::make_tuple(": the default", p.defaultValue, false),
                                      std::make_tuple(": the extra text", p.extra, false)}) {
                    const std::string fault = textFault((where + std::get<0>(t)).c_str(), std::get<1>(t),
                                                        g2_->inLibrary(std::get<1>(t)), std::get<2>(t));
                    if (!fault.empty()) f.add(fault);
                }
                // The extra text holds the items of a choice, so it stops being optional for this
                // datatype.
                if (p.datatype == kGen2Choice && !p.extra) f.add(where + " is a choice without a list of items");
                if (p.reserved != 0) f.add(where + " wrote its reserved word");
                // Any one of the three is enough for a stored pin to pass: being private, being an
                // output, or serving the GUI.
                if ((p.flags & kGen2PatchStore) && !(p.flags & kGen2Private) && p.direction != kGen2Out &&
                    !(p.flags & kGen2UiCommunication))
                    f.add(where + " is stored in the patch but neither private, an output nor for the GUI");
            }
            // The two ends of the count are faults of their own: a list without an end, and no pin
            // at all. Without a record n is 0 as well, but that has been reported already.
            if (n >= kMaxDescriptions) f.add("the pin descriptions do not end within " + std::to_string(kMaxDescriptions));
            else if (record && n == 0) f.add("the module describes no pin");
            g2_->discard(record);
            finish(c, "pin-descriptions", f);
        }
    }

    // ---- Both ------------------------------------------------------------------------------

    // An unknown event type changes nothing: the outputs and what the instance tells the host
    // are as without it.
    void events(bool gen3) {
        // Makes two runs on the same inputs, one with the unknown events and one without, and
        // compares them bit by bit. A module whose output differs from run to run by itself would
        // fail here too.
        const std::string c = "interface.events";
        struct Row {
            const char* id;
            std::vector<int32_t> offsets;
        };
        // Generation 2 gets its events at the start of a block only. For generation 3 they also
        // come at offsets 1, 31 and 63 within the block.
        std::vector<Row> rows{{"block-start", {0}}};
        if (gen3) rows.push_back({"inside-block", {1, 31, 63}});
        for (const Row& row : rows) {
            if (!start(c, row.id)) continue;
            // The noise is drawn once and goes into both runs. The seed depends on check and case,
            // so a case run alone gets the same samples as in a full run.
            std::mt19937_64 random = caseRandom(h_.options->seed, c, row.id);
            RawRun run;
            run.length = 4096;
            bool first = true;
            for (const PinDescription* p : d_.audioInputs()) {
                run.inputs.push_back({p->number, noise(random, run.length, noiseRange(*p, first))});
                first = false;
            }
            for (const PinDescription* p : d_.audioOutputs()) run.outputs.push_back(p->number);
            // The events name a pin that exists wherever there is one, so that a module cannot
            // pass merely by ignoring events for pins it does not know.
            const int32_t firstPin = d_.pins.empty() ? 0 : d_.pins.front().number;
            const std::vector<int32_t> types =
                gen3 ? std::vector<int32_t>{0, 1, 99, 105, 200, -1, std::numeric_limits<int32_t>::max()}
                     : std::vector<int32_t>{1, 3, 6, 20, 22, 99, -1};
            int32_t unbound = 9999;
            while (d_.pin(unbound)) ++unbound;
            // The copy must be taken after the inputs and outputs are filled in and before the
            // extra events are added; from here on the two runs may differ in their events only.
            RawRun with = run;
            for (int32_t offset : row.offsets) {
                for (int32_t type : types) {
                    with.extra.push_back({offset, type, firstPin, 2});
                    // For generation 3 each type is sent a second time to a pin that does not
                    // exist. With three offsets and seven types the inside-block case has 42
                    // events in this run, against the 3 that mark the cuts in the other.
                    if (gen3) with.extra.push_back({offset, type, unbound, 2});
                }
                // The block is still cut at every event's time stamp, and a routine may read
                // its inputs afresh where a stretch starts: the run without them is cut at the
                // same places by a MIDI event for a pin that does not exist, which is passed over.
                if (gen3 && offset > 0) run.extra.push_back({offset, 103, unbound, 0});
            }
            const std::u16string id = widen(d_.id);
            // Each outcome holds the output samples, the calls the instance made to the host and
            // an error text that is empty when the run went through.
            const RawOutcome plain = gen3 ? runGen3(path_, id, run) : runGen2(path_, run);
            const RawOutcome odd = gen3 ? runGen3(path_, id, with) : runGen2(path_, with);
            Faults f;
            if (!plain.error.empty() || !odd.error.empty()) f.add(plain.error.empty() ? odd.error : plain.error);
            // An error leaves outputs that cannot be compared, so f must be empty to go in. The
            // same test ends the loop after the first output that differs, which keeps the report
            // to one place.
            for (size_t k = 0; k < plain.outputs.size() && f.empty(); ++k)
                for (size_t i = 0; i < plain.outputs[k].size(); ++i)
                    if (std::memcmp(&plain.outputs[k][i], &odd.outputs[k][i], sizeof(float)) != 0) {
                        f.add("with events of unknown types (" + std::to_string(types.front()) + ", " + std::to_string(types[1]) +
                              ", ...) in every block, output " + session::pinLabel(*d_.audioOutputs()[k]) + " differs at sample " +
                              std::to_string(i) + ": " + session::formatNumber(odd.outputs[k][i]) + " where it is " +
                              session::formatNumber(plain.outputs[k][i]) + " without them");
                        break;
                    }
            // Looked at only when the outputs agree, as a module that changed its sound has
            // already failed.
            if (f.empty() && plain.hostCalls != odd.hostCalls) {
                size_t i = 0;
                while (i < plain.hostCalls.size() && i < odd.hostCalls.size() && plain.hostCalls[i] == odd.hostCalls[i]) ++i;
                // i is the first place where the two lists part. If one is the beginning of the
                // other, as with two calls against three, i is 2, the longer list gives its third
                // call and the shorter one "nothing more".
                f.add("with events of unknown types the instance told the host " +
                      (i < odd.hostCalls.size() ? odd.hostCalls[i] : std::string("nothing more")) + " where without them " +
                      (i < plain.hostCalls.size() ? plain.hostCalls[i] : std::string("nothing more")));
            }
            finish(c, row.id, f);
        }
    }

    // References and not copies, so the context and its plug-in must outlive this object.
    const std::string& path_;
    const PluginDescription& d_;
    const CaseContext& h_;
    // At most one of the two probes is set, the one for the plug-in's generation; it stays loaded
    // until this object goes.
    std::unique_ptr<Gen3Probe> g3_;
    std::unique_ptr<Gen2Probe> g2_;
};

}  // namespace

// The object lives for this one call, and its probe is released when the call ends.
void interfaceChecks(const CaseContext& context) {
    InterfaceChecks(context).run();
}

}  // namespace qnhost::validate
