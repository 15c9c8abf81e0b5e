// Drives our generation-2 plug-ins through our host with what the fuzzer makes of its
// input. A case may contain anything a host may legally do, and the host errors the
// framework documents as ignored:
//   - any sample rate from 8000 to 192000, any block size from 1 to 4096, a host that
//     reports more pins than described (the rest stay empty) or fewer (then only events
//     and dispatcher calls, since the module has no buffers for what it lacks);
//   - any samples on the inputs (NaN, infinities and subnormals too), refilled per block;
//   - pin-status events for any target (outside the pin array: ignored) with any status,
//     control changes with any value (choices out of their lists too), data events and
//     event types that mean nothing, at any later time stamp;
//   - blocks of 0 to the block size samples, calls of no samples anywhere in the
//     buffers (at their very end too), events handed over right after a block;
//   - MD_RESET, MD_MESSAGE, MD_DEBUG_INFO, MD_GET_PIN_PROPERTIES for any index, opcodes
//     no module knows, a second MD_OPEN, a new sample rate; a GUI object and its opcodes.
// Left out, as a host must never do them (the checks builds stop on them): opcodes 7 and
// 10, ET_CALL events, events off the sample clock, pin statuses with no pins at all.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "gen2_host.h"

namespace {

using qn::host::Gen2GuiInstance;
using qn::host::Gen2Instance;
using qn::host::Gen2Plugin;
using qn::host::Gen2Settings;

struct Library {
    const char* path;
    std::unique_ptr<Gen2Plugin> plugin;
    int32_t dspPins = 0;  // as described, with the host reporting one per DSP pin
};

// Kept to the end of the process: the libraries stay loaded while their statics go.
Library* libraries() {
    static Library* all = new Library[4]{
        {QN_PEAK_FOLLOWER_PATH, nullptr},
        {QN_STEREO_BALANCE_PATH, nullptr},
        {QN_PITCH_SHIFTER_PATH, nullptr},
        {QN_QUANTIZER_PATH, nullptr},
    };
    return all;
}
constexpr size_t kLibraries = 4;

// Opcodes no module acts on (7 and 10 excepted: the checks builds stop on them).
constexpr int32_t kUnknownOpcodes[] = {4, 5, 9, 11, 14, 15, 40, 1000, -1};

intptr_t anyTarget(FuzzedDataProvider& in, int32_t pins) {
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
        case 0:
            return intptr_t(-1) - in.ConsumeIntegral<uint8_t>();
        case 1:
            return intptr_t(pins) + in.ConsumeIntegral<uint8_t>();
        case 2:
            return static_cast<intptr_t>(in.ConsumeIntegral<uint64_t>());
        default:
            return in.ConsumeIntegralInRange<int32_t>(0, pins > 0 ? pins - 1 : 0);
    }
}

int32_t anyStatus(FuzzedDataProvider& in) {
    if (in.ConsumeIntegralInRange<int>(0, 15) == 0) return in.ConsumeIntegral<int32_t>();
    return in.ConsumeIntegralInRange<int32_t>(ST_STATIC, ST_STREAMING);
}

// A control value: in its list, just outside it, or any number.
double anyControl(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            return in.ConsumeIntegralInRange<int32_t>(-2, 8);
        case 1:
            return in.ConsumeIntegral<int16_t>();
        case 2:
            return qnfuzz::anyValue(in);
        default:
            return in.ConsumeIntegralInRange<int32_t>(0, 4);
    }
}

// Inputs get new samples; outputs get whatever a host may leave in them.
void fillBuffers(FuzzedDataProvider& in, Gen2Instance& f, int32_t block) {
    for (int32_t pin = 0; pin < f.pinCount(); ++pin)
        if (f.pin(pin).datatype == DT_FSAMPLE) qnfuzz::fillSignal(in, f.buffer(pin), block);
}

void guiCalls(FuzzedDataProvider& in, const Gen2Plugin& plugin) {
    auto gui = Gen2GuiInstance::create(plugin);
    if (!gui) return;
    const int calls = in.ConsumeIntegralInRange<int>(0, 4);
    for (int i = 0; i < calls; ++i) {
        const int32_t opcode = in.ConsumeIntegralInRange<int32_t>(-1, 20);
        if (opcode == 1) continue;  // closing comes last
        gui->dispatch(opcode, in.ConsumeIntegral<int32_t>(), in.ConsumeIntegral<int32_t>(), nullptr,
                      qnfuzz::anyValue(in));
    }
}

