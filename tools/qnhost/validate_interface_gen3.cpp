// interface.identity, .lifetime, .create and .codes of a generation-3 library: the factory and
// instances through their interface ids, reference counts, creation refused for what nobody
// registered, and the plug-in face's result codes.
#include "validate_interface.h"

#include <cctype>
#include <limits>

namespace qnhost::validate::binary_interface {

// A fresh instance's unknown face, or null with the fault noted.
void* InterfaceChecks::newInstance(Faults* f, const std::string& id) {
    void* out = sentinel();
    const int32_t r = g3_->create(widen(id), kSubTypeAudio, &out);
    if (r != kOk || out == nullptr || out == sentinel()) {
        f->add("createInstance(\"" + id + "\", audio) gave " + codeName(r) + " and " +
               (out ? "an object" : "null") + "; it must give MP_OK and the instance");
        return nullptr;
    }
    return out;
}

// Queries that must succeed, each answered with the object's own pointer.
void InterfaceChecks::querySupported(Faults* f, void* object, const std::string& what, std::initializer_list<Known> ids) {
    for (Known k : ids) {
        void* out = sentinel();
        const int32_t r = g3_->query(object, interfaceId(k), &out);
        const std::string name = k == Known::Unknown ? "IMpUnknown" : k == Known::Factory ? "IMpFactory" : "IMpPlugin";
        if (r != kOk || out == nullptr || out == sentinel()) {
            f->add("queryInterface(" + name + ") on the " + what + " gave " + codeName(r) +
                   "; it must give MP_OK with the object");
            continue;
        }
        if (out != object)
            f->add("queryInterface(" + name + ") on the " + what + " stored another pointer than the object's");
        g3_->release(out);
    }
}

// Ids near and far from the supported ones: each refused with MP_UNSUPPORTED and null.
void InterfaceChecks::queryRefused(Faults* f, void* object, const std::string& what, const std::vector<std::pair<std::string, InterfaceId>>& ids) {
    std::string wrong;
    for (const auto& id : ids) {
        void* out = sentinel();
        const int32_t r = g3_->query(object, id.second, &out);
        if (r == kOk && out && out != sentinel()) g3_->release(out);
        if (r != kUnsupported || out != nullptr)
            wrong += (wrong.empty() ? "" : ", ") + id.first + " " + hex(id.second) + " gave " + codeName(r) + " and " +
                     (out == nullptr ? "null" : out == sentinel() ? "left the out-argument as it was" : "an object");
    }
    if (!wrong.empty())
        f->add("queryInterface on the " + what + " accepted ids it does not support (" + wrong +
               "); such an id gives MP_UNSUPPORTED and null");
}

InterfaceId InterfaceChecks::lastByteChanged(Known k) {
    InterfaceId id = interfaceId(k);
    id[15] ^= 1;
    return id;
}

void InterfaceChecks::identity3() {
    const std::string c = "interface.identity";
    if (start(c, "factory")) {
        Faults f;
        querySupported(&f, g3_->factory(), "factory", {Known::Factory, Known::Unknown});
        finish(c, "factory", f);
    }
    if (start(c, "factory-unknown-ids")) {
        Faults f;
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
        if (void* object = newInstance(&f, d_.id)) {
            querySupported(&f, object, "instance", {Known::Plugin, Known::Unknown});
            void* plugin = nullptr;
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
        g3_->clearHostQueries();
        if (void* object = newInstance(&f, d_.id)) {
            const std::vector<InterfaceId> asked = g3_->hostQueries();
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

void InterfaceChecks::lifetime3() {
    const std::string c = "interface.lifetime";
    if (start(c, "counts")) {
        // createInstance hands over one reference; every addRef and query adds one, every
        // release takes one and answers the new count.
        Faults f;
        if (void* object = newInstance(&f, d_.id)) {
            const int32_t a = g3_->addRef(object);
            void* plugin = nullptr;
            const int32_t q = g3_->query(object, interfaceId(Known::Plugin), &plugin);
            const int32_t b = g3_->addRef(object);
            const int32_t r1 = g3_->release(object);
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
            const int32_t last = g3_->release(object);
            if (last != 0) f.add("the last release answered " + std::to_string(last) + " where the count is 0");
        }
        finish(c, "counts", f);
    }
    if (start(c, "dies-at-zero")) {
        // The instance takes the host interface in its constructor and gives it back in
        // its destructor: the host sees it die.
        Faults f;
        const int32_t before = g3_->hostReferences();
        if (void* object = newInstance(&f, d_.id)) {
            const int32_t held = g3_->hostReferences() - before;
            if (held < 1) f.add("the new instance holds no reference to the host interface it must query in its constructor");
            g3_->addRef(object);
            g3_->release(object);
            if (g3_->hostReferences() - before != held)
                f.add("a release that left the count at 1 gave the host interface back: the instance died early");
            g3_->release(object);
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
        const int32_t ra = g3_->getFactory(&a), rb = g3_->getFactory(&b);
        if (ra != kOk || rb != kOk || !a || !b)
            f.add("MP_GetFactory gave " + codeName(ra) + " and " + codeName(rb) + "; it gives MP_OK with the factory");
        else if (a != b)
            f.add("MP_GetFactory called twice handed out two different factories");
        for (int i = 0; i < 100 && f.empty(); ++i)
            if (g3_->addRef(g3_->factory()) <= 0) f.add("addRef on the factory answered a count of 0 or less");
        for (int i = 0; i < 100 && f.empty(); ++i)
            if (g3_->release(g3_->factory()) <= 0) f.add("release on the factory answered 0 or less: it claims to be gone");
        if (a) g3_->release(a);
        if (b) g3_->release(b);
        if (f.empty()) {
            if (void* object = newInstance(&f, d_.id)) g3_->release(object);
        }
        finish(c, "factory-lives", f);
    }
}

void InterfaceChecks::create3() {
    const std::string c = "interface.create";
    if (start(c, "registered")) {
        Faults f;
        const std::vector<std::string> ids = registeredIds();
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
    std::string flipped = d_.id;
    for (char& ch : flipped) ch = std::isupper((unsigned char)ch) ? char(std::tolower((unsigned char)ch)) : char(std::toupper((unsigned char)ch));
    if (flipped != d_.id) refused("id-case", widen(flipped), kSubTypeAudio, "the id in other letter case");
    refused("id-longer", widen(d_.id + " "), kSubTypeAudio, "the id and a space");
    if (d_.id.size() > 1) refused("id-shorter", widen(d_.id.substr(0, d_.id.size() - 1)), kSubTypeAudio,
                                  "the id without its last character");
    for (int32_t subType : {2, -1, 7, std::numeric_limits<int32_t>::max()})
        refused("sub-type-" + std::to_string(subType), widen(d_.id), subType, "sub-type " + std::to_string(subType));
    // Sub-type 1 makes a user-interface object where the module has one; with graphics
    // "none" it has none.
    if (start(c, "sub-type-gui")) {
        Faults f;
        void* out = sentinel();
        const int32_t r = g3_->create(widen(d_.id), kSubTypeGui, &out);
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

void InterfaceChecks::codes3() {
    const std::string c = "interface.codes";
    if (!start(c, "plugin-operations")) return;
    Faults f;
    if (void* object = newInstance(&f, d_.id)) {
        void* plugin = nullptr;
        if (g3_->query(object, interfaceId(Known::Plugin), &plugin) == kOk && plugin) {
            const int32_t o = g3_->open(plugin);
            if (o != kOk) f.add("open gave " + codeName(o) + "; it gives MP_OK");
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
            std::vector<float> spare(4096, 0.0f);
            const int32_t u = g3_->setBuffer(plugin, unbound, spare.data());
            if (u != kOk && u != kFail)
                f.add("setBuffer for pin " + std::to_string(unbound) + ", which the module does not have, gave " + codeName(u) +
                      "; it gives MP_OK (ignored) or MP_FAIL");
            unsigned char data[4] = {1, 2, 3, 4};
            const int32_t m1 = g3_->receiveMessage(plugin, 1, 4, data);
            const int32_t m2 = g3_->receiveMessage(plugin, 0, 0, nullptr);
            if (m1 != kOk || m2 != kOk)
                f.add("receiveMessage gave " + codeName(m1) + " and " + codeName(m2) + "; it accepts every message with MP_OK");
            g3_->release(plugin);
        } else {
            f.add("the instance has no IMpPlugin face");
        }
        g3_->release(object);
    }
    finish(c, "plugin-operations", f);
}

}  // namespace qnhost::validate::binary_interface
