#include "gen2_host.h"

#include "audio_call.h"
#include "conversions.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>

namespace qn::host {

namespace {

// A pin flagged IO_UI_COMMUNICATION counts only when it carries IO_UI_AND_DSP as well. open()
// numbers the pins after this filter, so a different answer here shifts the index of each later
// pin.
bool isDspPin(const QNPinProperties& p) {
    return (p.flags & IO_UI_COMMUNICATION) == 0 || (p.flags & IO_UI_AND_DSP) != 0;
}

// A module that never answers false must not hang the host.
constexpr int32_t kMaxDescriptions = 4096;

// a + b and a - b on the 32-bit sample clock, wrapping instead of overflowing.
int32_t clockAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
// Signed, so order survives the wrap: from 2147483647 to -2147483648 is a distance of 1. This
// holds while the two clocks lie less than 2^31 samples apart.
int32_t clockDistance(int32_t to, int32_t from) {
    return static_cast<int32_t>(static_cast<uint32_t>(to) - static_cast<uint32_t>(from));
}

Gen2HostCall makeCall(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt,
                      int32_t clock) {
    return Gen2HostCall{opcode, index, value, reinterpret_cast<intptr_t>(ptr), opt, clock};
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Gen2Plugin

std::unique_ptr<Gen2Plugin> Gen2Plugin::load(const std::string& path, std::string* error) {
    std::unique_ptr<Gen2Plugin> plugin(new Gen2Plugin);
    plugin->library_ = PluginLibrary::open(path, error);
    if (!plugin->library_) return nullptr;
    plugin->get_properties_ =
        plugin->library_->function<QNGetModulePropertiesFn>("getModuleProperties");
    plugin->make_module_ = plugin->library_->function<QNMakeModuleFn>("makeModule");
    if (plugin->get_properties_ == nullptr || plugin->make_module_ == nullptr) {
        if (error) *error = path + ": not a generation-2 plug-in (getModuleProperties/makeModule)";
        return nullptr;
    }
    return plugin;
}

// ---------------------------------------------------------------------------------------
// Gen2Instance

std::unique_ptr<Gen2Instance> Gen2Instance::create(const Gen2Plugin& plugin,
                                                   const Gen2Settings& settings) {
    std::unique_ptr<Gen2Instance> instance(new Gen2Instance(settings));
    instance->clock_ = instance->block_start_ = settings.start_clock;
    if (settings.fence != Fence::None) instance->settings_.guard_samples = 0;
    QNHostCallback cb = settings.with_callback ? &Gen2Instance::callback : nullptr;
    // The instance passes its own address as the handle that callback() later casts back, so the
    // object has to stay at this address while the module lives.
    instance->record_ = static_cast<QNInstanceRecord*>(plugin.makeModule(0, 1, cb, instance.get()));
    if (instance->record_ == nullptr) return nullptr;
    return instance;
}

// The body runs before the members are destroyed, so the buffers still exist during MD_CLOSE.
// After an explicit close() this sends nothing more.
Gen2Instance::~Gen2Instance() {
    close();
}

void Gen2Instance::open() {
    dispatch(MD_SAMPLE_RATE, 0, 0, nullptr, settings_.sample_rate);
    dispatch(MD_BLOCK_SIZE, 0, settings_.block_size);

    descriptions_.clear();
    for (int32_t n = 0; n < kMaxDescriptions; ++n) {
        QNPinProperties p;
        // A field the module leaves unset then reads as null or zero, which the checks on
        // variable_address and default_value below rely on.
        std::memset(&p, 0, sizeof p);
        if (dispatch(MD_GET_PIN_PROPERTIES, n, 0, &p) == 0) break;
        descriptions_.push_back(p);
    }

    std::vector<QNPinProperties> dsp;
    std::copy_if(descriptions_.begin(), descriptions_.end(), std::back_inserter(dsp), isDspPin);
    // A negative pin_count takes the described DSP pins as they are. With three described and
    // pin_count 5, pins 3 and 4 copy the last one if it has IO_REPEAT_LAST, and otherwise stay
    // zeroed.
    const size_t count = settings_.pin_count < 0 ? dsp.size() : size_t(settings_.pin_count);
    pins_.assign(count, QNPinProperties{});
    for (size_t i = 0; i < count; ++i) {
        if (i < dsp.size()) {
            pins_[i] = dsp[i];
        } else if (!dsp.empty() && (dsp.back().flags & IO_REPEAT_LAST) != 0) {
            pins_[i] = dsp.back();
            pins_[i].variable_address = nullptr;  // repeated pins keep their values themselves
        }
    }
    // Control pins get a buffer too, so one index serves both pins_ and buffers_. This has to
    // precede the loop below, which hands buffer addresses to the module.
    buffers_.assign(count, guardedBuffer(hostBufferSamples(settings_.block_size), settings_.guard_samples, settings_.fence));

    for (size_t i = 0; i < count; ++i) {
        const QNPinProperties& p = pins_[i];
        if (p.variable_address == nullptr) continue;
        if (p.datatype == DT_FSAMPLE) {
            // The module's variable for an audio pin is itself a pointer, so the address is copied
            // into it, not samples.
            float* address = buffer(int32_t(i));
            std::memcpy(p.variable_address, &address, sizeof address);
        } else {
            setControl(int32_t(i), p.default_value ? std::strtod(p.default_value, nullptr) : 0.0);
        }
    }

    dispatch(MD_OPEN);
}

intptr_t Gen2Instance::close() {
    return record_ ? dispatch(MD_CLOSE) : 0;
}

intptr_t Gen2Instance::dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr,
                                float opt) {
    if (record_ == nullptr) return 0;
    QNInstanceRecord* record = record_;
    // Cleared before the call, so whatever re-enters during MD_CLOSE finds the instance closed
    // already; the local copy still carries the call.
    if (opcode == MD_CLOSE) record_ = nullptr;
    return record->dispatcher(record, opcode, index, value, ptr, opt);
}

void Gen2Instance::setControl(int32_t pin, double value) {
    const QNPinProperties& p = pins_.at(pin);
    if (p.variable_address == nullptr) return;
    switch (p.datatype) {
        case DT_CHOICE: {
            const int16_t v = toInteger<int16_t>(value);
            std::memcpy(p.variable_address, &v, sizeof v);
            break;
        }
        case DT_BYTE: {
            const uint8_t v = toInteger<uint8_t>(value);
            std::memcpy(p.variable_address, &v, sizeof v);
            break;
        }
        case DT_FLOAT32: {
            const float v = toSample(value);
            std::memcpy(p.variable_address, &v, sizeof v);
            break;
        }
        case DT_INT32: {
            const int32_t v = toInteger<int32_t>(value);
            std::memcpy(p.variable_address, &v, sizeof v);
            break;
        }
        default:
            break;
    }
}

bool Gen2Instance::queue(const Pending& pending) {
    // process() hands an event over only when its stamp equals the clock, so a past one would sit
    // at the front and block those behind it.
    if (clockDistance(pending.event.time_stamp, clock_) < 0) return false;
    const int32_t now = clock_;
    // Sorting by distance from now keeps the order right across a wrap. Equal stamps keep their
    // posting order: with 110 and 120 queued, a new 110 goes between them.
    auto at = std::upper_bound(events_.begin(), events_.end(), pending,
                               [now](const Pending& a, const Pending& b) {
                                   return clockDistance(a.event.time_stamp, now) <
                                          clockDistance(b.event.time_stamp, now);
                               });
    events_.insert(at, pending);
    return true;
}

bool Gen2Instance::postEvent(const QNEvent& event) {
    return queue(Pending{event, false, 0.0});
}

bool Gen2Instance::postPinStatus(int32_t pin, int32_t status, int32_t offset) {
    QNEvent e{};
    // Between blocks clock_ is the next block's first sample, so with blocks of 64 an offset of 64
    // falls on the first sample of the block after. A negative offset is refused by queue().
    e.time_stamp = clockAdd(clock_, offset);
    e.event_type = ET_PIN_STATUS;
    e.int_value = status;
    e.target = pin;
    return postEvent(e);
}

bool Gen2Instance::postControl(int32_t pin, double value, int32_t offset) {
    QNEvent e{};
    e.time_stamp = clockAdd(clock_, offset);
    e.event_type = ET_PIN_STATUS;
    e.int_value = ST_CHANGE_ONCE;
    e.target = pin;
    // The value travels with the event and is written only at handover, so samples before the
    // offset still see the old one.
    return queue(Pending{e, true, value});
}

// Bypasses the queue: the event goes out at once whatever its time stamp, and queued events stay
// where they are.
void Gen2Instance::sendEvent(QNEvent event) {
    handOver(Pending{event, false, 0.0});
}

void Gen2Instance::handOver(const Pending& pending) {
    if (record_ == nullptr) return;
    if (pending.write_control)
        setControl(static_cast<int32_t>(pending.event.target), pending.value);
    // The value is already in place when the module hears of the change. The flag is cleared
    // before the handler runs, so an HC_IDLE made inside it stays in force.
    idle_ = false;
    QNEvent event = pending.event;  // ours, valid during the call
    // The event entry runs on the audio thread too, between process calls.
    EventCallScope audio;
    record_->event_handler(record_->object, &event);
}

void Gen2Instance::process(int32_t count) {
    if (record_ == nullptr) return;
    count = std::min(std::max(count, 0), settings_.block_size);
    block_start_ = clock_;
    skipped_stretches_.clear();
    if (events_.empty() && !(idle_ && settings_.stop_when_idle)) {
        // Nothing to hand over and not asleep: one call for the block, without the loop's
        // bookkeeping, which a short block notices.
        if (count > 0) {
            AudioCallScope audio;
            record_->sub_process(record_->object, 0, count);
        }
        clock_ = clockAdd(clock_, count);
        return;
    }
    processInStretches(count);
}

void Gen2Instance::processInStretches(int32_t count) {
    int32_t pos = 0;
    while (pos < count) {
        // Events are handed over between process calls, at the clock of their time stamp.
        while (!events_.empty() && events_.front().event.time_stamp == clock_) {
            const Pending pending = events_.front();
            events_.erase(events_.begin());
            handOver(pending);
            if (record_ == nullptr) return;
        }
        int32_t next = count;
        if (!events_.empty())
            next = std::min(next, clockDistance(events_.front().event.time_stamp, block_start_));
        const int32_t n = next - pos;
        if (!(idle_ && settings_.stop_when_idle)) {
            AudioCallScope audio;
            record_->sub_process(record_->object, pos, n);  // the routine current right now
        } else {
            skipped_ += n;
            skipped_stretches_.push_back({pos, n});
        }
        clock_ = clockAdd(clock_, n);
        pos = next;
    }
}

std::vector<Gen2HostCall> Gen2Instance::calls(int32_t opcode) const {
    std::vector<Gen2HostCall> out;
    std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(out),
                 [opcode](const Gen2HostCall& c) { return c.opcode == opcode; });
    return out;
}

intptr_t QN_CDECL Gen2Instance::callback(QNInstanceRecord* record, int32_t opcode, int32_t index,
                                         int32_t value, void* ptr, float opt) {
    if (record == nullptr) return 0;
    // Recording the call may allocate, and without this scope a watch would count that as the
    // plug-in's doing.
    HostWorkScope hostWork;
    return static_cast<Gen2Instance*>(record->host_handle)->answer(opcode, index, value, ptr, opt);
}

intptr_t Gen2Instance::answer(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    calls_.push_back(makeCall(opcode, index, value, ptr, opt, clock_));
    switch (opcode) {
        case HC_SAMPLE_CLOCK:
            // After a wrap the clock is negative, so neither zero nor a negative answer means
            // failure here.
            return clock_;
        case HC_PIN_BUFFER:
            if (index < 0 || size_t(index) >= buffers_.size()) return 0;
            return reinterpret_cast<intptr_t>(buffer(index));
        case HC_BLOCK_START_CLOCK:
            return block_start_;
        case HC_PIN_COUNT:
            return static_cast<intptr_t>(pins_.size());
        case HC_IDLE:
            // Takes effect from the next stretch, since the running one is not cut short, and
            // lasts until handOver() clears it.
            idle_ = true;
            return 0;
        default:  // HC_PIN_STATUS, HC_PROCESS_CHANGED and the rest: recorded only
            return 0;
    }
}

// ---------------------------------------------------------------------------------------
// Gen2GuiInstance

std::unique_ptr<Gen2GuiInstance> Gen2GuiInstance::create(const Gen2Plugin& plugin) {
    std::unique_ptr<Gen2GuiInstance> gui(new Gen2GuiInstance);
    gui->record_ = static_cast<QNGuiInstanceRecord*>(
        plugin.makeModule(0, 2, &Gen2GuiInstance::callback, gui.get()));
    if (gui->record_ == nullptr) return nullptr;
    return gui;
}

Gen2GuiInstance::~Gen2GuiInstance() {
    close();
}

intptr_t Gen2GuiInstance::dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr,
                                   float opt) {
    if (record_ == nullptr) return 0;
    QNGuiInstanceRecord* record = record_;
    // Opcode 1 drops the record before the call, as MD_CLOSE does in Gen2Instance::dispatch; later
    // dispatches return 0.
    if (opcode == 1) record_ = nullptr;
    return record->dispatcher(record, opcode, index, value, ptr, opt);
}

intptr_t QN_CDECL Gen2GuiInstance::callback(QNInstanceRecord* record, int32_t opcode, int32_t index,
                                            int32_t value, void* ptr, float opt) {
    if (record == nullptr) return 0;
    // A GUI object passes its own QNGuiInstanceRecord.
    auto* self =
        static_cast<Gen2GuiInstance*>(reinterpret_cast<QNGuiInstanceRecord*>(record)->host_handle);
    // The clock is recorded as 0 because a GUI object is not driven along a sample clock.
    self->calls_.push_back(makeCall(opcode, index, value, ptr, opt, 0));
    return 0;
}

}  // namespace qn::host