void runCase(FuzzedDataProvider& in) {
    Library& lib = libraries()[in.ConsumeIntegralInRange<size_t>(0, kLibraries - 1)];

    Gen2Settings settings;
    settings.block_size = qnfuzz::blockSize(in);
    settings.sample_rate = qnfuzz::sampleRate(in);
    settings.stop_when_idle = in.ConsumeBool();
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
        case 0:
            settings.pin_count = in.ConsumeIntegralInRange<int32_t>(1, lib.dspPins);
            break;
        case 1:
            settings.pin_count = lib.dspPins + in.ConsumeIntegralInRange<int32_t>(1, 3);
            break;
        default:
            settings.pin_count = -1;
            break;
    }
    auto f = Gen2Instance::create(*lib.plugin, settings);
    if (!f) return;
    f->open();
    const int32_t block = settings.block_size;
    const int32_t pins = f->pinCount();
    const bool buffered = pins >= lib.dspPins;  // every pin the module reads has a buffer
    if (buffered) fillBuffers(in, *f, block);

    for (int op = 0; op < 48 && in.remaining_bytes() > 0; ++op) {
        switch (in.ConsumeIntegralInRange<int>(0, 11)) {
            case 0:
            case 1: {
                QNEvent e{};
                e.time_stamp = f->sampleClock() + in.ConsumeIntegralInRange<int32_t>(0, 2 * block);
                e.event_type = ET_PIN_STATUS;
                e.int_value = anyStatus(in);
                e.target = anyTarget(in, pins);
                f->postEvent(e);
                break;
            }
            case 2: {
                const int32_t pin = in.ConsumeIntegralInRange<int32_t>(0, pins - 1);
                f->postControl(pin, anyControl(in), in.ConsumeIntegralInRange<int32_t>(0, block));
                break;
            }
            case 3: {
                QNEvent e{};
                e.time_stamp = f->sampleClock() + in.ConsumeIntegralInRange<int32_t>(0, block);
                e.event_type =
                    in.ConsumeBool() ? ET_DATA : in.ConsumeIntegralInRange<int32_t>(3, 99);
                if (e.event_type == ET_CALL) e.event_type = ET_DATA;
                e.int_value = in.ConsumeIntegral<int32_t>();
                e.short_value = in.ConsumeIntegral<int16_t>();
                e.target = anyTarget(in, pins);
                f->postEvent(e);
                break;
            }
            case 4:
            case 5:
            case 6:
                if (!buffered) break;
                if (in.ConsumeBool()) fillBuffers(in, *f, block);
                f->process(in.ConsumeBool() ? block : in.ConsumeIntegralInRange<int32_t>(0, block));
                break;
            case 7: {  // a call of no samples, at the end of the buffers or anywhere in them
                if (!buffered) break;
                const int32_t start =
                    in.ConsumeBool() ? block : in.ConsumeIntegralInRange(0, block);
                f->record()->sub_process(f->record()->object, start, 0);
                break;
            }
            case 8: {  // handed over at once, right after the last block
                QNEvent e{};
                e.time_stamp = f->sampleClock();
                e.event_type = ET_PIN_STATUS;
                e.int_value = anyStatus(in);
                e.target = anyTarget(in, pins);
                if (in.ConsumeBool()) {
                    const int32_t pin = in.ConsumeIntegralInRange<int32_t>(0, pins - 1);
                    f->setControl(pin, anyControl(in));
                    e.target = pin;
                    e.int_value = ST_CHANGE_ONCE;
                }
                f->sendEvent(e);
                break;
            }
            case 9: {
                switch (in.ConsumeIntegralInRange<int>(0, 4)) {
                    case 0:
                        f->dispatch(MD_RESET, in.ConsumeIntegral<int32_t>());
                        break;
                    case 1:
                        f->dispatch(MD_MESSAGE, in.ConsumeIntegral<int32_t>(),
                                    in.ConsumeIntegral<int32_t>(), nullptr);
                        break;
                    case 2:
                        f->dispatch(MD_DEBUG_INFO);
                        break;
                    case 3: {
                        QNPinProperties p{};
                        f->dispatch(MD_GET_PIN_PROPERTIES, in.ConsumeIntegral<int32_t>(), 0, &p);
                        break;
                    }
                    default:
                        f->dispatch(in.PickValueInArray(kUnknownOpcodes),
                                    in.ConsumeIntegral<int32_t>(), in.ConsumeIntegral<int32_t>(),
                                    nullptr, qnfuzz::anyValue(in));
                        break;
                }
                break;
            }
            case 10:  // a new rate, then open again: pins, buffers and defaults anew
                if (in.ConsumeBool())
                    f->dispatch(MD_SAMPLE_RATE, 0, 0, nullptr, qnfuzz::sampleRate(in));
                if (in.ConsumeBool()) {
                    f->open();
                    if (buffered) fillBuffers(in, *f, block);
                }
                break;
            default:
                guiCalls(in, *lib.plugin);
                break;
        }
    }
    f->close();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    for (size_t i = 0; i < kLibraries; ++i) {
        Library& lib = libraries()[i];
        std::string error;
        lib.plugin = Gen2Plugin::load(lib.path, &error);
        auto probe = lib.plugin ? Gen2Instance::create(*lib.plugin) : nullptr;
        if (!probe) {
            std::fprintf(stderr, "gen2_fuzz: cannot use %s: %s\n", lib.path, error.c_str());
            std::abort();
        }
        probe->open();
        lib.dspPins = probe->pinCount();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    runCase(in);
    return 0;
}
