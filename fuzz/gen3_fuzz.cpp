// Drives our generation-3 plug-ins through our host with what the fuzzer makes of its
// input. A case may contain anything a host may legally do, and what the framework
// documents for builds without checks:
//   - any sample rate from 8000 to 192000, any block size from 1 to 4096;
//   - any samples on the inputs (NaN, infinities and subnormals too), refilled per block,
//     and new buffers handed over between blocks;
//   - blocks of 1 to the block size samples, each with a time-sorted list of pin values
//     (any bytes, inline or extra), streaming starts and stops, MIDI, graph starts and
//     event types that mean nothing, for the module's input pins and ids it lacks;
//   - without checks also: time stamps past the block or negative, values of the wrong
//     size, events for output pins (all dropped or clamped as documented).
// Left out for the product shaper, whose library stops on host errors: those three.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "gen3_host.h"

namespace {

using qn::host::Gen3EventList;
using qn::host::Gen3Instance;
using qn::host::Gen3Plugin;

struct Module {
    const char* path;
    const char16_t* id;
    std::vector<int32_t> audioIn;
    std::vector<int32_t> audioOut;
    std::vector<int32_t> intIn;  // 32-bit integer control inputs
    bool checks;
    std::shared_ptr<Gen3Plugin> plugin;
};

std::vector<Module>& modules() {
    // Kept to the end of the process: the libraries' own statics go first at exit, so
    // nothing is released then.
    static std::vector<Module>& all = *[] {
        std::vector<int32_t> stepper_in = {0, 1, 2, 20};
        for (int32_t i = 4; i < 20; ++i) stepper_in.push_back(i);
        return new std::vector<Module>{
            {QN_WAVESHAPER_PATH, u"My MOX Waveshaper", {0, 1}, {2}, {}, false, nullptr},
            {QN_STEPPER_PATH, u"QN Step Sequencer", stepper_in, {3}, {}, false, nullptr},
            {QN_LADDER_FILTER_PATH, u"My MOX MVCFL LP2", {0, 1, 2}, {3}, {}, false, nullptr},
            {QN_TRIG_SHAPER_PATH, u"My JA DS", {0, 1}, {2}, {3}, false, nullptr},
            {QN_PRODUCT_SHAPER_PATH, u"KW SDA", {0, 1}, {2}, {3}, true, nullptr},
        };
    }();
    return all;
}

int32_t pick(FuzzedDataProvider& in, const std::vector<int32_t>& from) {
    return from[in.ConsumeIntegralInRange<size_t>(0, from.size() - 1)];
}

std::vector<int32_t> audioPins(const Module& m) {
    std::vector<int32_t> all = m.audioIn;
    all.insert(all.end(), m.audioOut.begin(), m.audioOut.end());
    return all;
}

// A pin id: one of the module's inputs mostly, else one it lacks, or (no checks) an output
// or any id.
int32_t anyPin(FuzzedDataProvider& in, const Module& m) {
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
        case 0:
            return in.ConsumeBool() ? -1 - in.ConsumeIntegral<uint8_t>()
                                    : 100 + in.ConsumeIntegral<uint8_t>();
        case 1:  // an output pin or any id at all: a host error the checks builds stop on
            if (m.checks) return 1000;
            return in.ConsumeBool() ? pick(in, m.audioOut) : in.ConsumeIntegral<int32_t>();
        case 2:
            if (!m.intIn.empty()) return pick(in, m.intIn);
            [[fallthrough]];
        default:
            return pick(in, m.audioIn);
    }
}

bool isIntPin(const Module& m, int32_t pin) {
    for (int32_t p : m.intIn)
        if (p == pin) return true;
    return false;
}

// A control value: mostly in or near its range, sometimes any 32 bits.
int32_t anyInt(FuzzedDataProvider& in) {
    if (in.ConsumeBool()) return in.ConsumeIntegralInRange<int32_t>(-3, 30);
    return in.ConsumeIntegral<int32_t>();
}

