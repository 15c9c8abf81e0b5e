#pragma once
// The generation-2 side of our host: loads a generation-2 plug-in, creates instances,
// owns their buffers, pin values and event queue, drives them block by block and
// records every call an instance makes to the host. Single-threaded: one host object
// drives its instances from the thread that calls it.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "QNModule_base.h"
#include "guard_zone.h"
#include "plugin_library.h"

namespace qn::host {

// One call an instance made to the host, as it arrived.
struct Gen2HostCall {
    int32_t opcode;
    int32_t index;
    int32_t value;
    intptr_t ptr;
    float opt;
    int32_t sample_clock;  // the host's sample clock when the call arrived
};

// How the host sets an instance up.
struct Gen2Settings {
    float sample_rate = 44100.0f;
    int32_t block_size = 64;
    // Pins the host reports with HC_PIN_COUNT: -1 means one per DSP pin described; more
    // than that makes room for a repeating last pin, fewer cuts the list.
    int32_t pin_count = -1;
    // False hands makeModule a null callback.
    bool with_callback = true;
    // True stops calling the process routine after HC_IDLE until the next event.
    bool stop_when_idle = false;
    // Where the sample clock starts; a host starts at 0, tests of the clock's wrap near it.
    int32_t start_clock = 0;
    // Samples of guard pattern (kGuardPattern) before and after every buffer, so that a
    // write outside a buffer shows; 0: none.
    int32_t guard_samples = 0;
    // Every buffer against an inaccessible page (host/guard_zone.h); with a fence the guard
    // samples are 0.
    Fence fence = Fence::None;
};

// A loaded generation-2 library and its two exports. Outlives every instance made from it.
class Gen2Plugin {
public:
    // Null (with a message in error) when the file does not load or lacks an export.
    static std::unique_ptr<Gen2Plugin> load(const std::string& path, std::string* error = nullptr);

    int32_t getModuleProperties(int32_t index, QNModuleProperties* properties) const {
        return get_properties_(index, properties);
    }
    void* makeModule(int32_t index, int32_t kind, QNHostCallback callback, void* handle) const {
        return make_module_(index, kind, callback, handle);
    }
    const PluginLibrary& library() const { return *library_; }

private:
    Gen2Plugin() = default;
    std::unique_ptr<PluginLibrary> library_;
    QNGetModulePropertiesFn get_properties_ = nullptr;
    QNMakeModuleFn make_module_ = nullptr;
};

// One DSP instance (kind 1) and the host state around it.
class Gen2Instance {
public:
    // Null when the library refuses to make one.
    static std::unique_ptr<Gen2Instance> create(const Gen2Plugin& plugin,
                                                const Gen2Settings& settings = {});
    // Closes the instance unless that happened already.
    ~Gen2Instance();
    Gen2Instance(const Gen2Instance&) = delete;
    Gen2Instance& operator=(const Gen2Instance&) = delete;

    // MD_SAMPLE_RATE (rate in opt), MD_BLOCK_SIZE, the pin descriptions (until the module
    // answers false), buffers and defaults into the module's pin variables, then MD_OPEN.
    void open();
    // MD_CLOSE; returns its result. The record is gone afterwards.
    intptr_t close();
    // A raw dispatcher call.
    intptr_t dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f);

    // Every description the module gave, in order, GUI-only ones included.
    const std::vector<QNPinProperties>& descriptions() const { return descriptions_; }
    // The pins the host reports, and the description each one was made from (repeated
    // pins: the last one; pins the module did not describe: a zeroed record).
    int32_t pinCount() const { return static_cast<int32_t>(pins_.size()); }
    const QNPinProperties& pin(int32_t index) const { return pins_.at(index); }
    // The host's buffer of a pin, one block long. Inputs are filled by the caller before
    // process; outputs are read after.
    float* buffer(int32_t pin) { return buffers_.at(pin).data() + settings_.guard_samples; }
    // Writes a control value into the module's variable for the pin at once (by datatype).
    void setControl(int32_t pin, double value);

    // Queues an event; it is handed over when the sample clock reaches its time stamp.
    // Returns false (and drops it) when that time has passed.
    bool postEvent(const QNEvent& event);
    // ET_PIN_STATUS for pin, offset samples after the current clock.
    bool postPinStatus(int32_t pin, int32_t status, int32_t offset = 0);
    // At offset samples after the current clock: write value into the control pin's variable
    // and send ST_CHANGE_ONCE for it, as a host does for a user's change.
    bool postControl(int32_t pin, double value, int32_t offset = 0);
    // Hands an event over at once, whatever the clock says.
    void sendEvent(QNEvent event);

