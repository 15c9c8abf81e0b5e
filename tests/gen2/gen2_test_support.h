#pragma once
// Shared by the generation-2 tests: the libraries under test and short ways to read what
// an instance told the host.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "gen2_host.h"
#include "probe_protocol.h"

namespace gen2test {

struct ProbeLibrary {
    const char* name;
    const char* path;
    int32_t version;
    bool checks;
    bool gui;
};

inline const std::vector<ProbeLibrary>& probeLibraries() {
    static const std::vector<ProbeLibrary> all = {
        {"v2230", QN_PROBE_2230_PATH, 2230, false, false},
        {"v2230_checked", QN_PROBE_2230_CHECKED_PATH, 2230, true, false},
        {"v2240", QN_PROBE_2240_PATH, 2240, false, true},
        {"v2240_checked", QN_PROBE_2240_CHECKED_PATH, 2240, true, true},
    };
    return all;
}

inline void PrintTo(const ProbeLibrary& l, std::ostream* os) {
    *os << l.name;
}

inline std::vector<ProbeLibrary> probeLibraries(bool checks) {
    std::vector<ProbeLibrary> out;
    for (const ProbeLibrary& l : probeLibraries())
        if (l.checks == checks) out.push_back(l);
    return out;
}

inline std::string libraryName(const testing::TestParamInfo<ProbeLibrary>& info) {
    return info.param.name;
}

inline std::unique_ptr<qn::host::Gen2Plugin> loadPlugin(const std::string& path) {
    std::string error;
    auto plugin = qn::host::Gen2Plugin::load(path, &error);
    EXPECT_TRUE(plugin) << error;
    return plugin;
}

// A host call reduced to what the tests compare.
struct Call {
    int32_t opcode;
    int32_t index;
    int32_t value;
    intptr_t ptr;
    bool operator==(const Call& o) const {
        return opcode == o.opcode && index == o.index && value == o.value && ptr == o.ptr;
    }
};
inline void PrintTo(const Call& c, std::ostream* os) {
    *os << "{op " << c.opcode << ", index " << c.index << ", value " << c.value << ", ptr " << c.ptr
        << "}";
}

inline bool isQuery(int32_t opcode) {
    return opcode == HC_SAMPLE_CLOCK || opcode == HC_PIN_BUFFER || opcode == HC_BLOCK_START_CLOCK ||
           opcode == HC_PIN_COUNT;
}

// The calls that tell the host something (no queries, no message echoes), in order.
inline std::vector<Call> notices(const qn::host::Gen2Instance& instance) {
    std::vector<Call> out;
    for (const qn::host::Gen2HostCall& c : instance.calls()) {
        if (isQuery(c.opcode) || c.opcode == probe::kMessageSeen) continue;
        out.push_back(Call{c.opcode, c.index, c.value, c.ptr});
    }
    return out;
}

inline probe::PinInfo pinInfo(qn::host::Gen2Instance& instance, int32_t pin) {
    probe::PinInfo info{};
    instance.dispatch(MD_MESSAGE, pin, probe::kPinInfo, &info);
    return info;
}

inline probe::Self self(qn::host::Gen2Instance& instance) {
    probe::Self s{};
    instance.dispatch(MD_MESSAGE, 0, probe::kSelf, &s);
    return s;
}

inline QNEvent event(int32_t time_stamp, int32_t type, int32_t int_value = 0,
                     int16_t short_value = 0, intptr_t target = 0) {
    QNEvent e{};
    e.time_stamp = time_stamp;
    e.event_type = type;
    e.int_value = int_value;
    e.short_value = short_value;
    e.target = target;
    return e;
}

// One expected pin description, in the module's order.
struct PinRow {
    const char* name;
    int32_t direction;
    int32_t datatype;
    const char* default_value;
    const char* extra = nullptr;
    int32_t flags = 0;
};

// The descriptions a module gave equal rows, and each names a variable of its own.
inline void expectPinDescriptions(const std::vector<QNPinProperties>& got,
                                  const std::vector<PinRow>& rows) {
    ASSERT_EQ(got.size(), rows.size());
    std::vector<void*> variables;
    for (size_t i = 0; i < rows.size(); ++i) {
        const QNPinProperties& d = got[i];
        SCOPED_TRACE(rows[i].name);
        EXPECT_STREQ(d.name, rows[i].name);
        EXPECT_EQ(d.direction, rows[i].direction);
        EXPECT_EQ(d.datatype, rows[i].datatype);
        EXPECT_STREQ(d.default_value, rows[i].default_value);
        EXPECT_STREQ(d.datatype_extra, rows[i].extra);
        EXPECT_EQ(d.flags, rows[i].flags);
        EXPECT_EQ(d.reserved, 0);
        EXPECT_NE(d.variable_address, nullptr);
        for (void* v : variables) EXPECT_NE(v, d.variable_address) << "shared variable";
        variables.push_back(d.variable_address);
    }
}

// An instance whose host reports pinCount pins, after a streaming status for each of the
// given input pins the host has: the pins the module then reported a status for, in order.
inline std::vector<int32_t> statusReportsWithPinCount(const qn::host::Gen2Plugin& plugin,
                                                      int32_t pinCount,
                                                      const std::vector<int32_t>& inputs) {
    qn::host::Gen2Settings s;
    s.pin_count = pinCount;
    auto f = qn::host::Gen2Instance::create(plugin, s);
    EXPECT_TRUE(f);
    if (!f) return {};
    f->open();
    for (int32_t pin : inputs)
        if (pin < pinCount)
            f->sendEvent(event(f->sampleClock(), ET_PIN_STATUS, ST_STREAMING, 0, pin));
    std::vector<int32_t> reported;
    for (const auto& c : f->calls(HC_PIN_STATUS)) reported.push_back(c.index);
    return reported;
}

}  // namespace gen2test