void addEvent(FuzzedDataProvider& in, const Module& m, Gen3EventList& events, int32_t stamp) {
    const auto placement =
        in.ConsumeBool() ? Gen3EventList::Placement::Inline : Gen3EventList::Placement::Extra;
    const int32_t pin = anyPin(in, m);
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
        case 0:
        case 1:
            events.streamingStart(stamp, pin);
            break;
        case 2:
        case 3:
            events.streamingStop(stamp, pin);
            break;
        case 4: {
            if (isIntPin(m, pin) || m.checks) {
                if (m.checks && !isIntPin(m, pin)) {
                    events.valueInt32(stamp, pick(in, m.audioIn), anyInt(in), placement);
                } else {
                    events.valueInt32(stamp, pin, anyInt(in), placement);
                }
            } else {
                // Any bytes, of any size: those of the wrong size are dropped.
                const std::vector<uint8_t> bytes =
                    in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 12));
                events.value(stamp, pin, bytes.data(), int32_t(bytes.size()), placement);
            }
            break;
        }
        case 5: {
            const std::vector<uint8_t> bytes =
                in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 6));
            events.midi(stamp, pin, bytes, placement);
            break;
        }
        case 6:
            events.graphStart(stamp);
            break;
        default: {
            int32_t type = in.ConsumeIntegral<int32_t>();
            if (type >= qnmp::EVENT_PIN_VALUE && type <= qnmp::EVENT_GRAPH_START) type = 99;
            const int32_t word = in.ConsumeIntegral<int32_t>();
            events.add(stamp, type, pin, &word, sizeof word, placement);
            break;
        }
    }
}

void fillInputs(FuzzedDataProvider& in, const Module& m, Gen3Instance& f) {
    for (int32_t pin : audioPins(m)) qnfuzz::fillSignal(in, f.buffer(pin), f.blockSize());
}

void runCase(FuzzedDataProvider& in) {
    std::vector<Module>& all = modules();
    const Module& m = all[in.ConsumeIntegralInRange<size_t>(0, all.size() - 1)];
    const int32_t block = qnfuzz::blockSize(in);
    const float rate = qnfuzz::sampleRate(in);
    std::string error;
    auto f = m.plugin->openInstance(m.id, audioPins(m), block, rate, &error);
    if (!f) {
        std::fprintf(stderr, "gen3_fuzz: no instance: %s\n", error.c_str());
        std::abort();
    }
    fillInputs(in, m, *f);

    // Most hosts start a graph with a graph start and each input's streaming state.
    if (in.ConsumeBool()) {
        Gen3EventList start;
        start.graphStart(0);
        for (int32_t pin : m.audioIn)
            if (in.ConsumeBool()) start.streamingStart(0, pin);
        for (int32_t pin : m.intIn) start.valueInt32(0, pin, anyInt(in));
        f->process(block, start);
    }

    for (int op = 0; op < 32 && in.remaining_bytes() > 0; ++op) {
        switch (in.ConsumeIntegralInRange<int>(0, 5)) {
            case 0:
                fillInputs(in, m, *f);
                break;
            case 1:
                f->attachAudioBuffers(audioPins(m));  // new buffers between blocks
                fillInputs(in, m, *f);
                break;
            default: {
                const int32_t count =
                    in.ConsumeBool() ? block : in.ConsumeIntegralInRange<int32_t>(1, block);
                // Time stamps in order; without checks also past the block or negative.
                std::vector<int32_t> stamps(in.ConsumeIntegralInRange<size_t>(0, 8));
                for (int32_t& t : stamps) {
                    t = in.ConsumeIntegralInRange<int32_t>(0, count - 1);
                    if (!m.checks && in.ConsumeIntegralInRange<int>(0, 15) == 0)
                        t = in.ConsumeBool() ? count + in.ConsumeIntegral<uint16_t>()
                                             : -1 - in.ConsumeIntegral<uint16_t>();
                }
                std::sort(stamps.begin(), stamps.end());
                Gen3EventList events;
                for (int32_t t : stamps) addEvent(in, m, events, t);
                f->process(count, events);
                break;
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    for (Module& m : modules()) {
        std::string error;
        m.plugin = Gen3Plugin::load(m.path, &error);
        if (!m.plugin) {
            std::fprintf(stderr, "gen3_fuzz: cannot load %s: %s\n", m.path, error.c_str());
            std::abort();
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    runCase(in);
    return 0;
}