    // One block of count samples (at most the block size) from element 0 of the buffers:
    // cut at the queued events, calling the record's current sub_process for each stretch.
    void process(int32_t count);
    // The same for a block the module is not called for (idle with nothing queued, and
    // stop_when_idle): only the clock runs on.
    void passIdle(int32_t count) {
        if (record_ && idle_ && settings_.stop_when_idle && events_.empty() && count > 0 &&
            count <= settings_.block_size) {
            block_start_ = clock_;
            clock_ = static_cast<int32_t>(static_cast<uint32_t>(clock_) + static_cast<uint32_t>(count));
            skipped_ += count;
        } else {
            process(count);
        }
    }
    // Blocks of samples in all, the last of them last long, each of which passIdle would
    // have passed over (the caller knows the module stayed idle with nothing queued): the
    // clock and the count as after those calls, in one step.
    void passIdleBlocks(int64_t samples, int32_t last) {
        clock_ = static_cast<int32_t>(static_cast<uint32_t>(clock_) + static_cast<uint32_t>(uint64_t(samples)));
        block_start_ = static_cast<int32_t>(static_cast<uint32_t>(clock_) - static_cast<uint32_t>(last));
        skipped_ += samples;
    }

    QNInstanceRecord* record() const { return record_; }
    int32_t sampleClock() const { return clock_; }
    int32_t blockStartClock() const { return block_start_; }
    bool idle() const { return idle_; }
    // Samples not handed to the module because it was idle (stop_when_idle).
    int64_t skippedSamples() const { return skipped_; }
    // The stretches (start, count) of the last process call that were skipped while idle.
    const std::vector<std::pair<int32_t, int32_t>>& skippedStretches() const { return skipped_stretches_; }
    const Gen2Settings& settings() const { return settings_; }
    // A host that keeps calling after HC_IDLE (false) or stops until the next event (true).
    void setStopWhenIdle(bool stop) { settings_.stop_when_idle = stop; }

    // The calls made so far, in order, and those of one opcode.
    const std::vector<Gen2HostCall>& calls() const { return calls_; }
    std::vector<Gen2HostCall> calls(int32_t opcode) const;
    void clearCalls() { calls_.clear(); }
    // Room for this many queued events, calls and skipped stretches, so that a block within
    // it allocates nothing.
    void reserve(size_t count) {
        events_.reserve(count);
        calls_.reserve(count);
        skipped_stretches_.reserve(count);
    }

private:
    struct Pending {
        QNEvent event;
        bool write_control;
        double value;
    };

    explicit Gen2Instance(const Gen2Settings& settings) : settings_(settings) {}
    static intptr_t QN_CDECL callback(QNInstanceRecord* record, int32_t opcode, int32_t index,
                                      int32_t value, void* ptr, float opt);
    intptr_t answer(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
    void handOver(const Pending& pending);
    bool queue(const Pending& pending);
    // process's stretches between queued events, or while asleep.
    void processInStretches(int32_t count);

    Gen2Settings settings_;
    QNInstanceRecord* record_ = nullptr;
    std::vector<QNPinProperties> descriptions_;
    std::vector<QNPinProperties> pins_;
    std::vector<HostSamples> buffers_;
    std::vector<Pending> events_;  // sorted by time stamp, oldest first
    std::vector<Gen2HostCall> calls_;
    // The sample clock wraps at 2^32 on purpose, as the host application's does; times are
    // compared by their wrapped distance from the clock.
    int32_t clock_ = 0;
    int32_t block_start_ = 0;
    int64_t skipped_ = 0;
    std::vector<std::pair<int32_t, int32_t>> skipped_stretches_;
    bool idle_ = false;
};

// One GUI instance (kind 2). Its callback is the host's GUI callback: every call it makes
// is recorded like a DSP instance's (the GUI passes its own record first).
class Gen2GuiInstance {
public:
    // Null when the library has no GUI object.
    static std::unique_ptr<Gen2GuiInstance> create(const Gen2Plugin& plugin);
    // Sends opcode 1 unless that happened already.
    ~Gen2GuiInstance();
    Gen2GuiInstance(const Gen2GuiInstance&) = delete;
    Gen2GuiInstance& operator=(const Gen2GuiInstance&) = delete;

    intptr_t dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f);
    // Opcode 1; the record is gone afterwards.
    intptr_t close() { return dispatch(1); }
    QNGuiInstanceRecord* record() const { return record_; }
    const std::vector<Gen2HostCall>& calls() const { return calls_; }

private:
    Gen2GuiInstance() = default;
    static intptr_t QN_CDECL callback(QNInstanceRecord* record, int32_t opcode, int32_t index,
                                      int32_t value, void* ptr, float opt);
    QNGuiInstanceRecord* record_ = nullptr;
    std::vector<Gen2HostCall> calls_;
};

}  // namespace qn::host
